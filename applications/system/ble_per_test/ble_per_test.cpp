// The packet error rate test shell "ble_per_test": its tables, its app's start on its own
// boot of the network processor, its stop, and the shell.
#include <stdio.h>
#include <stdlib.h>

#include "ble_per_test/ble_test.h"
#include "ble_per_test/ble_test_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

constexpr const char* kLocalName = "BLE_PERIPHERAL";
// Both tx and rx default to this access address.
constexpr uint32_t kDefaultAccessAddress = 0x71764129;

// Packet error rate test: coexistence mode 13, and the TCP/IP feature bits 0x80000000.
constexpr sl_wifi_device_configuration_t kBootConfiguration = ble_test_boot_configuration(13, 0x80000000u);

// Overloads for sl_status_t results and for signed SDK results; the signed one passes through
// uint32_t so that "%08lX" prints the 32-bit pattern.
unsigned long status_arg(uint32_t status) { return static_cast<unsigned long>(status); }
unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

// Least significant byte first: 0x71764129 becomes 29 41 76 71.
void set_access_address(uint8_t (&bytes)[4], uint32_t address) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(address >> (8 * i));
}

void set_defaults(BLEPerTestApp* app) {
    // Transmit defaults, used until the set-up sub-commands change them.
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    tx.cmd_ix = 19;
    tx.transmit_enable = 1;
    set_access_address(tx.access_addr, kDefaultAccessAddress);
    tx.phy_rate = 2;
    tx.rx_chnl_num = 10;
    tx.tx_chnl_num = 10;
    tx.scrambler_seed = 0;
    tx.le_chnl_type = 1;
    tx.freq_hop_en = 0;
    tx.ant_sel = 2;
    tx.pll_mode = 0;
    tx.rf_type = 1;
    tx.rf_chain = 2;
    tx.pkt_len[0] = 32;
    tx.pkt_len[1] = 0;
    tx.payload_type = 0;
    tx.tx_power = 127;
    tx.transmit_mode = 0;
    tx.inter_pkt_gap = 0;

    // Receive defaults, on the same access address, phy rate and channel 10 as transmit.
    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    rx.cmd_ix = 20;
    rx.receive_enable = 1;
    set_access_address(rx.access_addr, kDefaultAccessAddress);
    rx.ext_data_len_indication = 1;
    rx.phy_rate = 2;
    rx.rx_chnl_num = 10;
    rx.tx_chnl_num = 10;
    rx.scrambler_seed = 0;
    rx.le_chnl_type = 1;
    rx.loop_back_mode = 0;
    rx.freq_hop_en = 0;
    rx.ant_sel = 2;
    rx.duty_cycling_en = 0;
    rx.pll_mode = 0;
    rx.rf_type = 1;
    rx.rf_chain = 2;
}

// The start's steps after the boot, each notifying its result; false at the first
// failure, whose message is then in `app->msg`, not yet notified.
bool set_up(BLEPerTestApp* app) {
    CliShell* shell = app->shell;
    // The steps run in this order, and the first failure ends the set-up.
    sl_status_t status = sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US);
    if (status != SL_STATUS_OK) {
        (void)vexo_string_printf(app->msg, "Failed to set region, error code: 0x%08lX", status_arg(status));
        return false;
    }
    ble_test_notify(shell, app->msg, "Set Region Success");

    status = sl_si91x_disable_radio();
    if (status != SL_STATUS_OK) {
        (void)vexo_string_printf(app->msg, "Failed to disable WLAN radio, error code: 0x%08lX", status_arg(status));
        return false;
    }
    ble_test_notify(shell, app->msg, "Disable WLAN radio success");

    sl_wifi_firmware_version_t version{};
    status = sl_wifi_get_firmware_version(&version);
    if (status != SL_STATUS_OK) {
        (void)vexo_string_printf(app->msg, "Failed to fetch firmware version, error code: 0x%08lX", status_arg(status));
        return false;
    }
    // The version is printed by print_firmware_version and also formatted into `msg` and notified.
    print_firmware_version(&version);
    ble_test_format_version(app->msg, &version);
    cli_shell_notification_print(shell, app->msg);

    int32_t result = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (result != 0) {
        (void)vexo_string_printf(app->msg, "Failed to get local device address, error code: 0x%08lX",
                                 status_arg(result));
        return false;
    }
    uint8_t address[RSI_DEV_ADDR_STR_LEN] = {};
    rsi_6byte_dev_address_to_ascii(address, app->rsi_app_resp_get_dev_addr);
    ble_test_notify(shell, app->msg, "Local device address : %s", reinterpret_cast<const char*>(address));

    result = rsi_bt_set_local_name(kLocalName);
    if (result != 0) {
        (void)vexo_string_printf(app->msg, "Failed to set local name, error code: 0x%08lX", status_arg(result));
        return false;
    }
    result = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (result != 0) {
        (void)vexo_string_printf(app->msg, "Failed to get local name, error code: 0x%08lX", status_arg(result));
        return false;
    }
    const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
    // Clamped so "%.*s" never reads past the name array.
    const int name_length = name.name_len <= RSI_BT_LOCAL_NAME_MAX ? name.name_len : RSI_BT_LOCAL_NAME_MAX;
    ble_test_notify(shell, app->msg, "Local name set to: %.*s", name_length, reinterpret_cast<const char*>(name.name));
    return true;
}

void ble_per_test_motd(void* context) {
    (void)context;
    puts("\r\n+---------------------------+\r");
    puts("| Welcome to BLE PER shell! |\r");
    puts("+---------------------------+\r\n\r");
    puts("Tests the BLE PER peripheral role.\r");
    puts("Set up with channel, phy_rate, payload_len, payload_type, mode, hopping and tx_power;"
         " run with tx or rx, end with stop.\r");
}

}  // namespace

extern "C" {

const BleTestOption ble_per_test_phy_rate[BLE_TEST_PHY_COUNT] = {
    {"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 4}, {"500Kbps", 8}};

const BleTestOption ble_per_test_payload_type[BLE_TEST_PAYLOAD_TYPE_COUNT] = {
    {"PRBS9", 0},    {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2},   {"PRBS15", 3},
    {"All Ones", 4}, {"All Zeros", 5},            {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7}};

const BleTestOption ble_per_test_transmit_mode[BLE_PER_TEST_TRANSMIT_MODE_COUNT] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}};

const BleTestOption ble_per_test_hopping_mode[BLE_PER_TEST_HOPPING_MODE_COUNT] = {
    {"no_hopping", 0}, {"fixed_hopping", 1}, {"random_hopping", 2}};

BLEPerTestApp* ble_per_test_app_start(CliShell* shell) {
    vexo_log_print_format(VexoLogLevelInfo, BLE_PER_TEST_TAG, "Starting");
    BLEPerTestApp* app = vexo_alloc<BLEPerTestApp>();
    app->msg = vexo_string_alloc();
    app->shell = shell;
    app->state = BLEPerTestStateIdle;
    // The app's lock, created here and freed in ble_per_test_app_stop.
    app->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    set_defaults(app);

    bool started = false;
    // ble_test_nwp_boot records in `booted` whether this app booted the processor; the stop reads
    // it to decide on the shutdown.
    const sl_status_t status = ble_test_nwp_boot(&kBootConfiguration, &app->booted);
    if (status != SL_STATUS_OK) {
        (void)vexo_string_printf(app->msg, "Wireless initialization failed, error code: 0x%08lX", status_arg(status));
    } else {
        ble_test_notify(shell, app->msg, "Wireless Initialization Success");
        started = set_up(app);
    }
    if (!started) {
        // The failing step's message, left in `msg`, is notified first, then the general failure.
        cli_shell_notification_print(shell, app->msg);
        ble_test_notify(shell, app->msg, "Failed to start BLE PER test");
        // The stop frees the app and shuts down only what was booted; nullptr goes back to the
        // shell runner.
        ble_per_test_app_stop(app);
        return nullptr;
    }
    ble_test_notify(shell, app->msg, "start_app: 1");
    return app;
}

void ble_per_test_app_stop(BLEPerTestApp* app) {
    vexo_check(app != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, BLE_PER_TEST_TAG, "Stopping");
    ble_per_test_app_show_status_stop(app);
    // The shell has ended, so a run that was let go is out of its notification (or
    // will be at once) and ends; each is joined and freed before the app goes.
    ble_per_test_app_show_status_reap(app, true);
    // Copied before the free, since the shutdown comes after the app is gone.
    const bool booted = app->booted;
    vexo_mutex_free(app->lock);
    vexo_string_free(app->msg);
    free(app);
    // Only a network processor this app booted is shut down: a refused boot leaves the
    // driver of whoever runs it.
    sl_status_t status = SL_STATUS_OK;
    if (ble_test_nwp_shutdown(booted, &status)) {
        vexo_log_print_format(VexoLogLevelInfo, BLE_PER_TEST_TAG, "Wi-Fi deinit status: 0x%08lX", status_arg(status));
    }
}

void ble_per_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    // Each sub-command's name and the handler the shell runs for it.
    static const BleTestSubCommand kCommands[] = {
        {"tx", ble_per_test_tx_cmd},
        {"rx", ble_per_test_rx_cmd},
        {"stop", ble_per_test_stop_cmd},
        {"channel", ble_per_test_channel_cmd},
        {"phy_rate", ble_per_test_phy_rate_cmd},
        {"payload_len", ble_per_test_payload_len_cmd},
        {"payload_type", ble_per_test_payload_type_cmd},
        {"mode", ble_per_test_mode_cmd},
        {"hopping", ble_per_test_hopping_cmd},
        {"tx_power", ble_per_test_tx_power_cmd},
    };
    // The motd, start and stop for ble_test_shell_run; the lambdas adapt the app to and from the
    // runner's void pointer.
    static const BleTestShell kShell = {
        ble_per_test_motd,
        [](CliShell* shell) -> void* { return ble_per_test_app_start(shell); },
        [](void* app) { ble_per_test_app_stop(static_cast<BLEPerTestApp*>(app)); },
        kCommands,
        sizeof kCommands / sizeof kCommands[0],
    };
    // Blocks until the shell ends.
    ble_test_shell_run(pipe, &kShell);
}

}  // extern "C"
