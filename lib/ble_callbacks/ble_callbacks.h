// The BLE stack's event callbacks, registered as one set.
//
// The stack has one owner, the BLE service's worker, which registers its set here. A test
// shell that takes the stack over registers a set of its own in place of all of them,
// security callbacks included, so that nothing it meets reaches the worker; when it ends
// it gives the stack back, which registers the owner's set again. A set the owner
// registers while a test shell holds the stack is kept and registered at the give-back.
// While a shell holds the stack the owner makes no call into it at all.
#pragma once

#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every slot of the four registrations, in their order; a slot left empty is registered
// empty.
typedef struct {
    // GAP
    rsi_ble_on_adv_report_event_t adv_report;
    rsi_ble_on_connect_t connect;
    rsi_ble_on_disconnect_t disconnect;
    rsi_ble_on_le_ping_payload_timeout_t le_ping_timeout;
    rsi_ble_on_phy_update_complete_t phy_update;
    rsi_ble_on_data_length_update_t data_length_update;
    rsi_ble_on_enhance_connect_t enhance_connect;
    rsi_ble_on_directed_adv_report_event_t directed_adv_report;
    rsi_ble_on_conn_update_complete_t conn_update_complete;
    rsi_ble_on_remote_conn_params_request_t remote_conn_params_request;
    // Extended GAP
    rsi_ble_on_remote_features_t remote_features;
    rsi_ble_on_le_more_data_req_t more_data_request;
    // GATT
    rsi_ble_on_char_services_resp_t char_services_response;
    rsi_ble_on_att_desc_resp_t att_desc_response;
    rsi_ble_on_read_req_t read_request;
    rsi_ble_on_gatt_write_event_t write;
    rsi_ble_on_gatt_prepare_write_event_t prepare_write;
    rsi_ble_on_execute_write_event_t execute_write;
    rsi_ble_on_mtu_event_t mtu;
    rsi_ble_on_gatt_error_resp_t gatt_error_response;
    rsi_ble_on_event_indication_confirmation_t indication_confirmation;
    // Security
    rsi_bt_on_smp_request_t smp_request;
    rsi_bt_on_smp_response_t smp_response;
    rsi_bt_on_smp_passkey_t smp_passkey;
    rsi_bt_on_smp_failed_t smp_failed;
    rsi_bt_on_encrypt_started_t encrypt_started;
    rsi_bt_on_smp_passkey_display_t passkey_display;
    rsi_bt_on_sc_passkey_t sc_passkey;
    rsi_bt_on_le_ltk_req_event_t ltk_request;
    rsi_bt_on_le_security_keys_t security_keys;
    rsi_bt_on_cli_smp_response_t client_smp_response;
    rsi_bt_on_sc_method_t sc_method;
} BleCallbacks;

// The owner's set (copied): registered now, or at the give-back while a test shell holds
// the stack.
void ble_callbacks_register(const BleCallbacks* callbacks);
// A test shell takes the stack over: `callbacks` replace every registered callback.
void ble_callbacks_take_over(const BleCallbacks* callbacks);
// The test shell gives the stack back: the owner's set is registered again (every slot
// empty when the stack has no owner yet).
void ble_callbacks_give_back(void);
// Whether a test shell holds the stack now: the owner then leaves the stack alone.
bool ble_callbacks_taken_over(void);

#ifdef __cplusplus
}
#endif
