// The BLE radio test shells' insides: their apps, tables and sub-commands.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/thread.h"
#include "core/vexo_string.h"
#include "rsi_ble.h"
#include "rsi_bt.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

// A row of an option table: the sub-command's argument is the row's index.
typedef struct {
    const char* name;
    uint8_t value;
} BleTestOption;

#define BLE_TEST_PAYLOAD_TYPE_COUNT 8u
#define BLE_TEST_PHY_COUNT 4u
extern const char* const ble_test_payload_type_names[BLE_TEST_PAYLOAD_TYPE_COUNT];

// Usage texts both shells print.
#define BLE_TEST_USAGE_CHANNEL "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing"
#define BLE_TEST_USAGE_PHY "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps"
#define BLE_TEST_USAGE_PAYLOAD_TYPE                                                                              \
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: 11111111, " \
    "5: 00000000, 6: 00001111, 7: 01010101"

// Notifies `text` above the shell's input line.
void ble_test_notify(CliShell* shell, VexoString* msg, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Fills `msg` with the network processor's firmware version line.
void ble_test_format_version(VexoString* msg, const sl_wifi_firmware_version_t* version);

// ---- Direct test mode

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

#ifdef __cplusplus
}
#endif
