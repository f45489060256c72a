// The iBeacon demonstration's app and its worker.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "cli/shell/cli_shell.h"
#include "core/thread.h"
#include "core/vexo_string.h"
#include "rsi_ble.h"
#include "rsi_bt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Idle is the only state; the start sets it and nothing shown reads it.
typedef enum : uint8_t {
    BLETestStateIdle = 0,
} BLETestState;

// The worker's thread flags.
#define BLE_IBEACON_FLAG_CONNECT 1u
// The flags are distinct bits, so a single wait can return several of them at once, and serve
// tests each.
#define BLE_IBEACON_FLAG_DISCONNECT 2u
#define BLE_IBEACON_FLAG_STOP 4u

// 9 bytes of head, 16 of UUID, 2 of major, 2 of minor and 1 of measured power.
#define BLE_IBEACON_ADV_DATA_LEN 30u
// The scan response is sent at its full 31 bytes, zero-filled after the name.
#define BLE_IBEACON_SCAN_RESPONSE_LEN 31u

// One per running shell: the GAP callbacks on the BLE thread write the connected and disconnected
// device fields, and the worker reads them after their flag.
typedef struct {
    BLETestState state;
    VexoString* msg;
    CliShell* shell;
    VexoThread* thread;
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t rsi_app_resp_device_state;
    int8_t rsi_app_resp_rssi;
    rsi_ble_event_conn_status_t rsi_app_connected_device;
    rsi_ble_event_disconnect_t rsi_app_disconnected_device;
    uint8_t str_remote_address[RSI_DEV_ADDR_STR_LEN];
    // Written by the stop before its flag and read by notify on the worker.
    bool exit;
} BLETiBeaconApp;

BLETiBeaconApp* ble_ibeacon_app_start(CliShell* shell);
void ble_ibeacon_app_stop(BLETiBeaconApp* app);
int32_t ble_ibeacon_app_thread_callback(void* context);

void rsi_ble_simple_peripheral_on_conn_status_event(uint16_t status, const rsi_ble_event_conn_status_t* event);
void rsi_ble_simple_peripheral_on_enhance_conn_status_event(uint16_t status,
                                                            const rsi_ble_event_enhance_conn_status_t* event);
void rsi_ble_simple_peripheral_on_disconnect_event(uint16_t reason, const rsi_ble_event_disconnect_t* event);

#ifdef __cplusplus
}
#endif
