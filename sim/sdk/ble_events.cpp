// The BLE event callbacks: their registration, and the delivery of each controller event
// to its callback on the driver's event thread, with a copy of its record that lives for
// the call.
#include <cstring>
#include <memory>
#include <utility>

#include "cpu/cpu.h"
#include "rsi_ble.h"
#include "sdk/ble.h"
#include "sdk/driver.h"
#include "sl_status.h"

namespace sim::sdk {
namespace {

// One slot per registration argument, in the order of the four registration calls and of the list
// in ble_registered_callbacks: the first 21 are the GAP (10), extended GAP (2) and GATT (9) slots,
// the last 11 the security ones. A null slot means its events are dropped.
struct Callbacks {
    rsi_ble_on_adv_report_event_t adv_report = nullptr;
    rsi_ble_on_connect_t connect = nullptr;
    rsi_ble_on_disconnect_t disconnect = nullptr;
    rsi_ble_on_le_ping_payload_timeout_t le_ping_timeout = nullptr;
    rsi_ble_on_phy_update_complete_t phy_update = nullptr;
    rsi_ble_on_data_length_update_t data_length_update = nullptr;
    rsi_ble_on_enhance_connect_t enhance_connect = nullptr;
    rsi_ble_on_directed_adv_report_event_t directed_adv_report = nullptr;
    rsi_ble_on_conn_update_complete_t conn_update_complete = nullptr;
    rsi_ble_on_remote_conn_params_request_t remote_conn_params_request = nullptr;
    rsi_ble_on_remote_features_t remote_features = nullptr;
    rsi_ble_on_le_more_data_req_t more_data_request = nullptr;
    rsi_ble_on_char_services_resp_t char_services_response = nullptr;
    rsi_ble_on_att_desc_resp_t att_desc_response = nullptr;
    rsi_ble_on_read_req_t read_request = nullptr;
    rsi_ble_on_gatt_write_event_t write = nullptr;
    rsi_ble_on_gatt_prepare_write_event_t prepare_write = nullptr;
    rsi_ble_on_execute_write_event_t execute_write = nullptr;
    rsi_ble_on_mtu_event_t mtu = nullptr;
    rsi_ble_on_gatt_error_resp_t gatt_error_response = nullptr;
    rsi_ble_on_event_indication_confirmation_t indication_confirmation = nullptr;
    rsi_bt_on_smp_request_t smp_request = nullptr;
    rsi_bt_on_smp_response_t smp_response = nullptr;
    rsi_bt_on_smp_passkey_t smp_passkey = nullptr;
    rsi_bt_on_smp_failed_t smp_failed = nullptr;
    rsi_bt_on_encrypt_started_t encrypt_started = nullptr;
    rsi_bt_on_smp_passkey_display_t passkey_display = nullptr;
    rsi_bt_on_sc_passkey_t sc_passkey = nullptr;
    rsi_bt_on_le_ltk_req_event_t ltk_request = nullptr;
    rsi_bt_on_le_security_keys_t security_keys = nullptr;
    rsi_bt_on_cli_smp_response_t client_smp_response = nullptr;
    rsi_bt_on_sc_method_t sc_method = nullptr;
};

// Allocated once and never deleted, so the slots stay readable even during static destruction;
// every registration and delivery goes through this one object.
Callbacks& callbacks() {
    static Callbacks* instance = new Callbacks();
    return *instance;
}

// Calls `callback` with the record copied into its type; a record of another size is a
// fault of the model.
template <typename Record, typename Callback>
void call(Callback callback, uint16_t status, const std::vector<uint8_t>& record) {
    // With no callback the event is dropped at once, before the record's size is checked.
    if (callback == nullptr) return;
    // The callback gets a pointer to this local copy, valid only for the call, so it must copy
    // anything it keeps.
    Record copy{};
    // The record has to match the struct's size exactly.
    if (record.size() != sizeof copy) cpu::sim_fault("BLE event record of %zu bytes, not %zu", record.size(), sizeof copy);
    std::memcpy(&copy, record.data(), sizeof copy);
    callback(status, &copy);
}

}  // namespace

// Maps the controller's event number to its slot and record type; a number with no case here ends
// in the sim_fault below.
void ble_deliver_event(uint16_t event, uint16_t status, const std::vector<uint8_t>& record) {
    const Callbacks& c = callbacks();
    using nwp::BleEvent;
    switch (static_cast<BleEvent>(event)) {
        case BleEvent::AdvReport:
            return call<rsi_ble_event_adv_report_t>(c.adv_report, status, record);
        case BleEvent::Connect:
            return call<rsi_ble_event_conn_status_t>(c.connect, status, record);
        case BleEvent::EnhanceConnect:
            // With only the plain connect callback set, the enhanced record is cut down to the
            // plain one's address type, address and status. A shorter record is copied up to its
            // size with the rest left zero, and a longer one past the struct is ignored. With both
            // slots null, the call below drops the event.
            if (c.enhance_connect == nullptr && c.connect != nullptr) {
                // Only the plain connection event is registered: it gets the connection.
                rsi_ble_event_enhance_conn_status_t enhanced{};
                std::memcpy(&enhanced, record.data(), record.size() < sizeof enhanced ? record.size() : sizeof enhanced);
                rsi_ble_event_conn_status_t plain{};
                plain.dev_addr_type = enhanced.dev_addr_type;
                std::memcpy(plain.dev_addr, enhanced.dev_addr, sizeof plain.dev_addr);
                plain.status = enhanced.status;
                c.connect(status, &plain);
                return;
            }
            return call<rsi_ble_event_enhance_conn_status_t>(c.enhance_connect, status, record);
        case BleEvent::Disconnect:
            return call<rsi_ble_event_disconnect_t>(c.disconnect, status, record);
        case BleEvent::PhyUpdate:
            return call<rsi_ble_event_phy_update_t>(c.phy_update, status, record);
        case BleEvent::DataLengthUpdate:
            return call<rsi_ble_event_data_length_update_t>(c.data_length_update, status, record);
        case BleEvent::ConnUpdateComplete:
            return call<rsi_ble_event_conn_update_t>(c.conn_update_complete, status, record);
        case BleEvent::RemoteConnParamsRequest:
            return call<rsi_ble_event_remote_conn_param_req_t>(c.remote_conn_params_request, status, record);
        case BleEvent::RemoteFeatures:
            return call<rsi_ble_event_remote_features_t>(c.remote_features, status, record);
        case BleEvent::MoreDataRequest:
            return call<rsi_ble_event_le_dev_buf_ind_t>(c.more_data_request, status, record);
        case BleEvent::Write:
            return call<rsi_ble_event_write_t>(c.write, status, record);
        case BleEvent::PrepareWrite:
            return call<rsi_ble_event_prepare_write_t>(c.prepare_write, status, record);
        case BleEvent::ExecuteWrite:
            return call<rsi_ble_execute_write_t>(c.execute_write, status, record);
        case BleEvent::Mtu:
            return call<rsi_ble_event_mtu_t>(c.mtu, status, record);
        case BleEvent::GattErrorResponse:
            return call<rsi_ble_event_error_resp_t>(c.gatt_error_response, status, record);
        case BleEvent::IndicationConfirm:
            return call<rsi_ble_set_att_resp_t>(c.indication_confirmation, status, record);
        // Requests and responses share one record type.
        case BleEvent::SmpRequest:
            return call<rsi_bt_event_smp_resp_t>(c.smp_request, status, record);
        case BleEvent::SmpResponse:
            return call<rsi_bt_event_smp_resp_t>(c.smp_response, status, record);
        case BleEvent::SmpPasskey:
            return call<rsi_bt_event_smp_passkey_t>(c.smp_passkey, status, record);
        case BleEvent::SmpFailed:
            return call<rsi_bt_event_smp_failed_t>(c.smp_failed, status, record);
        case BleEvent::EncryptStarted:
            return call<rsi_bt_event_encryption_enabled_t>(c.encrypt_started, status, record);
        case BleEvent::LtkRequest:
            return call<rsi_bt_event_le_ltk_request_t>(c.ltk_request, status, record);
        case BleEvent::SecurityKeys:
            return call<rsi_bt_event_le_security_keys_t>(c.security_keys, status, record);
        // Count has no callback and ends in the fault below, as any unknown number does.
        case BleEvent::Count:
            break;
    }
    cpu::sim_fault("BLE event %u unknown", static_cast<unsigned>(event));
}

// Lists the slots in the order of the registration arguments; a slot added to Callbacks needs its
// place in this list, and the list's length and kBleCallbackSlots must change together or the
// check below faults.
std::vector<const void*> ble_registered_callbacks() {
    const Callbacks& c = callbacks();
    std::vector<const void*> slots = {
        reinterpret_cast<const void*>(c.adv_report),
        reinterpret_cast<const void*>(c.connect),
        reinterpret_cast<const void*>(c.disconnect),
        reinterpret_cast<const void*>(c.le_ping_timeout),
        reinterpret_cast<const void*>(c.phy_update),
        reinterpret_cast<const void*>(c.data_length_update),
        reinterpret_cast<const void*>(c.enhance_connect),
        reinterpret_cast<const void*>(c.directed_adv_report),
        reinterpret_cast<const void*>(c.conn_update_complete),
        reinterpret_cast<const void*>(c.remote_conn_params_request),
        reinterpret_cast<const void*>(c.remote_features),
        reinterpret_cast<const void*>(c.more_data_request),
        reinterpret_cast<const void*>(c.char_services_response),
        reinterpret_cast<const void*>(c.att_desc_response),
        reinterpret_cast<const void*>(c.read_request),
        reinterpret_cast<const void*>(c.write),
        reinterpret_cast<const void*>(c.prepare_write),
        reinterpret_cast<const void*>(c.execute_write),
        reinterpret_cast<const void*>(c.mtu),
        reinterpret_cast<const void*>(c.gatt_error_response),
        reinterpret_cast<const void*>(c.indication_confirmation),
        reinterpret_cast<const void*>(c.smp_request),
        reinterpret_cast<const void*>(c.smp_response),
        reinterpret_cast<const void*>(c.smp_passkey),
        reinterpret_cast<const void*>(c.smp_failed),
        reinterpret_cast<const void*>(c.encrypt_started),
        reinterpret_cast<const void*>(c.passkey_display),
        reinterpret_cast<const void*>(c.sc_passkey),
        reinterpret_cast<const void*>(c.ltk_request),
        reinterpret_cast<const void*>(c.security_keys),
        reinterpret_cast<const void*>(c.client_smp_response),
        reinterpret_cast<const void*>(c.sc_method),
    };
    if (slots.size() != kBleCallbackSlots) cpu::sim_fault("BLE callback slots: %zu", slots.size());
    return slots;
}

// True as soon as any of the first 21 slots is set, so the 11 security slots never count; the 21
// depends on the slot order in ble_registered_callbacks.
bool ble_gap_gatt_callbacks_registered() {
    // The slots before the security ones.
    constexpr size_t kGapGattSlots = 21;
    const std::vector<const void*> slots = ble_registered_callbacks();
    for (size_t i = 0; i < kGapGattSlots; ++i) {
        if (slots[i] != nullptr) return true;
    }
    return false;
}

// Wraps the request in a shared const pointer inside a Ble command and waits on driver_request for
// the answer. The controller's response is moved into *response only when the caller asked for
// one, while the status is returned either way; callers such as rsi_ble_get_device_state read the
// response only on status 0.
int32_t ble_call(nwp::BleRequest request, nwp::BleResponse* response) {
    nwp::Request r;
    r.command = nwp::Command::Ble;
    r.ble = std::make_shared<const nwp::BleRequest>(std::move(request));
    nwp::Response answer = driver_request(r);
    if (response != nullptr) *response = std::move(answer.ble);
    return static_cast<int32_t>(answer.status);
}

}  // namespace sim::sdk

extern "C" {

// Each registration overwrites its whole group: a null argument clears that slot, and the other
// groups are left as they are.
void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t adv_report, rsi_ble_on_connect_t connect,
                                    rsi_ble_on_disconnect_t disconnect,
                                    rsi_ble_on_le_ping_payload_timeout_t le_ping_timeout,
                                    rsi_ble_on_phy_update_complete_t phy_update,
                                    rsi_ble_on_data_length_update_t data_length_update,
                                    rsi_ble_on_enhance_connect_t enhance_connect,
                                    rsi_ble_on_directed_adv_report_event_t directed_adv_report,
                                    rsi_ble_on_conn_update_complete_t conn_update_complete,
                                    rsi_ble_on_remote_conn_params_request_t remote_conn_params_request) {
    sim::sdk::Callbacks& c = sim::sdk::callbacks();
    c.adv_report = adv_report;
    c.connect = connect;
    c.disconnect = disconnect;
    c.le_ping_timeout = le_ping_timeout;
    c.phy_update = phy_update;
    c.data_length_update = data_length_update;
    c.enhance_connect = enhance_connect;
    c.directed_adv_report = directed_adv_report;
    c.conn_update_complete = conn_update_complete;
    c.remote_conn_params_request = remote_conn_params_request;
}

// Sets the two extended GAP slots that follow the ten GAP ones.
void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t remote_features,
                                             rsi_ble_on_le_more_data_req_t more_data_request) {
    sim::sdk::Callbacks& c = sim::sdk::callbacks();
    c.remote_features = remote_features;
    c.more_data_request = more_data_request;
}

// Sets the nine GATT slots, the last of the 21 that ble_gap_gatt_callbacks_registered looks at.
void rsi_ble_gatt_register_callbacks(rsi_ble_on_char_services_resp_t char_services_response,
                                     rsi_ble_on_att_desc_resp_t att_desc_response, rsi_ble_on_read_req_t read_request,
                                     rsi_ble_on_gatt_write_event_t write,
                                     rsi_ble_on_gatt_prepare_write_event_t prepare_write,
                                     rsi_ble_on_execute_write_event_t execute_write, rsi_ble_on_mtu_event_t mtu,
                                     rsi_ble_on_gatt_error_resp_t gatt_error_response,
                                     rsi_ble_on_event_indication_confirmation_t indication_confirmation) {
    sim::sdk::Callbacks& c = sim::sdk::callbacks();
    c.char_services_response = char_services_response;
    c.att_desc_response = att_desc_response;
    c.read_request = read_request;
    c.write = write;
    c.prepare_write = prepare_write;
    c.execute_write = execute_write;
    c.mtu = mtu;
    c.gatt_error_response = gatt_error_response;
    c.indication_confirmation = indication_confirmation;
}

// Sets the eleven security slots, which come after the 21 GAP and GATT ones.
void rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t smp_request, rsi_bt_on_smp_response_t smp_response,
                                    rsi_bt_on_smp_passkey_t smp_passkey, rsi_bt_on_smp_failed_t smp_failed,
                                    rsi_bt_on_encrypt_started_t encrypt_started,
                                    rsi_bt_on_smp_passkey_display_t passkey_display,
                                    rsi_bt_on_sc_passkey_t sc_passkey, rsi_bt_on_le_ltk_req_event_t ltk_request,
                                    rsi_bt_on_le_security_keys_t security_keys,
                                    rsi_bt_on_cli_smp_response_t client_smp_response,
                                    rsi_bt_on_sc_method_t sc_method) {
    sim::sdk::Callbacks& c = sim::sdk::callbacks();
    c.smp_request = smp_request;
    c.smp_response = smp_response;
    c.smp_passkey = smp_passkey;
    c.smp_failed = smp_failed;
    c.encrypt_started = encrypt_started;
    c.passkey_display = passkey_display;
    c.sc_passkey = sc_passkey;
    c.ltk_request = ltk_request;
    c.security_keys = security_keys;
    c.client_smp_response = client_smp_response;
    c.sc_method = sc_method;
}

}  // extern "C"
