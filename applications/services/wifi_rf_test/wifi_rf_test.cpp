// "wifi_rf_test": the nested shell, its greeting and the network processor's boot
// configuration for the transmit test.
#include "wifi_rf_test/wifi_rf_test.h"

#include <stdio.h>

#include "cli/cli_registry.h"
#include "wifi_rf_test/wifi_rf_test_i.h"

namespace {

// Greeting shown when the nested shell starts; it uses no context.
void wifi_rf_test_motd(void* context) {
    (void)context;
    puts("\r\n+---------------------------------+\r");
    puts("| Welcome to Wi-Fi RF test shell! |\r");
    puts("+---------------------------------+\r\n\r");
    puts("Transmit with tx_start and tx_stop, count received frames with rx [reports].\r");
}

// Pairs a sub-command's name with its handler.
struct SubCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};

// Each entry is registered with the app as its context, which the handlers cast back to
// WifiRfTestApp.
const SubCommand kSubCommands[] = {
    {"rx", wifi_rf_test_rx_command},
    {"tx_start", wifi_rf_test_tx_start_command},
    {"tx_stop", wifi_rf_test_tx_stop_command},
    {"set_power", wifi_rf_test_set_power_command},
    {"set_channel", wifi_rf_test_set_channel_command},
    {"set_mode", wifi_rf_test_set_mode_command},
    {"set_rate", wifi_rf_test_set_rate_command},
};

}  // namespace

extern "C" {

// Boot configuration that wifi_rf_test_app_start passes to sl_net_init: boot option, no MAC
// address, 2.4 GHz band, region, then the transmit test mode and its feature bitmaps.
const sl_wifi_device_configuration_t wifi_rf_test_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_WORLD_DOMAIN,
    {
        SL_WIFI_TRANSMIT_TEST_MODE,  // oper_mode
        0,                           // coex_mode
        0x81,                        // feature_bit_map
        0x80000004u,                 // tcp_ip_feature_bit_map
        0x80000000u,                 // custom_feature_bit_map
        0x20000000u,                 // ext_custom_feature_bit_map
        0x40000000u,                 // bt_feature_bit_map
        0x80000000u,                 // ext_tcp_ip_feature_bit_map
        0,                           // ble_feature_bit_map
        0,                           // ble_ext_feature_bit_map
        1,                           // config_feature_bit_map
    },
    {0, 0, 0},  // ta_pool
    0,          // efuse_data_type
    0,          // nwp_fw_image_number
};

// Sub-commands are registered only when the app starts. Otherwise the nested shell still runs,
// with just its built-in commands. join blocks until the user leaves the shell.
void wifi_rf_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(wifi_rf_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "wifi_rf_test");
    // The shell runs before the app starts because wifi_rf_test_app_start prints its notifications
    // to it.
    cli_shell_start(shell);
    WifiRfTestApp* app = wifi_rf_test_app_start(shell);
    if (app != nullptr) {
        for (const SubCommand& sub : kSubCommands) {
            cli_registry_add_command(registry, sub.name, CliCommandFlagDefault, sub.callback, app);
        }
    }
    cli_shell_join(shell);
    // The app is stopped before the shell is freed, since the app and its status thread print
    // notifications to the shell.
    if (app != nullptr) wifi_rf_test_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

}  // extern "C"
