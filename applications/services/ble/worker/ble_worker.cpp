// The BLE worker: its creation and configuration, its thread "BleWorker" and the SDK's
// GAP and GATT event callbacks, which copy their record and set one flag each.
#include <string.h>

#include "ble/worker/ble_worker_i.h"
#include "ble_callbacks/ble_callbacks.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

// The only worker, published by ble_worker_init once every field is set; the SDK callbacks,
// ble_worker_set_flags and the getters read it and do nothing, or report Idle and not connected,
// while it is null.
BleWorker* worker_instance = nullptr;

// Data length octets and time that handle_adjust_connection asks for.
constexpr uint16_t kMaxDataLengthOctets = 251;
constexpr uint16_t kMaxDataLengthTimeUs = 17040;
// Passed as both the transmit and the receive PHY in rsi_ble_setphy.
constexpr uint8_t kPhy2M = 2;
// Size of the stack array in ble_worker_clear_client_configurations: at most this many service
// dictionary entries are fetched and reset per call.
constexpr size_t kMaxMappedHandles = 64;

// Goes through uint32_t so a negative SDK status prints as its 32-bit pattern for %08lx, e.g. -1
// as ffffffff, and is not sign-extended where unsigned long has 64 bits.
unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

BleWorker* worker_or_null() { return worker_instance; }


// ---- GAP callbacks

void ble_worker_on_adv_report_event(uint16_t status, const rsi_ble_event_adv_report_t* event) {
    (void)status;
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "ble_worker_on_adv_report_event");
}

// The text form is built outside the critical section; both copies are made inside one, so
// ble_worker_report_connection, which copies the text under the same lock, never sees a binary and
// a text address from different events.
void store_address(BleWorker* worker, const uint8_t* address) {
    uint8_t text[RSI_DEV_ADDR_STR_LEN] = {};
    (void)rsi_6byte_dev_address_to_ascii(text, address);
    VEXO_CRITICAL_ENTER();
    memcpy(worker->remote_dev_address, address, RSI_DEV_ADDR_LEN);
    memcpy(worker->str_remote_address, text, sizeof(text));
    VEXO_CRITICAL_EXIT();
}

// Only the peer's address is kept from this event; the Connected flag then makes the worker thread
// log it and set the connected state.
void ble_worker_on_enhance_conn_status_event(uint16_t status, const rsi_ble_event_enhance_conn_status_t* event) {
    (void)status;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    store_address(worker, event->dev_addr);
    ble_worker_set_flags(BLEWorkerEvtConnected);
}

// Records the leaving peer's address for the disconnection log before the thread releases the
// connection.
void ble_worker_on_disconnect_event(uint16_t reason, const rsi_ble_event_disconnect_t* event) {
    (void)reason;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    store_address(worker, event->dev_addr);
    ble_worker_set_flags(BLEWorkerEvtDisconnected);
}

// Like the other recording callbacks, copies the event into its worker field under the critical
// section and sets one flag; the thread copies it back out under the same lock. A second event of
// the same kind before the thread runs overwrites the first, and the flags merge, so only the
// latest is handled.
void ble_worker_phy_update_complete_event(uint16_t status, const rsi_ble_event_phy_update_t* event) {
    (void)status;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->app_phy_update_complete, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerEvtPhyUpdateComplete);
}

void ble_worker_on_conn_update_complete_event(uint16_t status, const rsi_ble_event_conn_update_t* event) {
    (void)status;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->event_conn_update_complete, event, sizeof(*event));
    store_address(worker, event->dev_addr);
    ble_worker_set_flags(BLEWorkerEvtConnUpdate);
}

// This event is what moves the connection set-up on to handle_phy_step, after a data length change
// asked for by handle_adjust_connection.
void ble_worker_data_length_change_event(uint16_t status, const rsi_ble_event_data_length_update_t* event) {
    (void)status;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->data_length_update, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerEvtDataLengthChange);
}

void ble_worker_simple_peripheral_on_remote_features_event(uint16_t status,
                                                           const rsi_ble_event_remote_features_t* event) {
    (void)status;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->remote_dev_feature, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerEvtReceiveRemoteFeatures);
}

// Nothing is copied; only the flag is raised, which ble_worker_set_flags drops while no worker
// thread runs.
void ble_worker_more_data_req_event(uint16_t status, const rsi_ble_event_le_dev_buf_ind_t* event) {
    (void)status;
    (void)event;
    ble_worker_set_flags(BLEWorkerEvtMoreDataReq);
}

void ble_worker_on_directed_adv_report_event(uint16_t status, const rsi_ble_event_directedadv_report_t* event) {
    (void)status;
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "rsi_ble_on_directed_adv_report_event");
}

void ble_worker_on_remote_conn_params_request(uint16_t status, const rsi_ble_event_remote_conn_param_req_t* event) {
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "rsi_ble_on_remote_conn_params_request: %04X",
                          static_cast<unsigned>(status));
}

// ---- GATT callbacks

void ble_worker_on_char_services_resp(uint16_t status, const rsi_ble_resp_char_services_t* event) {
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "rsi_ble_on_char_services_resp status: %04X",
                          static_cast<unsigned>(status));
}

void ble_worker_on_att_desc_resp(uint16_t status, const rsi_ble_resp_att_descs_t* event) {
    (void)status;
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "rsi_ble_on_att_desc_resp_t");
}

void ble_worker_on_gatt_write_event(uint16_t status, const rsi_ble_event_write_t* event) {
    (void)status;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->app_ble_write_event, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerEvtWrite);
}

void ble_worker_on_prepare_write_event(uint16_t status, const rsi_ble_event_prepare_write_t* event) {
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Prep: %04X", static_cast<unsigned>(status));
}

void ble_worker_on_execute_write_event(uint16_t status, const rsi_ble_execute_write_t* event) {
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Exec: %04X", static_cast<unsigned>(status));
}

void ble_worker_on_mtu_event(uint16_t status, const rsi_ble_event_mtu_t* event) {
    (void)status;
    BleWorker* worker = worker_or_null();
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->app_ble_mtu_event, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerEvtMtu);
}

// Error and handle arrive as two-byte little-endian arrays: {0x0A, 0x01} is printed as 010A.
// Unlike the recording callbacks, this one needs no worker.
void ble_worker_on_gatt_error_resp(uint16_t status, const rsi_ble_event_error_resp_t* event) {
    if (event == nullptr) return;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Status: %04X, err: %04X, handle: %04X",
                          static_cast<unsigned>(status),
                          static_cast<unsigned>(event->error[0] | (event->error[1] << 8)),
                          static_cast<unsigned>(event->handle[0] | (event->handle[1] << 8)));
}

// A non-zero status is only logged; the confirmation is handed to the worker here, in the
// callback, so the thread has nothing to do for this flag.
void ble_worker_on_indicate_confirmation_event(uint16_t status, const rsi_ble_set_att_resp_t* event) {
    (void)event;
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Indicate_CB: %d", static_cast<int>(status));
    }
    BleWorker* worker = worker_or_null();
    if (worker != nullptr) ble_worker_indication_confirmed(worker);
    ble_worker_set_flags(BLEWorkerEvtIndicateConfirm);
}

// Fires once, BLE_WORKER_PHY_RETRY_MS after a busy controller refused the PHY change, and raises
// the same flag that led to handle_phy_step so the thread tries again.
void retry_phy_timer_callback(void* context) {
    (void)context;
    ble_worker_set_flags(BLEWorkerEvtDataLengthChange);
}

// The canary's context is read as a BleWorkerFirstPacket and its fields go to the payload log.
void ble_canary_first_pack_callback(void* context) {
    const BleWorkerFirstPacket* packet = static_cast<const BleWorkerFirstPacket*>(context);
    ble_worker_util_log_payload(packet->handle, packet->chunk, packet->data, packet->total);
}

// ---- Flag handlers

void handle_connected(BleWorker* worker) {
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Connected, str_remote_address : %s",
                          reinterpret_cast<const char*>(worker->str_remote_address));
    // State and connected are set here in the thread, not in the callback, so
    // ble_worker_is_connected turns true only once this flag is handled.
    worker->state = BleWorkerStateConnected;
    worker->connected = true;
    ble_debug_canary_reset(worker->first_tx_pack_canary);
    ble_debug_canary_reset(worker->first_tx_method_canary);
    ble_debug_canary_reset(worker->indicate_error_canary);
}

// The exchange of the phone's write still in flight ends with the phone, so that its
// characteristic takes the next write.
void abandon_pending_write(BleWorker* worker) {
    BleServiceEntry entry;
    // No entry for the pending handle, or a service that cannot be locked, leaves nothing
    // abandoned; the service is unlocked only after a successful lock.
    if (!ble_service_entry_dict_get(&worker->service_dict, worker->rx_pending_handle, &entry)) return;
    if (!ble_service_lock(entry.service)) return;
    BleCharacteristicObject* characteristic = ble_service_get_characteristic(entry.service, entry.char_index);
    if (characteristic != nullptr) ble_characteristic_abandon_local(characteristic);
    ble_service_unlock(entry.service);
}

// What a phone's leaving undoes: its pending write and indication, its subscriptions,
// its address.
void release_connection(BleWorker* worker) {
    worker->connected = false;
    // A non-zero rx_pending_handle means a write's confirmation was never sent: its exchange is
    // abandoned and receive_sem released before the handle is cleared. Clearing both handles makes
    // a repeated call skip these branches.
    if (worker->rx_pending_handle != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Rx confirm not sent!");
        abandon_pending_write(worker);
        (void)vexo_semaphore_release(worker->receive_sem);
        worker->rx_pending_handle = 0;
    }
    if (worker->tx_pending_handle != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "No Tx confirm!");
        // Already given when the confirmation came: no failure.
        (void)vexo_semaphore_release(worker->indication_sem);
        worker->tx_pending_handle = 0;
    }
    // Every mapped characteristic's CCCD goes back to 0, so a phone's subscriptions do not carry
    // over to the next phone.
    ble_worker_clear_client_configurations(worker);
    VEXO_CRITICAL_ENTER();
    // Only the text address is cleared, under the same lock its readers use; remote_dev_address
    // keeps the old peer's bytes.
    memset(worker->str_remote_address, 0, sizeof(worker->str_remote_address));
    VEXO_CRITICAL_EXIT();
    worker->pairing_in_progress = false;
    worker->device_found = false;
    worker->conn_params_updated = false;
}

void handle_disconnected(BleWorker* worker) {
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Disconnected, str_remote_address : %s",
                          reinterpret_cast<const char*>(worker->str_remote_address));
    release_connection(worker);
    // Advertising restarts at once, in bonded mode when pairing_info_available is set, with the
    // bond's RPA data; a failed start leaves the Error state, in which ble_worker_start refuses to
    // advertise again. The disconnection is reported either way.
    const bool paired = worker->pairing_info_available != 0;
    const bool started = ble_worker_start_advertising(paired, ble_security_get_rpa_data(worker->security_data),
                                                      worker->advertise);
    worker->state = started ? BleWorkerStateAdvertising : BleWorkerStateError;
    ble_worker_report_connection(worker, false);
}

void handle_remote_features(BleWorker* worker) {
    rsi_ble_event_remote_features_t features;
    ble_worker_copy_event(&features, &worker->remote_dev_feature, sizeof(features));
    // Only logs the first two bytes of the mask, low byte first; the record itself stays in the
    // worker for feature_supported.
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Feature received is 0x%04X",
                          static_cast<unsigned>(features.remote_features[0] | (features.remote_features[1] << 8)));
}

// bit picks a byte and a bit in the little-endian feature mask: bit 8 tests byte 1 with mask 0x01,
// bit 5 tests byte 0 with mask 0x20. The record is copied out under the lock first.
bool feature_supported(BleWorker* worker, unsigned bit) {
    rsi_ble_event_remote_features_t features;
    ble_worker_copy_event(&features, &worker->remote_dev_feature, sizeof(features));
    return (features.remote_features[bit / 8] & (1u << (bit % 8))) != 0;
}

// Last step of the set-up chain: if feature bit 8 is clear nothing is tried; a busy controller
// starts the one-shot retry timer, and any other error is only logged, with no retry. The logged
// lengths are the last data length event's, not a result of this call.
void handle_phy_step(BleWorker* worker) {
    if (!feature_supported(worker, 8)) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "[BLEWorkerEvtDataLengthChange] 2M Phy not supported");
        return;
    }
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "[BLEWorkerEvtDataLengthChange] rsi_ble_setphy");
    const int32_t status = rsi_ble_setphy(worker->remote_dev_address, kPhy2M, kPhy2M, 0);
    if (status == 0) {
        rsi_ble_event_data_length_update_t length;
        ble_worker_copy_event(&length, &worker->data_length_update, sizeof(length));
        vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG,
                              "PHY set done max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
                              static_cast<int>(length.MaxTxOctets), static_cast<int>(length.MaxTxTime),
                              static_cast<int>(length.MaxRxOctets), static_cast<int>(length.MaxRxTime));
    } else if (status == RSI_ERROR_BLE_CONTROLLER_BUSY) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Retry setphy");
        vexo_check(vexo_timer_start(worker->retry_phy_timer, BLE_WORKER_PHY_RETRY_MS) == VexoStatusOk);
    } else {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to set phy, error code : 0x%08lx",
                              status_arg(status));
    }
}

// First step of the set-up chain: with feature bit 5 the data length is set and the controller's
// data length event later raises the flag for handle_phy_step; without it the PHY step is raised
// at once. A failed set_data_len is only logged, and then no PHY step follows.
void handle_adjust_connection(BleWorker* worker) {
    if (!feature_supported(worker, 5)) {
        ble_worker_set_flags(BLEWorkerEvtDataLengthChange);
        return;
    }
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "[BLEWorkerReconfigure] rsi_ble_set_data_len");
    const int32_t status = rsi_ble_set_data_len(worker->remote_dev_address, kMaxDataLengthOctets, kMaxDataLengthTimeUs);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to set data length, error code : 0x%08lx",
                              status_arg(status));
    } else {
        vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "LEN set done");
    }
}

void handle_phy_update(BleWorker* worker) {
    rsi_ble_event_phy_update_t phy;
    ble_worker_copy_event(&phy, &worker->app_phy_update_complete, sizeof(phy));
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x",
                          static_cast<unsigned>(phy.TxPhy), static_cast<unsigned>(phy.RxPhy));
}

void handle_conn_update(BleWorker* worker) {
    rsi_ble_event_conn_update_t update;
    ble_worker_copy_event(&update, &worker->event_conn_update_complete, sizeof(update));
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG,
                          "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
                          "Supervision Timeout = %d",
                          static_cast<int>(update.conn_interval), static_cast<int>(update.conn_latency),
                          static_cast<int>(update.timeout));
}

void handle_mtu(BleWorker* worker) {
    rsi_ble_event_mtu_t mtu;
    ble_worker_copy_event(&mtu, &worker->app_ble_mtu_event, sizeof(mtu));
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "MTU size received from remote device(%s) is %u",
                          reinterpret_cast<const char*>(worker->str_remote_address),
                          static_cast<unsigned>(mtu.mtu_size));
    // The smallest ATT MTU is 23: a smaller one from a phone is taken as 23.
    const uint16_t att_mtu = mtu.mtu_size < BLE_WORKER_MIN_ATT_MTU ? BLE_WORKER_MIN_ATT_MTU : mtu.mtu_size;
    // ATT takes 3 bytes of each packet: an MTU of 247 gives 244 bytes, and an MTU of 10 is taken
    // as 23 and gives 20.
    worker->max_payload_size = static_cast<uint16_t>(att_mtu - 3);
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Max payload size: %u",
                          static_cast<unsigned>(worker->max_payload_size));
    // A failure here is only logged; max_payload_size has already been updated.
    const int32_t status = rsi_ble_set_wo_resp_notify_buf_info(worker->remote_dev_address, 1, 1);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG,
                              "Failed to set the buffer configuration mode, error: 0x%08lx", status_arg(status));
    } else {
        vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG,
                              "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
                              1, 1);
    }
}

void handle_write_event(BleWorker* worker) {
    rsi_ble_event_write_t write;
    ble_worker_copy_event(&write, &worker->app_ble_write_event, sizeof(write));
    // Only write requests reach ble_worker_handle_write; notifications, indications and write
    // commands are logged and dropped, and other types are ignored.
    switch (write.pkt_type) {
        case RSI_BLE_WRITE_REQUEST_EVENT:
            ble_worker_handle_write(worker, &write);
            break;
        case RSI_BLE_NOTIFICATION_EVENT:
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Notification event");
            break;
        case RSI_BLE_INDICATION_EVENT:
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Indication event");
            break;
        case RSI_BLE_WRITE_CMD_EVENT:
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "CMD event");
            break;
        default:
            break;
    }
}

void handle_exit(BleWorker* worker) {
    const bool was_connected = worker->connected;
    // Idle on a successful stop lets a later ble_worker_start advertise again, since it refuses
    // any other state; Error blocks it.
    const bool stopped = ble_worker_stop_advertising();
    worker->state = stopped ? BleWorkerStateIdle : BleWorkerStateError;
    // The disconnection event comes after the thread has ended: its clean-up is done
    // here, without a report.
    if (was_connected) release_connection(worker);
}

// The worker's GAP, extended GAP, GATT and security callbacks, in the registrations'
// order of roles.
const BleCallbacks kWorkerCallbacks = {
    .adv_report = ble_worker_on_adv_report_event,
    .connect = nullptr,
    .disconnect = ble_worker_on_disconnect_event,
    .le_ping_timeout = nullptr,
    .phy_update = ble_worker_phy_update_complete_event,
    .data_length_update = ble_worker_data_length_change_event,
    .enhance_connect = ble_worker_on_enhance_conn_status_event,
    .directed_adv_report = ble_worker_on_directed_adv_report_event,
    .conn_update_complete = ble_worker_on_conn_update_complete_event,
    .remote_conn_params_request = ble_worker_on_remote_conn_params_request,
    .remote_features = ble_worker_simple_peripheral_on_remote_features_event,
    .more_data_request = ble_worker_more_data_req_event,
    .char_services_response = ble_worker_on_char_services_resp,
    .att_desc_response = ble_worker_on_att_desc_resp,
    .read_request = nullptr,
    .write = ble_worker_on_gatt_write_event,
    .prepare_write = ble_worker_on_prepare_write_event,
    .execute_write = ble_worker_on_execute_write_event,
    .mtu = ble_worker_on_mtu_event,
    .gatt_error_response = ble_worker_on_gatt_error_resp,
    .indication_confirmation = ble_worker_on_indicate_confirmation_event,
    .smp_request = rsi_ble_on_smp_request,
    .smp_response = rsi_ble_on_smp_response,
    .smp_passkey = rsi_ble_on_smp_passkey,
    .smp_failed = rsi_ble_on_smp_failed,
    .encrypt_started = rsi_ble_on_encrypt_started,
    .passkey_display = nullptr,
    .sc_passkey = nullptr,
    .ltk_request = rsi_ble_on_le_ltk_req_event,
    .security_keys = rsi_ble_on_le_security_keys,
    .client_smp_response = ble_on_cli_smp_response_event,
    .sc_method = rsi_ble_on_sc_method,
};

}  // namespace

extern "C" {

BleWorker* ble_worker_get_instance(void) { return worker_instance; }

bool ble_worker_exists(void) { return worker_instance != nullptr; }

// Callbacks write and the thread reads the shared event records through this one helper, so each
// copy runs inside a critical section and a record is never read half-written.
void ble_worker_copy_event(void* destination, const void* source, size_t size) {
    VEXO_CRITICAL_ENTER();
    memcpy(destination, source, size);
    VEXO_CRITICAL_EXIT();
}

void ble_worker_set_flags(uint32_t flags) {
    BleWorker* worker = worker_instance;
    if (worker == nullptr) return;
    // Events that come while the thread does not run are not handled.
    const VexoThreadState state = vexo_thread_get_state(worker->thread);
    // Thread flags stay set until the thread waits on them, so flags raised while it is busy are
    // handled in its next step, merged with others.
    if (state != VexoThreadStateRunning && state != VexoThreadStateStarting) return;
    (void)vexo_thread_flags_set(vexo_thread_get_id(worker->thread), flags);
}

// On a disconnection the callback gets an all-zero address; on a connection it gets a copy of the
// text address taken under the lock. The callback is called unconditionally, so it must be set, as
// ble_worker_init checks.
void ble_worker_report_connection(BleWorker* worker, bool connected) {
    vexo_check(worker != nullptr);
    uint8_t address[RSI_DEV_ADDR_STR_LEN] = {};
    if (connected) ble_worker_copy_event(address, worker->str_remote_address, sizeof(address));
    worker->on_connection_changed_cb(worker->on_connection_changed_ctx, connected, address);
}

// Services that cannot be locked are skipped, leaving their CCCDs as they were; a missing
// characteristic is skipped too.
void ble_worker_clear_client_configurations(BleWorker* worker) {
    BleServiceEntry entries[kMaxMappedHandles];
    const size_t count = ble_service_entry_dict_entries(&worker->service_dict, entries, kMaxMappedHandles);
    for (size_t i = 0; i < count; ++i) {
        BleServiceObject* service = entries[i].service;
        if (!ble_service_lock(service)) continue;
        BleCharacteristicObject* characteristic = ble_service_get_characteristic(service, entries[i].char_index);
        if (characteristic != nullptr) ble_characteristic_set_cccd_value(characteristic, 0);
        ble_service_unlock(service);
    }
}

bool ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx) {
    vexo_check(connect_callback != nullptr && ctx != nullptr);
    // A second init returns true without touching the existing worker or taking the new callback
    // and context.
    if (worker_instance != nullptr) return true;

    // The bond first: loading it waits for the flash object store, which exists once the
    // network processor's boot has been tried, so an Init that comes while it boots waits
    // for the boot.
    BleSecurityData* security = ble_security_alloc();
    // The result becomes pairing_info_available below and so picks bonded advertising in
    // ble_worker_start.
    const bool bonded = ble_security_init(security);

    // Without the controller's address the radio side cannot be configured: no worker.
    uint8_t local_address[RSI_DEV_ADDR_LEN] = {};
    const int32_t address_status = rsi_bt_get_local_device_address(local_address);
    if (address_status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Get local device address failed = 0x%08lx",
                              status_arg(address_status));
        // The bond record is the only thing allocated so far, so it is the only thing freed.
        ble_security_free(security);
        return false;
    }

    BleWorker* worker = vexo_alloc<BleWorker>();
    worker->state = BleWorkerStateIdle;
    // The thread is allocated but not started; ble_worker_start starts it once advertising runs.
    worker->thread = vexo_thread_alloc_ex("BleWorker", BLE_WORKER_STACK_SIZE, ble_worker_thread_callback, worker);
    worker->first_tx_pack_canary = ble_debug_canary_alloc(BleCanaryTypeHitOnce);
    ble_debug_canary_set_hit_callback(worker->first_tx_pack_canary, ble_canary_first_pack_callback);
    worker->first_tx_method_canary = ble_debug_canary_alloc(BleCanaryTypeHitOnce);
    worker->indicate_error_canary = ble_debug_canary_alloc(BleCanaryTypeHitOnce);
    worker->on_connection_changed_cb = connect_callback;
    worker->on_connection_changed_ctx = ctx;
    worker->indication_sem = vexo_semaphore_alloc(1, 0);
    worker->receive_sem = vexo_semaphore_alloc(1, 1);
    worker->max_payload_size = BLE_WORKER_DEFAULT_PAYLOAD_SIZE;
    worker->security_data = security;
    worker->pairing_data = ble_security_alloc();
    worker->advertise = ble_advertise_alloc();
    ble_advertise_set_name(worker->advertise, BLE_WORKER_DEFAULT_NAME);
    ble_service_entry_dict_init(&worker->service_dict);
    // One-shot timer for handle_phy_step's retry on a busy controller.
    worker->retry_phy_timer = vexo_timer_alloc(retry_phy_timer_callback, VexoTimerTypeOnce, worker);
    worker->pairing_info_available = bonded ? 1 : 0;
    // Set before the callbacks are registered, so each SDK callback from then on finds a complete
    // worker.
    worker_instance = worker;

    uint8_t address_text[RSI_DEV_ADDR_STR_LEN] = {};
    (void)rsi_6byte_dev_address_to_ascii(address_text, local_address);
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Local device address %s",
                          reinterpret_cast<const char*>(address_text));

    // From here, SDK events reach the callbacks above; while the thread is not running,
    // ble_worker_set_flags drops the flags they raise, though the records are still copied.
    ble_callbacks_register(&kWorkerCallbacks);

    const int32_t name_status = rsi_bt_set_local_name(BLE_WORKER_DEFAULT_NAME);
    if (name_status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG,
                              "Failed to set default local name, error code : 0x%08lx", status_arg(name_status));
    }
    ble_advertise_print_data(worker->advertise);

    // The controller's own address is set as the random address; this failure and the name failure
    // above are only logged, and init still returns true.
    const int32_t random_status = rsi_ble_set_random_address_with_value(local_address);
    if (random_status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to set address: %08lX",
                              status_arg(random_status));
    }
    ble_worker_set_appearance();
    return true;
}

void ble_worker_start(void) {
    BleWorker* worker = worker_instance;
    if (worker == nullptr) return;
    // Any state but Idle returns here, so a second call while advertising or connected does
    // nothing, and neither does one after an Error.
    if (worker->state != BleWorkerStateIdle) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "BLE not in Idle state, skip advertise start");
        return;
    }
    const bool paired = worker->pairing_info_available != 0;
    // Nothing advertises after a failed start, so no phone can come: the worker stays
    // Idle, without its thread, and the next Enable tries again.
    if (!ble_worker_start_advertising(paired, ble_security_get_rpa_data(worker->security_data),
                                      worker->advertise)) {
        return;
    }
    worker->state = BleWorkerStateAdvertising;
    vexo_thread_start(worker->thread);
}

void ble_worker_stop(void) {
    BleWorker* worker = worker_instance;
    // Nothing to do when no worker exists or its thread is stopped; otherwise the Exit flag makes
    // the thread stop advertising and return, and the join waits for that.
    if (worker == nullptr || vexo_thread_get_state(worker->thread) == VexoThreadStateStopped) return;
    ble_worker_set_flags(BLEWorkerEvtExit);
    (void)vexo_thread_join(worker->thread);
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "BLE Stopped");
}

bool ble_worker_is_connected(void) { return worker_instance != nullptr && worker_instance->connected; }

BleWorkerState ble_worker_get_state(void) {
    return worker_instance != nullptr ? worker_instance->state : BleWorkerStateIdle;
}

// Flags are handled in a fixed order: a write before Connected, Connected before Disconnected, so
// both in one batch end in the disconnected state. Exit is handled after the connection flags of
// its batch and returns before the SMP flags, which are then dropped.
void ble_worker_thread_step(BleWorker* worker, uint32_t flags, bool* exit) {
    vexo_check(worker != nullptr && exit != nullptr);
    *exit = false;
    // BLEWorkerEvtIndicateConfirm: the confirmation was handed over when it came.
    if (flags & BLEWorkerEvtWrite) handle_write_event(worker);
    if (flags & BLEWorkerEvtConnected) handle_connected(worker);
    if (flags & BLEWorkerEvtDisconnected) handle_disconnected(worker);
    if (flags & BLEWorkerEvtReceiveRemoteFeatures) handle_remote_features(worker);
    if (flags & BLEWorkerEvtDataLengthChange) handle_phy_step(worker);
    if (flags & BLEWorkerAdjustConnectionRequest) handle_adjust_connection(worker);
    if (flags & BLEWorkerEvtPhyUpdateComplete) handle_phy_update(worker);
    if (flags & BLEWorkerEvtConnUpdate) handle_conn_update(worker);
    if (flags & BLEWorkerEvtMtu) handle_mtu(worker);
    if (flags & BLEWorkerEvtExit) {
        handle_exit(worker);
        *exit = true;
        return;
    }
    if (flags & BLEWorkerSmpResponse) ble_worker_handle_smp_response(worker);
    if (flags & BLEWorkerSmpEncryptStarted) ble_worker_handle_encrypt_started(worker);
    if (flags & BLEWorkerSmpLtkRequest) ble_worker_handle_ltk_request(worker);
    if (flags & BLEWorkerSmpSecurityKeys) ble_worker_handle_security_keys(worker);
}

int32_t ble_worker_thread_callback(void* context) {
    BleWorker* worker = static_cast<BleWorker*>(context);
    vexo_check(worker != nullptr);
    vexo_log_print_format(VexoLogLevelDebug, BLE_WORKER_TAG, "Worker Thread Start");
    for (;;) {
        // Waits forever for any worker flag; a result with the error bit set is not a set of flags
        // and is skipped. Returning 0 on Exit ends the thread, which ble_worker_stop joins.
        const uint32_t flags = vexo_thread_flags_wait(BLEWorkerEvtAll, VexoFlagWaitAny, VexoWaitForever);
        if ((flags & VexoFlagError) != 0) continue;
        bool exit = false;
        ble_worker_thread_step(worker, flags, &exit);
        if (exit) return 0;
    }
}

}  // extern "C"
