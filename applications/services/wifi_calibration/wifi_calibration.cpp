// "wifi_calibration": the nested shell, the application object's start and stop, and
// the network processor's boot configuration for the transmit test.
#include "wifi_calibration/wifi_calibration.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "cli/cli_registry.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "sl_net.h"
#include "wifi_calibration/wifi_calibration_i.h"

namespace {

// Pause between the start and the stop of each transmit-test phase, and after a failed init before
// cleanup.
constexpr uint32_t kSettleMs = 200;
// Mode values written into tx_test_info.mode: start_transmission runs a short continuous burst
// first and then leaves the continuous wave on.
constexpr uint16_t kModeContinuous = 1;
constexpr uint16_t kModeContinuousWave = 2;

// Widens the status so it matches the %lx conversion in the messages.
unsigned long status_arg(sl_status_t status) { return static_cast<unsigned long>(status); }

// Passed to cli_shell_alloc as the greeting callback; the context is unused.
void wifi_calibration_motd(void* context) {
    (void)context;
    puts("\r\n+-------------------------------------+\r");
    puts("| Welcome to Wi-Fi calibration shell! |\r");
    puts("+-------------------------------------+\r\n\r");
}

// Follows the start's own notifications: what the radio transmits now. The request
// outlives the shell, so the carrier goes out on the channel a former run (a setter or
// the DPD sweep) left it on.
void notify_transmission(CliShell* shell, bool started) {
    // The string is allocated per call and freed after printing, so this needs no CalibApp and
    // also works when the start failed.
    VexoString* text = vexo_string_alloc();
    if (started) {
        vexo_string_printf(text, "The radio transmits a carrier on channel %u; set_* changes it, sl_* calibrates.",
                           static_cast<unsigned>(tx_test_info.channel));
    } else {
        vexo_string_set_str(text, "The radio transmits nothing: the start failed, so only help and exit answer.");
    }
    cli_shell_notification_print(shell, text);
    vexo_string_free(text);
}

// Pairs a shell command name with its callback; each is registered with the CalibApp as context.
struct SubCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};

// Registered only after a successful start, so a failed start leaves the shell with just its
// built-in commands.
const SubCommand kSubCommands[] = {
    {"sl_freq_offset", calibration_freq_offset_command},
    {"sl_calib_write", calibration_calib_write_command},
    {"sl_evm_offset", calibration_evm_offset_command},
    {"sl_evm_write", calibration_evm_write_command},
    {"sl_process_dpd_calibration", calibration_dpd_command},
    {"set_mode", calibration_set_mode_command},
    {"set_channel", calibration_set_channel_command},
    {"set_power", calibration_set_power_command},
    {"set_rate", calibration_set_rate_command},
};

// Formats into app->msg, reusing the one buffer; the attribute makes the compiler check the
// arguments against the format (argument 2).
__attribute__((format(printf, 2, 3))) void notify(CalibApp* app, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vexo_string_vprintf(app->msg, format, args);
    va_end(args);
    cli_shell_notification_print(app->shell, app->msg);
}

// The start's transmissions: a short continuous one, then the continuous wave that runs
// until a sub-command changes it.
bool start_transmission(CalibApp* app) {
    // The mode must be set before each start, since the start call reads the whole shared
    // tx_test_info.
    tx_test_info.mode = kModeContinuous;
    sl_status_t status = sl_si91x_transmit_test_start(&tx_test_info);
    if (status != SL_STATUS_OK) {
        notify(app, "Transmit test start failed: 0x%lx", status_arg(status));
        return false;
    }
    // State follows each successful call, so calibration_app_stop knows whether a test is still
    // running; if the stop below fails, the state stays Tx and the stop is retried at teardown.
    app->state = CalibStateTx;
    vexo_log_print_format(VexoLogLevelDebug, CALIBRATION_TAG, "Wi-Fi transmit CONTINUOUS_MODE started");
    vexo_delay_ms(kSettleMs);
    status = sl_si91x_transmit_test_stop();
    if (status != SL_STATUS_OK) {
        notify(app, "Transmit test stop failed: 0x%lx", status_arg(status));
        return false;
    }
    app->state = CalibStateIdle;
    vexo_log_print_format(VexoLogLevelDebug, CALIBRATION_TAG, "Wi-Fi transmit CONTINUOUS_MODE stopped");
    vexo_delay_ms(kSettleMs);
    // Only the mode changes between the two starts; channel, power and rate stay whatever
    // tx_test_info holds.
    tx_test_info.mode = kModeContinuousWave;
    status = sl_si91x_transmit_test_start(&tx_test_info);
    if (status != SL_STATUS_OK) {
        notify(app, "Transmit test start failed: 0x%lx", status_arg(status));
        return false;
    }
    vexo_string_set_str(app->msg, "Transmit test started");
    cli_shell_notification_print(app->shell, app->msg);
    app->state = CalibStateTx;
    vexo_log_print_format(VexoLogLevelDebug, CALIBRATION_TAG, "Wi-Fi transmit started");
    return true;
}

}  // namespace

extern "C" {

// Channels the DPD sweep visits, in this order; the sweep leaves tx_test_info.channel at the last
// one, 13.
const uint8_t channel_sel[6] = {1, 3, 6, 8, 11, 13};

// Ends with a null str_val, which is the only stop condition for the lookups that walk this table.
const CalibOption calib_rate_options[] = {
    {"1", 0},        {"2", 2},        {"5.5", 4},      {"11", 6},       {"6", 0x8B},     {"9", 0x8F},
    {"12", 0x8A},    {"18", 0x8E},    {"24", 0x89},    {"36", 0x8D},    {"48", 0x88},    {"54", 0x8C},
    {"MCS0", 0x100}, {"MCS1", 0x101}, {"MCS2", 0x102}, {"MCS3", 0x103}, {"MCS4", 0x104}, {"MCS5", 0x105},
    {"MCS6", 0x106}, {"MCS7", 0x107}, {"MCS7_SG", 0x307}, {nullptr, 0},
};

// Shared by the start and every setter; its channel, power, rate and mode persist across shell
// sessions.
sl_si91x_request_tx_test_info_t tx_test_info = {
    1,     // enable
    12,    // power, dBm
    0x8B,  // rate: 6 Mbit/s OFDM
    30,    // length
    1,     // mode: continuous
    1,     // channel
    0, 0, 0, 0, 0,
};

// Boot configuration handed to sl_net_init: 2.4 GHz band, world regulatory domain, transmit-test
// operating mode.
const sl_wifi_device_configuration_t calibration_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_WORLD_DOMAIN,
    {
        SL_WIFI_TRANSMIT_TEST_MODE,  // oper_mode
        0,                           // coex_mode
        6,                           // feature_bit_map
        4,                           // tcp_ip_feature_bit_map
        0x80000000u,                 // custom_feature_bit_map
        0x28440000u,                 // ext_custom_feature_bit_map
        0,                           // bt_feature_bit_map
        0x80000000u,                 // ext_tcp_ip_feature_bit_map
        0,                           // ble_feature_bit_map
        0,                           // ble_ext_feature_bit_map
        0,                           // config_feature_bit_map
    },
    {0, 0, 0},  // ta_pool
    0,          // efuse_data_type
    0,          // nwp_fw_image_number
};

// On any failure the partially built app is torn down and nullptr is returned, so callers either
// get a transmitting app or nothing.
CalibApp* calibration_app_start(CliShell* shell) {
    vexo_log_print_format(VexoLogLevelInfo, CALIBRATION_TAG, "Starting");
    // Each packet gets its defaults here, so sub-commands that take only some fields keep these
    // values for the rest.
    CalibApp* app = vexo_alloc<CalibApp>();
    app->msg = vexo_string_alloc();
    app->shell = shell;
    app->target = {1, {0, 0, 0}, 0, 0};
    app->calib_read_pkt = {0, {0, 0, 0}, 0, 0};
    app->calib_pkt = {1, 6, {0, 0, 0}, 80, 0};
    app->freq_calib_pkt = {30};
    app->evm_offset_pkt = {1, 12};
    app->evm_write_pkt = {1, 2, 0, 0, 10, 0, 0};
    app->dpd_calib_pkt = {127};
    app->state = CalibStateIdle;
    // Stays false until sl_net_init succeeds, so a failed init never leads to a deinit.
    app->owns_nwp = false;

    const sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &calibration_configuration, nullptr, nullptr);
    if (status != SL_STATUS_OK) {
        notify(app, "Failed to start Wi-Fi client interface: 0x%lx", status_arg(status));
        vexo_delay_ms(kSettleMs);
        calibration_app_stop(app);
        return nullptr;
    }
    app->owns_nwp = true;
    vexo_string_set_str(app->msg, "Wi-Fi initialization successful");
    cli_shell_notification_print(shell, app->msg);
    vexo_log_print_format(VexoLogLevelDebug, CALIBRATION_TAG, "Wi-Fi initialization successful");
    // start_transmission has already printed the reason; the app is stopped while owns_nwp is
    // true, so the interface is deinitialised.
    if (!start_transmission(app)) {
        calibration_app_stop(app);
        return nullptr;
    }
    return app;
}

// Accepts nullptr; owns_nwp is copied before free so the deinit decision survives the app.
void calibration_app_stop(CalibApp* app) {
    vexo_log_print_format(VexoLogLevelInfo, CALIBRATION_TAG, "Stopping");
    bool owns_nwp = false;
    if (app != nullptr) {
        if (app->state == CalibStateTx) {
            (void)sl_si91x_transmit_test_stop();
            vexo_log_print_format(VexoLogLevelDebug, CALIBRATION_TAG, "Wi-Fi transmit stopped");
        }
        owns_nwp = app->owns_nwp;
        vexo_string_free(app->msg);
        free(app);
    }
    // A network processor that another part of the system booted stays as it is.
    if (owns_nwp) {
        (void)sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
        vexo_log_print_format(VexoLogLevelDebug, CALIBRATION_TAG, "Wi-Fi deinitialization successful");
    }
}

// The shell is started before the app so start-up notifications reach a live shell; the app is
// stopped before the shell is freed because app->shell points at it.
void wifi_calibration_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(wifi_calibration_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "wifi_calibration");
    cli_shell_start(shell);
    CalibApp* app = calibration_app_start(shell);
    if (app != nullptr) {
        for (const SubCommand& sub : kSubCommands) {
            cli_registry_add_command(registry, sub.name, CliCommandFlagDefault, sub.callback, app);
        }
    }
    notify_transmission(shell, app != nullptr);
    // Blocks until the user leaves the shell; sub-commands run in the meantime with the app as
    // their context.
    cli_shell_join(shell);
    if (app != nullptr) calibration_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

}  // extern "C"
