// The BLE stack's event callbacks: the owner's set, and a test shell's in its place while
// the shell holds the stack.
#include "ble_callbacks/ble_callbacks.h"

#include "core/check.h"
#include "core/kernel.h"

namespace {

// The owner's set (every slot empty until it registers one).
BleCallbacks owner_callbacks = {};
volatile bool taken_over = false;

void install(const BleCallbacks& c) {
    rsi_ble_gap_register_callbacks(c.adv_report, c.connect, c.disconnect, c.le_ping_timeout, c.phy_update,
                                   c.data_length_update, c.enhance_connect, c.directed_adv_report,
                                   c.conn_update_complete, c.remote_conn_params_request);
    rsi_ble_gap_extended_register_callbacks(c.remote_features, c.more_data_request);
    rsi_ble_gatt_register_callbacks(c.char_services_response, c.att_desc_response, c.read_request, c.write,
                                    c.prepare_write, c.execute_write, c.mtu, c.gatt_error_response,
                                    c.indication_confirmation);
    rsi_ble_smp_register_callbacks(c.smp_request, c.smp_response, c.smp_passkey, c.smp_failed, c.encrypt_started,
                                   c.passkey_display, c.sc_passkey, c.ltk_request, c.security_keys,
                                   c.client_smp_response, c.sc_method);
}

}  // namespace

extern "C" {

// Each change and its registration are one step: an owner that registers meanwhile never
// undoes a take-over, nor a take-over the owner's registration.
void ble_callbacks_register(const BleCallbacks* callbacks) {
    vexo_check(callbacks != nullptr);
    VEXO_CRITICAL_ENTER();
    owner_callbacks = *callbacks;
    if (!taken_over) install(owner_callbacks);
    VEXO_CRITICAL_EXIT();
}

void ble_callbacks_take_over(const BleCallbacks* callbacks) {
    vexo_check(callbacks != nullptr);
    VEXO_CRITICAL_ENTER();
    taken_over = true;
    install(*callbacks);
    VEXO_CRITICAL_EXIT();
}

void ble_callbacks_give_back(void) {
    VEXO_CRITICAL_ENTER();
    taken_over = false;
    install(owner_callbacks);
    VEXO_CRITICAL_EXIT();
}

bool ble_callbacks_taken_over(void) { return taken_over; }

}  // extern "C"
