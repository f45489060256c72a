// The serial echo demonstration's app, its worker, its BLE callbacks and its GATT service.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble_callbacks/ble_callbacks.h"
#include "cli/shell/cli_shell.h"
#include "core/thread.h"
#include "core/vexo_string.h"
#include "rsi_ble.h"
#include "rsi_bt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BLEUsartEchoStateIdle = 0,
} BLEUsartEchoState;

// The worker's thread flags: what each callback reports, and the stop.
#define BLE_USART_ECHO_FLAG_STOP 0x001u
#define BLE_USART_ECHO_FLAG_CONNECT 0x004u
#define BLE_USART_ECHO_FLAG_DISCONNECT 0x008u
#define BLE_USART_ECHO_FLAG_PHY_UPDATE 0x010u
#define BLE_USART_ECHO_FLAG_CONN_UPDATE 0x020u
#define BLE_USART_ECHO_FLAG_DATA_LENGTH 0x040u
#define BLE_USART_ECHO_FLAG_REMOTE_FEATURES 0x080u
#define BLE_USART_ECHO_FLAG_MORE_DATA 0x100u
#define BLE_USART_ECHO_FLAG_WRITE 0x200u
#define BLE_USART_ECHO_FLAG_MTU 0x800u
#define BLE_USART_ECHO_FLAGS_ALL                                                                                  \
    (BLE_USART_ECHO_FLAG_STOP | BLE_USART_ECHO_FLAG_CONNECT | BLE_USART_ECHO_FLAG_DISCONNECT |                   \
     BLE_USART_ECHO_FLAG_PHY_UPDATE | BLE_USART_ECHO_FLAG_CONN_UPDATE | BLE_USART_ECHO_FLAG_DATA_LENGTH |        \
     BLE_USART_ECHO_FLAG_REMOTE_FEATURES | BLE_USART_ECHO_FLAG_MORE_DATA | BLE_USART_ECHO_FLAG_WRITE |          \
     BLE_USART_ECHO_FLAG_MTU)

#define BLE_USART_ECHO_LOCAL_NAME "KVX_Usart_Echo"
#define BLE_USART_ECHO_ADV_DATA_LEN 19u
#define BLE_USART_ECHO_REMOTE_NAME_LEN 31u

typedef struct {
    VexoString* msg;
    CliShell* shell;
    BLEUsartEchoState state;
    VexoThread* thread;
    uint16_t ble_att1_val_hndl;  // the receive characteristic's value
    uint16_t ble_att2_val_hndl;  // the transmit characteristic's value
    uint8_t device_found;
    uint8_t conn_params_updated;
    uint8_t remote_name[BLE_USART_ECHO_REMOTE_NAME_LEN];
    uint8_t remote_addr_type;
    uint8_t remote_dev_str_addr[RSI_DEV_ADDR_STR_LEN];
    uint8_t remote_dev_bd_addr[RSI_DEV_ADDR_LEN];
    uint8_t str_remote_address[RSI_DEV_ADDR_STR_LEN];
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    // The last write; its `length` is never more than the 240 value bytes it holds.
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    bool exit;
} BLEUsartEchoApp;

BLEUsartEchoApp* ble_usart_echo_app_start(CliShell* shell);
void ble_usart_echo_app_stop(BLEUsartEchoApp* app);
int32_t ble_usart_echo_app_thread_callback(void* context);

// The app the callbacks reach (they run on the SDK's BLE thread); null when none runs.
void ble_usart_echo_app_set_current(BLEUsartEchoApp* app);
// The demonstration's GAP, extended GAP and GATT callbacks: every BLE callback while it
// holds the stack (no security callback: a phone's pairing is not answered).
BleCallbacks ble_usart_echo_app_callbacks(void);

void ble_usart_echo_app_on_adv_report_event(uint16_t status, const rsi_ble_event_adv_report_t* event);
void ble_usart_echo_app_on_connect_event(uint16_t status, const rsi_ble_event_conn_status_t* event);
void ble_usart_echo_app_on_enhance_conn_status_event(uint16_t status,
                                                     const rsi_ble_event_enhance_conn_status_t* event);
void ble_usart_echo_app_on_disconnect_event(uint16_t reason, const rsi_ble_event_disconnect_t* event);
void ble_usart_echo_app_phy_update_complete_event(uint16_t status, const rsi_ble_event_phy_update_t* event);
void ble_usart_echo_app_data_length_change_event(uint16_t status, const rsi_ble_event_data_length_update_t* event);
void ble_usart_echo_app_on_conn_update_complete_event(uint16_t status, const rsi_ble_event_conn_update_t* event);
void ble_usart_echo_app_simple_peripheral_on_remote_features_event(uint16_t status,
                                                                   const rsi_ble_event_remote_features_t* event);
void ble_usart_echo_app_more_data_req_event(uint16_t status, const rsi_ble_event_le_dev_buf_ind_t* event);
void ble_usart_echo_app_on_gatt_write_event(uint16_t status, const rsi_ble_event_write_t* event);
void ble_usart_echo_app_on_mtu_event(uint16_t status, const rsi_ble_event_mtu_t* event);

// The SDK's form of a 128-bit UUID from its 16 bytes in text order.
void ble_usart_echo_app_prepare_128bit_uuid(const uint8_t text_order[16], uuid128_t* out);
// Adds the serial service and sets the app's two value handles; false when the
// controller refused a step (the handles of the steps that failed stay 0).
bool ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* app);

// How many bytes of a write event's value are used: its length, at most the 240 bytes
// the record holds.
uint8_t ble_usart_echo_app_write_length(const rsi_ble_event_write_t* event);

#ifdef __cplusplus
}
#endif
