// Pairing and the bond on the worker's side: the SDK's security callbacks, Just Works
// pairing, encryption with the stored key, the new bond saved once its keys are known,
// and forgetting the bond.
//
// A pairing's keys are gathered apart from the bond and become the bond only at the
// keys step, once privacy for the new phone is set up: a pairing that fails before
// then leaves the stored bond, and the bond in memory, as they were.
#include <string.h>

#include "ble/worker/ble_worker_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/wipe.h"

namespace {

// Pairing is answered as a device with no input and no output, which gives Just Works pairing even
// though protection against a man in the middle is asked for.
constexpr uint8_t kIoCapabilityNoInputNoOutput = 3;
constexpr uint8_t kMitmRequested = 1;

// Goes through uint32_t so a negative status prints as its 32-bit pattern under %lX: -1 prints as
// FFFFFFFF, not sign-extended into a wider long.
unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

void log_only(const char* text) { vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "%s", text); }

}  // namespace

extern "C" {

// The request is only logged; the pair reply is sent from ble_worker_handle_smp_response, once the
// response event has been handled.
void rsi_ble_on_smp_request(uint16_t status, const rsi_bt_event_smp_resp_t* event) {
    (void)status;
    (void)event;
    log_only("rsi_ble_on_smp_request");
}

void rsi_ble_on_smp_response(uint16_t status, const rsi_bt_event_smp_resp_t* event) {
    (void)status;
    // Like the other data-carrying callbacks here, this copies the event into the worker and
    // raises a flag; the worker thread then does the work in the matching ble_worker_handle_*
    // function.
    BleWorker* worker = ble_worker_get_instance();
    // Without a worker or an event, nothing is copied and no flag is raised, so the event is lost.
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->rsi_bt_event_smp_resp, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerSmpResponse);
}

void rsi_ble_on_smp_passkey(uint16_t status, const rsi_bt_event_smp_passkey_t* event) {
    (void)status;
    (void)event;
    log_only("rsi_ble_on_smp_passkey");
}

void rsi_ble_on_smp_failed(uint16_t status, const rsi_bt_event_smp_failed_t* event) {
    (void)event;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "rsi_ble_on_smp_failed status: %X",
                          static_cast<unsigned>(status));
    BleWorker* worker = ble_worker_get_instance();
    // Clearing this makes ble_worker_handle_security_keys refuse any keys that still arrive, so a
    // failed pairing never replaces the bond.
    if (worker != nullptr) worker->pairing_in_progress = false;
}

void rsi_ble_on_encrypt_started(uint16_t status, const rsi_bt_event_encryption_enabled_t* event) {
    BleWorker* worker = ble_worker_get_instance();
    if (worker == nullptr || event == nullptr) return;
    // The link's record joins the keys of a pairing under way; a failed encryption
    // brings no key.
    if (status == 0) {
        // Goes into pairing_data, not security_data: the stored bond keeps its key until the keys
        // step commits the new record.
        ble_worker_copy_event(&worker->pairing_data->ltk, event, sizeof(*event));
    }
    ble_worker_set_flags(BLEWorkerSmpEncryptStarted);
}

void rsi_ble_on_le_ltk_req_event(uint16_t status, const rsi_bt_event_le_ltk_request_t* event) {
    (void)status;
    BleWorker* worker = ble_worker_get_instance();
    if (worker == nullptr || event == nullptr) return;
    ble_worker_copy_event(&worker->ble_ltk_req, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerSmpLtkRequest);
}

void rsi_ble_on_le_security_keys(uint16_t status, const rsi_bt_event_le_security_keys_t* event) {
    (void)status;
    BleWorker* worker = ble_worker_get_instance();
    if (worker == nullptr || event == nullptr) return;
    // The whole keys event lands in the irk part of the pairing record, next to the ltk record
    // copied on encryption.
    ble_worker_copy_event(&worker->pairing_data->irk, event, sizeof(*event));
    ble_worker_set_flags(BLEWorkerSmpSecurityKeys);
}

void ble_on_cli_smp_response_event(uint16_t status, const rsi_bt_event_smp_resp_t* event) {
    (void)status;
    (void)event;
    log_only("ble_on_cli_smp_response_event");
}

void rsi_ble_on_sc_method(uint16_t status, const rsi_bt_event_sc_method_t* event) {
    (void)status;
    (void)event;
    log_only("rsi_ble_on_sc_method");
}

void ble_worker_handle_smp_response(BleWorker* worker) {
    vexo_check(worker != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "BLEWorkerSmpResponse");
    rsi_bt_event_smp_resp_t request;
    ble_worker_copy_event(&request, &worker->rsi_bt_event_smp_resp, sizeof(request));
    // The keys of this pairing are gathered afresh.
    BleSecurityData empty;
    // Zeroing the record before pairing_in_progress is set and before the reply goes out means
    // every key that arrives for this pairing lands in a clean record, with nothing left from an
    // earlier pairing that failed.
    memset(&empty, 0, sizeof(empty));
    ble_worker_copy_event(worker->pairing_data, &empty, sizeof(empty));
    worker->pairing_in_progress = true;
    const int32_t status =
        rsi_ble_smp_pair_response(request.dev_addr, kIoCapabilityNoInputNoOutput, kMitmRequested);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Passkey Status: %lX", status_arg(status));
    }
}

// The key was already stored by the callback, so the handler only logs.
void ble_worker_handle_encrypt_started(BleWorker* worker) {
    vexo_check(worker != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "BLEWorkerSmpEncryptStarted");
}

void ble_worker_handle_ltk_request(BleWorker* worker) {
    vexo_check(worker != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "BLEWorkerSmpLtkRequest");
    rsi_bt_event_le_ltk_request_t request;
    ble_worker_copy_event(&request, &worker->ble_ltk_req, sizeof(request));
    // Nonzero only after a bond was committed, at the keys step or wherever the stored bond is
    // loaded; without it the phone gets the reply with no key below.
    if (worker->pairing_info_available != 0) {
        const rsi_bt_event_encryption_enabled_t* ltk = ble_security_get_pairing_data(worker->security_data);
        const uint8_t reply_type =
            static_cast<uint8_t>(ltk->enabled | static_cast<uint8_t>(ltk->sc_enable << 7) | 1u);
        const int32_t status = rsi_ble_ltk_req_reply(request.dev_addr, reply_type, ltk->localltk);
        if (status != 0) {
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "ltk req reply cmd failed with reason = %lx",
                                  status_arg(status));
        }
        vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Paired device");
        // The link is reported and a connection adjustment is flagged whether or not the reply
        // command succeeded.
        ble_worker_report_connection(worker, worker->connected);
        ble_worker_set_flags(BLEWorkerAdjustConnectionRequest);
        return;
    }
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Not paired device");
    const uint8_t no_key[16] = {};
    // Reply type 0 with a zeroed key buffer is what the log calls the negative reply.
    const int32_t status = rsi_ble_ltk_req_reply(request.dev_addr, 0, no_key);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG,
                              "ltk negative req reply cmd failed with reason = %lx \n", status_arg(status));
    }
}

void ble_worker_handle_security_keys(BleWorker* worker) {
    vexo_check(worker != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "BLEWorkerSmpSecurityKeys");
    // Keys belong to a pairing this connection started; any others are not a bond.
    if (!worker->pairing_in_progress) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Security keys without a pairing, not stored");
        return;
    }
    BleSecurityData pairing;
    // A local copy is used, so pairing_data is never handed to the privacy setup directly.
    ble_worker_copy_event(&pairing, worker->pairing_data, sizeof(pairing));
    // If privacy cannot be set up for the new phone, nothing is committed: security_data and the
    // stored bond stay as they were.
    if (!ble_security_rpa_enable(&pairing)) {
        vexo_wipe(&pairing, sizeof(pairing));
        return;
    }
    // Only one bond: this pairing's record replaces the earlier one.
    ble_worker_copy_event(worker->security_data, &pairing, sizeof(pairing));
    // The local copy holds keys, so it is wiped as soon as security_data has them.
    vexo_wipe(&pairing, sizeof(pairing));
    worker->pairing_info_available = 1;
    worker->pairing_in_progress = false;
    // If saving fails, the bond in memory still serves this session, because
    // pairing_info_available is already 1, but it is not stored.
    if (ble_security_save_data(worker->security_data)) {
        ble_worker_report_connection(worker, worker->connected);
        vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Security keys saved");
    } else {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to save Security");
    }
}

bool ble_worker_pairing_exists(void) {
    BleWorker* worker = ble_worker_get_instance();
    return worker != nullptr && ble_security_pairing_present(worker->security_data);
}

bool ble_worker_forget_pairing(void) {
    BleWorker* worker = ble_worker_get_instance();
    if (worker == nullptr) return false;
    // Advertising is stopped around the change and started again afterwards with the same
    // settings.
    const bool advertising = worker->state == BleWorkerStateAdvertising;
    if (advertising) (void)ble_worker_stop_advertising();
    (void)ble_security_rpa_disable();
    const bool deleted = ble_security_delete_data(worker->security_data);
    // Cleared even when deletion fails, so later LTK requests get the reply with no key.
    worker->pairing_info_available = 0;
    if (advertising && !ble_worker_start_advertising(false, nullptr, worker->advertise)) {
        // A failed restart leaves the worker in the error state, while the return value still
        // reports only the deletion.
        worker->state = BleWorkerStateError;
    }
    if (deleted) vexo_log_print_format(VexoLogLevelInfo, BLE_SECURITY_TAG, "Security data removed");
    return deleted;
}

}  // extern "C"
