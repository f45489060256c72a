// The BLE radio test shells' insides: what both share (the nested shell, the network
// processor's boot, the numeric guard, the tables), then each shell's app and
// sub-commands.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "cli/cli_command.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vexo_string.h"
#include "rsi_ble.h"
#include "rsi_bt.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Shared

// A row of an option table: the sub-command's argument is the row's index.
typedef struct {
    const char* name;
    uint8_t value;
} BleTestOption;

#define BLE_TEST_PAYLOAD_TYPE_COUNT 8u
#define BLE_TEST_PHY_COUNT 4u
extern const char* const ble_test_payload_type_names[BLE_TEST_PAYLOAD_TYPE_COUNT];

// Both shells' prompt.
#define BLE_TEST_PROMPT "ble_per"

// Usage texts both shells print.
#define BLE_TEST_USAGE_CHANNEL "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing"
#define BLE_TEST_USAGE_PHY "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps"
#define BLE_TEST_USAGE_PAYLOAD_TYPE                                                                              \
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: 11111111, " \
    "5: 00000000, 6: 00001111, 7: 01010101"

// A sub-command of a shell; it gets the app as its context.
typedef struct {
    const char* name;
    CliCommandExecuteCallback callback;
} BleTestSubCommand;

// One of the two shells: its greeting, its app's start (null when it failed: the start
// has freed what it made) and stop, and the sub-commands in the order they are added.
typedef struct {
    CliShellMotd motd;
    void* (*start)(CliShell* shell);
    void (*stop)(void* app);
    const BleTestSubCommand* commands;
    size_t command_count;
} BleTestShell;

// The nested shell on `pipe` (prompt "ble_per"): started, then the app started and, only
// when that succeeded, the sub-commands added with the app as context; joined; the app
// stopped; freed.
void ble_test_shell_run(PipeSide* pipe, const BleTestShell* shell);

// Notifies `format` above the shell's input line, formatted into `msg`.
void ble_test_notify(CliShell* shell, VexoString* msg, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Fills `msg` with the network processor's firmware version line.
void ble_test_format_version(VexoString* msg, const sl_wifi_firmware_version_t* version);

// Boots the network processor with `configuration` for a shell, which then holds the BLE
// stack with every callback empty. `*booted` tells whether this boot succeeded; only then
// does ble_test_nwp_shutdown shut the driver down, so a start refused because another
// part of the system runs the processor leaves it, and the callbacks, alone.
sl_status_t ble_test_nwp_boot(const sl_wifi_device_configuration_t* configuration, bool* booted);
// Shuts the driver down when `booted` and gives the BLE stack's callbacks back; true with
// the shutdown's status in `*status` when it did.
bool ble_test_nwp_shutdown(bool booted, sl_status_t* status);

// The test shells' numeric guard on an app's `state`: the app in `expected_state`, one
// decimal number from `min` to `max` into `*value`; a refusal prints its message.
[[nodiscard]] bool ble_test_check_number(uint8_t state, VexoString* args, uint8_t expected_state, uint8_t min,
                                         uint8_t max, uint8_t* value);

// ---- Direct test mode ("ble_test")

typedef enum : uint8_t {
    BLETestStateIdle = 0,
    BLETestStateTx = 1,
    BLETestStateRx = 2,
} BLETestState;

typedef struct {
    VexoString* msg;
    CliShell* shell;
    BLETestState state;
    sl_wifi_firmware_version_t fw_version;
    uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_dev_addr[RSI_DEV_ADDR_STR_LEN];
    uint8_t channel;
    uint8_t phy;
    uint8_t payload_len;
    uint8_t payload_type;
    bool exit;
    bool booted;  // this app's own boot of the network processor succeeded
} BLETestApp;

extern const BleTestOption ble_test_phy_rate[BLE_TEST_PHY_COUNT];

BLETestApp* ble_test_app_start(CliShell* shell);
void ble_test_app_stop(BLETestApp* app);

// The numeric guard: the app in `expected_state`, one decimal number from `min` to `max`.
[[nodiscard]] bool ble_test_generic_command_guard(BLETestApp* app, VexoString* args, BLETestState expected_state,
                                                  uint8_t min, uint8_t max, uint8_t* value);

void ble_test_tx_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_test_rx_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_test_stop_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_test_channel_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_test_phy_rate_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_test_payload_len_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_test_payload_type_cmd(PipeSide* pipe, VexoString* args, void* context);

// ---- Packet error rate test ("ble_per_test")

#define BLE_PER_TEST_TAG "BLEPerTestApp"
#define BLE_PER_TEST_STATUS_PERIOD_MS 500u

typedef enum : uint8_t {
    BLEPerTestStateIdle = 0,
    BLEPerTestStateTx = 1,
    BLEPerTestStateRx = 2,
} BLEPerTestState;

#define BLE_PER_TEST_TRANSMIT_MODE_COUNT 3u
#define BLE_PER_TEST_HOPPING_MODE_COUNT 3u
extern const BleTestOption ble_per_test_phy_rate[BLE_TEST_PHY_COUNT];                  // BLEPerTestPhy
extern const BleTestOption ble_per_test_payload_type[BLE_TEST_PAYLOAD_TYPE_COUNT];     // BLEPerTestPayloadType
extern const BleTestOption ble_per_test_transmit_mode[BLE_PER_TEST_TRANSMIT_MODE_COUNT];  // BLEPerTestTransmitMode
extern const BleTestOption ble_per_test_hopping_mode[BLE_PER_TEST_HOPPING_MODE_COUNT];    // BLEPerTestHoppingMode

typedef struct BLEPerTestApp BLEPerTestApp;

// One run of the status thread (from a start to its stop). The run's own text and exit
// request keep a thread that the stop had to let go (ble_per_test_app_show_status_stop)
// apart from the next run's.
typedef struct BLEPerTestStatusRun {
    BLEPerTestApp* app;
    VexoThread* thread;
    VexoString* text;  // the notification being shown
    VexoSemaphore* wake;  // cuts the wait between two reads short when the run is to end
    bool exit;         // the run is asked to end (under the app's lock)
    bool notifying;    // the thread waits in a notification (under the app's lock)
    struct BLEPerTestStatusRun* next;  // in the list of runs let go
} BLEPerTestStatusRun;

struct BLEPerTestApp {
    VexoString* msg;  // the start's notifications
    CliShell* shell;
    BLEPerTestState state;
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
    rsi_ble_per_transmit_t rsi_ble_per_tx;
    rsi_ble_per_receive_t rsi_ble_per_rx;
    rsi_bt_per_stats_t per_stats;  // the last counters read
    VexoThread* thread;            // the status thread, null when none runs
    // Beyond the Part's fields (its `exit` is each status run's own, below):
    bool booted;                       // this app's own boot of the network processor succeeded
    VexoMutex* lock;                   // guards the runs' exit and notifying
    BLEPerTestStatusRun* status;       // the current run, null when none
    BLEPerTestStatusRun* let_go;       // runs the stop let go, not yet ended and freed
};

// Null when the start failed (what it made is freed again, and a network processor it
// did not boot is left as it was).
BLEPerTestApp* ble_per_test_app_start(CliShell* shell);
void ble_per_test_app_stop(BLEPerTestApp* app);

// The status thread: its body, its start (a new run) and its end.
int32_t ble_per_test_app_thread_callback(void* context);
void ble_per_test_app_show_status_start(BLEPerTestApp* app);
// Ends the current run, if one runs: it is asked to end and joined, unless its thread
// waits in a notification, which the shell prints only after the running sub-command; then
// the run is let go (it ends once the notification is printed, or at once when the shell
// has ended) and freed by a later start or stop, or by the app's stop.
void ble_per_test_app_show_status_stop(BLEPerTestApp* app);
// Joins and frees the runs that were let go and have ended; with `wait`, all of them,
// waiting for each to end (only once the shell has ended, when no notification waits).
void ble_per_test_app_show_status_reap(BLEPerTestApp* app, bool wait);

// The test shells' numeric guard: the app in `expected_state`, one number from `min` to `max`.
[[nodiscard]] bool ble_per_test_generic_command_guard(BLEPerTestApp* app, VexoString* args,
                                                      BLEPerTestState expected_state, uint8_t min, uint8_t max,
                                                      uint8_t* value);

void ble_per_test_tx_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_rx_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_stop_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_channel_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_phy_rate_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_payload_len_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_payload_type_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_mode_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_hopping_cmd(PipeSide* pipe, VexoString* args, void* context);
void ble_per_test_tx_power_cmd(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}

// The boot configuration both shells give the network processor, with the two fields in
// which they differ.
constexpr sl_wifi_device_configuration_t ble_test_boot_configuration(uint8_t coex_mode,
                                                                     uint32_t tcp_ip_feature_bit_map) {
    return sl_wifi_device_configuration_t{
        .boot_option = 0x31,
        .mac_address = nullptr,
        .band = SL_WIFI_BAND_MODE_2_4GHZ,
        .region_code = SL_WIFI_REGION_US,
        .boot_config = {.oper_mode = SL_WIFI_CLIENT_MODE,
                        .coex_mode = coex_mode,
                        .feature_bit_map = 0xB0,
                        .tcp_ip_feature_bit_map = tcp_ip_feature_bit_map,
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
}
#endif
