// Values between phones and the mirror: a phone's write request, forwarded to the main
// processor and answered once it accepted the value, and the values the main processor
// pushes, indicated, notified or set on the attribute.
#include <string.h>

#include "ble/worker/ble_worker_i.h"
#include "ble_callbacks/ble_callbacks.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"

namespace {

// Moves values between phones and the mirrored characteristics. ble_worker_handle_write looks up
// the written handle, takes receive_sem, stores the bytes and queues the service. The write stays
// unanswered, holding receive_sem and rx_pending_handle, until ble_worker_receive_confirm answers
// it, so only one write is in flight at a time. ble_worker_send splits a pushed value into chunks.
// Indicated chunks wait on indication_sem, which ble_worker_indication_confirmed releases only
// while tx_pending_handle is nonzero.
constexpr uint8_t kWriteResponse = 0;

unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

void answer_write(BleWorker* worker) {
    // This always reports success to the phone; the logged status is only that of sending the
    // response.
    const int32_t status = rsi_ble_gatt_write_response(worker->remote_dev_address, kWriteResponse);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Write response failed: %08lX", status_arg(status));
    }
}

void give_receive(BleWorker* worker) { (void)vexo_semaphore_release(worker->receive_sem); }


// Takes back a confirmation token left by a confirmation that came when nobody waited
// for it any more, so that it never stands for the next chunk's.
void drain_confirmation(BleWorker* worker) { (void)vexo_semaphore_acquire(worker->indication_sem, 0); }

// The chunk's wait is over: a confirmation that comes from now on is nobody's.
void end_indication(BleWorker* worker) {
    VEXO_CRITICAL_ENTER();
    // The handle is cleared before draining. A confirmation arriving after this sees no pending
    // chunk and releases nothing, while one that arrived earlier left a token that the drain then
    // takes.
    worker->tx_pending_handle = 0;
    VEXO_CRITICAL_EXIT();
    drain_confirmation(worker);
}

bool indicate_chunk(BleWorker* worker, uint16_t handle, uint16_t size, const uint8_t* data) {
    (void)ble_debug_canary_test_log(worker->first_tx_method_canary, BLE_WORKER_TAG, "INDICATE: %04X",
                                    static_cast<unsigned>(handle));
    // Draining before tx_pending_handle is set means only this chunk's confirmation can release
    // the semaphore. Setting the handle before the SDK call catches a confirmation that comes back
    // at once.
    drain_confirmation(worker);
    VEXO_CRITICAL_ENTER();
    worker->tx_pending_handle = handle;
    VEXO_CRITICAL_EXIT();
    int32_t status = 0;
    // Only the in-progress status is retried, with a 100 ms pause after each try, for at most four
    // attempts. Any other status ends the loop at once.
    for (uint32_t attempt = 0; attempt < BLE_WORKER_INDICATE_TRIES; ++attempt) {
        status = rsi_ble_indicate_value(worker->remote_dev_address, handle, size, data);
        if (status != RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS) break;
        vexo_delay_ms(BLE_WORKER_INDICATE_RETRY_PAUSE_MS);
        (void)ble_debug_canary_test_log(worker->indicate_error_canary, BLE_WORKER_TAG, "Indicate retry: %04X",
                                        static_cast<unsigned>(handle));
    }
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Indication failed: %08lX", status_arg(status));
        end_indication(worker);
        return false;
    }
    const bool confirmed =
        vexo_semaphore_acquire(worker->indication_sem, BLE_WORKER_INDICATION_TIMEOUT_MS) == VexoStatusOk;
    end_indication(worker);
    if (!confirmed) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Indicate timeout expired");
        return false;
    }
    // Given by the phone's leaving ("No Tx confirm!"), not by its confirmation.
    return worker->connected;
}

bool set_value(BleWorker* worker, uint16_t handle, uint16_t size, const uint8_t* data) {
    (void)ble_debug_canary_test_log(worker->first_tx_method_canary, BLE_WORKER_TAG, "SET_VALUE: %04X",
                                    static_cast<unsigned>(handle));
    const int32_t status = rsi_ble_set_local_att_value(handle, size, data);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Send fail %08lX", status_arg(status));
        return false;
    }
    return true;
}

bool send_chunk(BleWorker* worker, uint16_t handle, uint16_t size, const uint8_t* data, uint16_t cccd_value) {
    // Notify-only subscribers and a disconnected link take the set_value path, where each chunk
    // overwrites the attribute's local value.
    if (worker->connected && (cccd_value & BLE_CCCD_INDICATE) != 0) return indicate_chunk(worker, handle, size, data);
    return set_value(worker, handle, size, data);
}

}  // namespace

extern "C" {

void ble_worker_handle_write(BleWorker* worker, const rsi_ble_event_write_t* write) {
    vexo_check(worker != nullptr && write != nullptr);
    const uint16_t handle = static_cast<uint16_t>(write->handle[0] | (write->handle[1] << 8));
    BleServiceEntry entry;
    // An unknown handle is answered at once, without taking receive_sem.
    if (!ble_service_entry_dict_get(&worker->service_dict, handle, &entry)) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Not found: %04X", static_cast<unsigned>(handle));
        answer_write(worker);
        return;
    }
    // If the previous write is still unanswered after the timeout, this write is dropped and never
    // answered.
    if (vexo_semaphore_acquire(worker->receive_sem, BLE_WORKER_RECEIVE_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "receive_sem timeout!");
        return;
    }
    BleServiceObject* service = entry.service;
    // receive_sem is given back on every path that does not leave the write pending, so a failure
    // here does not block later writes.
    if (!ble_service_lock(service)) {
        give_receive(worker);
        return;
    }
    BleCharacteristicObject* characteristic = ble_service_get_characteristic(service, entry.char_index);
    vexo_check(characteristic != nullptr);
    // The record holds at most RSI_BLE_MAX_ATT_VALUE value bytes, whatever its length says.
    const size_t length = write->length;
    if (ble_characteristic_is_cccd_handle(characteristic, handle)) {
        // Only the first byte is stored, and an empty write leaves the configuration unchanged.
        if (length >= 1) ble_characteristic_set_cccd_value(characteristic, write->att_value[0]);
        answer_write(worker);
        if (handle == BLE_WORKER_SUBSCRIBED_HANDLE) {
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Subscribed!");
        }
        give_receive(worker);
    } else if (length == 0 || length > RSI_BLE_MAX_ATT_VALUE ||
               length > ble_characteristic_get_max_data_size(characteristic)) {
        // Empty, oversized and too-large-for-the-characteristic writes are answered as accepted,
        // even though their bytes are dropped.
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Write of %u bytes to %04X not forwarded",
                              static_cast<unsigned>(length), static_cast<unsigned>(handle));
        answer_write(worker);
        give_receive(worker);
    } else if (!ble_characteristic_set_data(characteristic, write->att_value, length)) {
        // Not stored: neither forwarded nor answered as stored.
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Write to %04X not stored, left unanswered",
                              static_cast<unsigned>(handle));
        give_receive(worker);
    } else {
        // receive_sem stays taken until ble_worker_receive_confirm answers this handle and clears
        // the mark.
        worker->rx_pending_handle = handle;
        ble_service_enqueue_run(service);
        if (handle == BLE_WORKER_SESSION_HANDLE) {
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Session modified!");
        }
    }
    ble_service_unlock(service);
}

void ble_worker_indication_confirmed(BleWorker* worker) {
    vexo_check(worker != nullptr);
    VEXO_CRITICAL_ENTER();
    // This is read inside a critical section to pair with the updates in indicate_chunk and
    // end_indication.
    const bool awaited = worker->tx_pending_handle != 0;
    VEXO_CRITICAL_EXIT();
    // One slot: a second confirmation for the same chunk changes nothing.
    if (awaited) (void)vexo_semaphore_release(worker->indication_sem);
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    BleWorker* worker = ble_worker_get_instance();
    if (worker == nullptr || ble_callbacks_taken_over()) return;
    // Handle 0 never matches, because rx_pending_handle is 0 when no write waits. A mismatch
    // answers nothing and releases nothing.
    if (handle == 0 || worker->rx_pending_handle != handle) {
        // The phone left meanwhile; its write was released then.
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "No write pending for %04X",
                              static_cast<unsigned>(handle));
        return;
    }
    int32_t status;
    if (worker->connected && (cccd_value & BLE_CCCD_INDICATE) != 0) {
        status = rsi_ble_indicate_confirm(worker->remote_dev_address);
    } else {
        status = rsi_ble_gatt_write_response(worker->remote_dev_address, kWriteResponse);
    }
    // The semaphore is released and the pending mark cleared even when the SDK call failed.
    give_receive(worker);
    worker->rx_pending_handle = 0;
    if (status != 0) vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Recv fail %08lX", status_arg(status));
}

bool ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
    BleWorker* worker = ble_worker_get_instance();
    if (worker == nullptr || ble_callbacks_taken_over()) return false;
    // An empty value sends nothing and still counts as delivered.
    if (data_size == 0) return true;
    vexo_check(data != nullptr);
    // Nobody listening: the value is set whole, so that a later read returns all of it.
    const bool listening = worker->connected && (cccd_value & (BLE_CCCD_NOTIFY | BLE_CCCD_INDICATE)) != 0;
    // Example, listening with max_payload_size 237: a 500-byte value goes out as chunks of 237,
    // 237 and 26 bytes. When no one is listening, total equals chunk_size, so the loop runs once,
    // cutting values longer than RSI_BLE_MAX_ATT_VALUE to that length.
    const uint16_t chunk_size =
        listening ? worker->max_payload_size
                  : static_cast<uint16_t>(data_size > RSI_BLE_MAX_ATT_VALUE ? RSI_BLE_MAX_ATT_VALUE : data_size);
    vexo_check(chunk_size != 0);
    const uint16_t total = listening ? data_size : chunk_size;
    uint8_t chunk_num = 0;
    // offset is 32-bit, so adding chunk_size past a 16-bit total cannot wrap. chunk_num is 8-bit
    // and wraps after 256 chunks.
    for (uint32_t offset = 0; offset < total; offset += chunk_size, ++chunk_num) {
        const uint16_t size = static_cast<uint16_t>(total - offset < chunk_size ? total - offset : chunk_size);
        BleWorkerFirstPacket packet{chunk_num, data, handle, data_size};
        (void)ble_debug_canary_test(worker->first_tx_pack_canary, &packet);
        // The first failed chunk ends the send; the chunks before it have already gone out.
        if (!send_chunk(worker, handle, size, data + offset, cccd_value)) {
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Tx terminated!");
            return false;
        }
    }
    return true;
}

}  // extern "C"
