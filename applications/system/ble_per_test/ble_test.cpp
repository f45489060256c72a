// The direct test mode shell "ble_test": its app, boot and shell.
#include <stdio.h>
#include <stdlib.h>

#include "ble_per_test/ble_test.h"
#include "ble_per_test/ble_test_i.h"
#include "cli/cli_registry.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

constexpr const char* TAG = "BLETestApp";

const sl_wifi_device_configuration_t kBootConfiguration = {
    .boot_option = 0x31,
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_US,
    .boot_config = {.oper_mode = SL_WIFI_CLIENT_MODE,
                    .coex_mode = 12,
                    .feature_bit_map = 0xB0,
                    .tcp_ip_feature_bit_map = 0x80000004u,
                    .custom_feature_bit_map = 0x80000000u,
                    .ext_custom_feature_bit_map = 0xA0480000u,
                    .bt_feature_bit_map = 0xC0000000u,
                    .ext_tcp_ip_feature_bit_map = 0x80000000u,
                    .ble_feature_bit_map = 0xE81E1A50u,
                    .ble_ext_feature_bit_map = 0x4C02u,
                    .config_feature_bit_map = 1},
    .ta_pool = {},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};

void ble_test_motd(void* context) {
    (void)context;
    puts("\r\n+----------------------------+\r");
    puts("| Welcome to BLE Test shell! |\r");
    puts("+----------------------------+\r\n\r");
    puts("Tests the BLE GAP peripheral role.\r");
}

}  // namespace

extern "C" {

const BleTestOption ble_test_phy_rate[BLE_TEST_PHY_COUNT] = {
    {"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 3}, {"500Kbps", 4}};

BLETestApp* ble_test_app_start(CliShell* shell) {
    vexo_log_print_format(VexoLogLevelInfo, TAG, "Starting");
    BLETestApp* app = vexo_alloc<BLETestApp>();
    app->msg = vexo_string_alloc();
    app->shell = shell;
    app->state = BLETestStateIdle;
    app->channel = 16;
    app->phy = 1;
    app->payload_len = 32;
    app->payload_type = 0;
    const sl_status_t status = sl_wifi_init(&kBootConfiguration, nullptr, sl_wifi_default_event_handler);
    bool started = status == SL_STATUS_OK;
    if (!started) {
        (void)vexo_string_printf(app->msg, "Wi-Fi Initialization Failed, Error Code : 0x%lX",
                                 static_cast<unsigned long>(status));
    } else {
        app->booted = true;
        ble_test_notify(shell, app->msg, "Wi-Fi initialization is successful");
        const sl_status_t version = sl_wifi_get_firmware_version(&app->fw_version);
        if (version == SL_STATUS_OK) {
            ble_test_format_version(app->msg, &app->fw_version);
        } else {
            (void)vexo_string_printf(app->msg, "Firmware version Failed, Error Code : 0x%lX",
                                     static_cast<unsigned long>(version));
        }
        cli_shell_notification_print(shell, app->msg);
        const int32_t address = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
        if (address == 0) {
            rsi_6byte_dev_address_to_ascii(app->local_dev_addr, app->rsi_app_resp_get_dev_addr);
            (void)vexo_string_printf(app->msg, "Local device address %s",
                                     reinterpret_cast<const char*>(app->local_dev_addr));
        } else {
            (void)vexo_string_printf(app->msg, "Get local device address failed = %lx",
                                     static_cast<unsigned long>(static_cast<uint32_t>(address)));
            started = false;
        }
    }
    cli_shell_notification_print(shell, app->msg);
    if (!started) {
        ble_test_app_stop(app);
        return nullptr;
    }
    return app;
}

void ble_test_app_stop(BLETestApp* app) {
    vexo_log_print_format(VexoLogLevelInfo, TAG, "Stopping");
    app->exit = true;
    // Only a network processor this app booted is shut down: a failed boot leaves the
    // driver of whoever runs it.
    const bool booted = app->booted;
    vexo_string_free(app->msg);
    free(app);
    if (booted) (void)sl_wifi_deinit();
}

void ble_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(ble_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "ble_per");
    cli_shell_start(shell);
    BLETestApp* app = ble_test_app_start(shell);
    if (app != nullptr) {
        cli_registry_add_command(registry, "tx", CliCommandFlagDefault, ble_test_tx_cmd, app);
        cli_registry_add_command(registry, "rx", CliCommandFlagDefault, ble_test_rx_cmd, app);
        cli_registry_add_command(registry, "stop", CliCommandFlagDefault, ble_test_stop_cmd, app);
        cli_registry_add_command(registry, "channel", CliCommandFlagDefault, ble_test_channel_cmd, app);
        cli_registry_add_command(registry, "phy_rate", CliCommandFlagDefault, ble_test_phy_rate_cmd, app);
        cli_registry_add_command(registry, "payload_len", CliCommandFlagDefault, ble_test_payload_len_cmd, app);
        cli_registry_add_command(registry, "payload_type", CliCommandFlagDefault, ble_test_payload_type_cmd, app);
    }
    cli_shell_join(shell);
    if (app != nullptr) ble_test_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

}  // extern "C"
