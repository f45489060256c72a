// The direct test mode shell "ble_test": its app, boot and shell.
#include <stdio.h>
#include <stdlib.h>

#include "ble_per_test/ble_test.h"
#include "ble_per_test/ble_test_i.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

// The log tag of this app's start and stop messages.
constexpr const char* TAG = "BLETestApp";

// Direct test mode: coexistence mode 12, and the TCP/IP feature bits 0x80000004.
constexpr sl_wifi_device_configuration_t kBootConfiguration = ble_test_boot_configuration(12, 0x80000004u);

// The context is ignored. puts adds "\n" after each string's "\r", so every line ends in "\r\n".
void ble_test_motd(void* context) {
    (void)context;
    puts("\r\n+----------------------------+\r");
    puts("| Welcome to BLE Test shell! |\r");
    puts("+----------------------------+\r\n\r");
    puts("Tests the BLE GAP peripheral role.\r");
}

}  // namespace

extern "C" {

// Names of the PHY rates and the values they select, one entry per rate up to BLE_TEST_PHY_COUNT.
const BleTestOption ble_test_phy_rate[BLE_TEST_PHY_COUNT] = {
    {"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 3}, {"500Kbps", 4}};

// The app's defaults are set first. Then the boot and each step's result is notified, with
// app->msg reused for every message. A boot failure or an address failure ends the start: the app
// is stopped and nullptr is returned.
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
    // The boot reports through app->booted whether this app booted the processor, and the stop
    // relies on that.
    const sl_status_t status = ble_test_nwp_boot(&kBootConfiguration, &app->booted);
    bool started = status == SL_STATUS_OK;
    if (!started) {
        (void)vexo_string_printf(app->msg, "Wi-Fi Initialization Failed, Error Code : 0x%lX",
                                 static_cast<unsigned long>(status));
    } else {
        ble_test_notify(shell, app->msg, "Wi-Fi initialization is successful");
        const sl_status_t version = sl_wifi_get_firmware_version(&app->fw_version);
        if (version == SL_STATUS_OK) {
            ble_test_format_version(app->msg, &app->fw_version);
        } else {
            (void)vexo_string_printf(app->msg, "Firmware version Failed, Error Code : 0x%lX",
                                     static_cast<unsigned long>(version));
        }
        // The version, or its failure, is printed without ending the start.
        cli_shell_notification_print(shell, app->msg);
        const int32_t address = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
        if (address == 0) {
            // Converts the six address bytes into text in local_dev_addr for the message.
            rsi_6byte_dev_address_to_ascii(app->local_dev_addr, app->rsi_app_resp_get_dev_addr);
            (void)vexo_string_printf(app->msg, "Local device address %s",
                                     reinterpret_cast<const char*>(app->local_dev_addr));
        } else {
            (void)vexo_string_printf(app->msg, "Get local device address failed = %lx",
                                     static_cast<unsigned long>(static_cast<uint32_t>(address)));
            // An address failure is the only failure after the boot that makes the start fail.
            started = false;
        }
    }
    // Prints the last message: the boot failure, the address, or the address failure.
    cli_shell_notification_print(shell, app->msg);
    if (!started) {
        // The stop frees the app, so only nullptr can be returned.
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
    // The shutdown's status is collected here but not used further.
    sl_status_t status = SL_STATUS_OK;
    (void)ble_test_nwp_shutdown(booted, &status);
}

void ble_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    // Static, like kShell, so the table kShell points to outlives this call.
    static const BleTestSubCommand kCommands[] = {
        {"tx", ble_test_tx_cmd},
        {"rx", ble_test_rx_cmd},
        {"stop", ble_test_stop_cmd},
        {"channel", ble_test_channel_cmd},
        {"phy_rate", ble_test_phy_rate_cmd},
        {"payload_len", ble_test_payload_len_cmd},
        {"payload_type", ble_test_payload_type_cmd},
    };
    static const BleTestShell kShell = {
        ble_test_motd,
        [](CliShell* shell) -> void* { return ble_test_app_start(shell); },
        [](void* app) { ble_test_app_stop(static_cast<BLETestApp*>(app)); },
        kCommands,
        sizeof kCommands / sizeof kCommands[0],
    };
    ble_test_shell_run(pipe, &kShell);
}

}  // extern "C"
