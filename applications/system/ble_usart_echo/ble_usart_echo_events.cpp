// The serial echo demonstration's BLE callbacks: each copies its event into the current
// app and sets the worker's flag for it (they run on the SDK's BLE thread; the worker does
// all printing and every SDK call).
#include <string.h>

#include <atomic>

#include "ble_usart_echo/ble_usart_echo_i.h"

namespace {

// The one app every callback reaches. It is atomic because the app side stores it through
// ble_usart_echo_app_set_current while the callbacks load it on the SDK's BLE thread.
std::atomic<BLEUsartEchoApp*> current_app{nullptr};

// The current app, or null when none runs (a late event is then dropped).
BLEUsartEchoApp* app_for(const void* event) {
    // A null event is treated like having no app, so each callback needs only one null check
    // before it reads the event.
    BLEUsartEchoApp* app = current_app.load();
    return event == nullptr ? nullptr : app;
}

// The flag is set on the app's worker thread and the result is discarded. A flag that is already
// set stays set once, so two events of one kind before the worker waits leave only the latest copy
// in the app.
void signal(BLEUsartEchoApp* app, uint32_t flag) { (void)vexo_thread_flags_set(vexo_thread_get_id(app->thread), flag); }

// Keeps the peer both as the six raw bytes and as text. The test shows the bytes 06 05 04 03 02 41
// becoming "41:02:03:04:05:06", with the last byte printed first.
void take_peer_address(BLEUsartEchoApp* app, const uint8_t* address) {
    memcpy(app->remote_dev_address, address, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, address);
}

}  // namespace

extern "C" {

// Storing null detaches the callbacks: every later event finds no app and is dropped without
// touching memory or flags.
void ble_usart_echo_app_set_current(BLEUsartEchoApp* app) { current_app.store(app); }

// The table starts zeroed, so any callback not assigned here stays null. Eleven events are wired,
// and the security events are among those left null.
BleCallbacks ble_usart_echo_app_callbacks(void) {
    BleCallbacks callbacks = {};
    callbacks.adv_report = ble_usart_echo_app_on_adv_report_event;
    callbacks.connect = ble_usart_echo_app_on_connect_event;
    callbacks.disconnect = ble_usart_echo_app_on_disconnect_event;
    callbacks.phy_update = ble_usart_echo_app_phy_update_complete_event;
    callbacks.data_length_update = ble_usart_echo_app_data_length_change_event;
    callbacks.enhance_connect = ble_usart_echo_app_on_enhance_conn_status_event;
    callbacks.conn_update_complete = ble_usart_echo_app_on_conn_update_complete_event;
    callbacks.remote_features = ble_usart_echo_app_simple_peripheral_on_remote_features_event;
    callbacks.more_data_request = ble_usart_echo_app_more_data_req_event;
    callbacks.write = ble_usart_echo_app_on_gatt_write_event;
    callbacks.mtu = ble_usart_echo_app_on_mtu_event;
    return callbacks;
}

// Caps the length claimed by the event at the size of its value buffer, 240 bytes in the tests.
// For example 3 gives 3, 240 gives 240, and 241 or 255 give 240.
uint8_t ble_usart_echo_app_write_length(const rsi_ble_event_write_t* event) {
    return event->length <= sizeof(event->att_value) ? event->length : static_cast<uint8_t>(sizeof(event->att_value));
}

// Only marks the field and raises no flag, so the worker can see a report only by reading
// device_found.
void ble_usart_echo_app_on_adv_report_event(uint16_t status, const rsi_ble_event_adv_report_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    app->device_found = 1;
}

void ble_usart_echo_app_on_connect_event(uint16_t status, const rsi_ble_event_conn_status_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    // Plain and enhanced connections raise the same CONNECT flag, so the worker cannot tell which
    // kind arrived; only the peer address is taken from either.
    take_peer_address(app, event->dev_addr);
    signal(app, BLE_USART_ECHO_FLAG_CONNECT);
}

void ble_usart_echo_app_on_enhance_conn_status_event(uint16_t status,
                                                     const rsi_ble_event_enhance_conn_status_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    take_peer_address(app, event->dev_addr);
    signal(app, BLE_USART_ECHO_FLAG_CONNECT);
}

void ble_usart_echo_app_on_disconnect_event(uint16_t reason, const rsi_ble_event_disconnect_t* event) {
    (void)reason;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    // The reason is ignored; only the peer address is refreshed before the worker is woken.
    take_peer_address(app, event->dev_addr);
    signal(app, BLE_USART_ECHO_FLAG_DISCONNECT);
}

void ble_usart_echo_app_phy_update_complete_event(uint16_t status, const rsi_ble_event_phy_update_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    // The record is copied by value into the app, so the worker reads the app's copy and not the
    // event pointer.
    app->app_phy_update_complete = *event;
    signal(app, BLE_USART_ECHO_FLAG_PHY_UPDATE);
}

void ble_usart_echo_app_data_length_change_event(uint16_t status, const rsi_ble_event_data_length_update_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    app->data_length_update = *event;
    signal(app, BLE_USART_ECHO_FLAG_DATA_LENGTH);
}

void ble_usart_echo_app_on_conn_update_complete_event(uint16_t status, const rsi_ble_event_conn_update_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    app->event_conn_update_complete = *event;
    // Refreshes only the raw peer bytes; str_remote_address keeps whatever text the last connect,
    // disconnect or MTU event left.
    memcpy(app->remote_dev_address, event->dev_addr, RSI_DEV_ADDR_LEN);
    signal(app, BLE_USART_ECHO_FLAG_CONN_UPDATE);
}

void ble_usart_echo_app_simple_peripheral_on_remote_features_event(uint16_t status,
                                                                   const rsi_ble_event_remote_features_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    app->remote_dev_feature = *event;
    signal(app, BLE_USART_ECHO_FLAG_REMOTE_FEATURES);
}

void ble_usart_echo_app_more_data_req_event(uint16_t status, const rsi_ble_event_le_dev_buf_ind_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    // The event's contents are not kept: only the flag reaches the worker.
    signal(app, BLE_USART_ECHO_FLAG_MORE_DATA);
}

void ble_usart_echo_app_on_gatt_write_event(uint16_t status, const rsi_ble_event_write_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    // The record is copied whole; its length is held to the value bytes it carries, so
    // that nothing past them is ever shown or echoed.
    app->app_ble_write_event = *event;
    app->app_ble_write_event.length = ble_usart_echo_app_write_length(event);
    signal(app, BLE_USART_ECHO_FLAG_WRITE);
}

void ble_usart_echo_app_on_mtu_event(uint16_t status, const rsi_ble_event_mtu_t* event) {
    (void)status;
    BLEUsartEchoApp* app = app_for(event);
    if (app == nullptr) return;
    app->app_ble_mtu_event = *event;
    // Rewrites only the text form of the peer address; remote_dev_address keeps its earlier bytes.
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, event->dev_addr);
    signal(app, BLE_USART_ECHO_FLAG_MTU);
}

}  // extern "C"
