// One mirrored characteristic: its value and the handshake by which a value changes
// hands between the main processor ("remote") and a phone ("local").
//
// The lock is a one-slot semaphore, not a mutex: a phone's change takes it on the
// worker thread and the main processor's answer gives it back on "BleSrv"; it stays
// taken for the whole exchange.
#include <stdlib.h>
#include <string.h>

#include "ble/service/ble_service_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

const char* char_name(const BleCharacteristicObject* instance) { return instance->descriptor->name; }

void release_lock(BleCharacteristicObject* instance) {
    // Giving back a free lock changes nothing.
    (void)vexo_semaphore_release(instance->lock);
}

// Stores a value and leaves the lock held. A value that meets the lock held by an
// exchange still under way is not stored, and the state stays: what was not stored is
// never passed on as stored.
bool store_value(BleCharacteristicObject* instance, const void* data, size_t data_size,
                 BleCharacteristicState next_state) {
    // A null or empty value halts. decode refuses size 0 before calling here, but set_data passes
    // its size unchecked, so its caller must not pass 0.
    vexo_check(data != nullptr && data_size >= 1);
    // Waits up to BLE_CHARACTERISTIC_LOCK_TIMEOUT_MS for the one slot. On success the slot stays
    // taken after return, until whichever side ends the exchange gives it back.
    if (vexo_semaphore_acquire(instance->lock, BLE_CHARACTERISTIC_LOCK_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_CHAR_TAG, "%s - Unable to set, char is locked!",
                              char_name(instance));
        return false;
    }
    // The first value into a characteristic without a buffer fixes its capacity: a 3-byte first
    // value limits every later value to 3 bytes.
    if (instance->data == nullptr) {
        // max_data_size is a uint8_t, so the capacity must fit in 8 bits.
        vexo_check(data_size <= BLE_CHARACTERISTIC_MAX_DATA_SIZE);
        instance->data = calloc(1, data_size);
        instance->max_data_size = static_cast<uint8_t>(data_size);
    }
    // decode checks capacity before calling, so only set_data can reach this check with an
    // oversized value.
    vexo_check(data_size <= instance->max_data_size);
    memcpy(instance->data, data, data_size);
    // The value fits in 8 bits because it is at most max_data_size.
    instance->data_size = static_cast<uint8_t>(data_size);
    instance->state = next_state;
    return true;
}

}  // namespace

extern "C" {

// The semaphore starts with its one slot free. A nonzero initial_data_size gives a zeroed buffer
// of that size, counted as the current value. With 0, data stays null until the first stored value
// sets the capacity.
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* config,
                                                  BleServiceObject* parent_service) {
    vexo_check(config != nullptr && parent_service != nullptr);
    BleCharacteristicObject* instance = vexo_alloc<BleCharacteristicObject>();
    instance->lock = vexo_semaphore_alloc(1, 1);
    instance->state = BleCharacteristicStateInit;
    instance->descriptor = config;
    instance->service = parent_service;
    if (config->initial_data_size != 0) {
        instance->data = calloc(1, config->initial_data_size);
        instance->max_data_size = config->initial_data_size;
        instance->data_size = config->initial_data_size;
    }
    return instance;
}

// A stored phone value becomes ModifiedLocal and keeps the lock until the main processor's
// Response or an abandon.
bool ble_characteristic_set_data(BleCharacteristicObject* instance, const void* data, size_t data_size) {
    vexo_check(instance != nullptr);
    return store_value(instance, data, data_size, BleCharacteristicStateModifiedLocal);
}

// Writes one entry for the next frame to the main processor and advances the state. ModifiedLocal
// sends its value as a Request under the current sequence number; every other state sends an empty
// Response. Returns the bytes written: header plus value, or the header alone.
size_t ble_characteristic_encode(BleCharacteristicObject* instance, BleCharacteristicData* output) {
    vexo_check(instance != nullptr && output != nullptr);
    BleCharacteristicDataHeader header;
    header.index = instance->descriptor->intercom_index;
    header.seq_num = instance->sequence_num;
    if (instance->state == BleCharacteristicStateModifiedLocal) {
        header.data_size = instance->data_size;
        header.frame_type = BleIntercomFrameTypeRequest;
        memcpy(&output->header, &header, sizeof(header));
        if (instance->data_size != 0) memcpy(output->data, instance->data, instance->data_size);
        // The sequence number holds until the Response comes, and the lock stays taken.
        instance->state = BleCharacteristicStateWaitResponse;
        return sizeof(header) + instance->data_size;
    }
    // ModifiedRemote and Init: the other side's value is acknowledged.
    header.data_size = 0;
    header.frame_type = BleIntercomFrameTypeResponse;
    memcpy(&output->header, &header, sizeof(header));
    // Only these two states close an exchange; Idle and WaitResponse also emit a Response entry
    // but change nothing. Example: a push answered under sequence 0 leaves sequence 1 and the lock
    // free.
    if (instance->state == BleCharacteristicStateModifiedRemote || instance->state == BleCharacteristicStateInit) {
        instance->state = BleCharacteristicStateIdle;
        instance->sequence_num++;
        release_lock(instance);
    }
    return sizeof(header);
}

// Checks run in this order: a pending late acceptance, then whether the entry fits the state, then
// the sequence (a warning only), then the size, then the store.
bool ble_characteristic_decode(BleCharacteristicObject* instance, const BleCharacteristicData* input) {
    vexo_check(instance != nullptr && input != nullptr);
    BleCharacteristicDataHeader header;
    memcpy(&header, &input->header, sizeof(header));
    // Only a Response whose number equals late_ack_seq is swallowed; any other entry goes through
    // the normal checks.
    if (header.frame_type == BleIntercomFrameTypeResponse && instance->late_ack_pending &&
        header.seq_num == instance->late_ack_seq) {
        // The acceptance of a value whose phone left before it came: that exchange was
        // ended then; nobody waits for this.
        instance->late_ack_pending = false;
        vexo_log_print_format(VexoLogLevelInfo, BLE_CHAR_TAG, "%s - late acceptance of %ld", char_name(instance),
                              static_cast<long>(header.seq_num));
        return true;
    }
    // A Request is taken only while no exchange is open (Init or Idle), and a Response only while
    // a sent phone value waits.
    const bool request_fits = header.frame_type == BleIntercomFrameTypeRequest &&
                              (instance->state == BleCharacteristicStateInit ||
                               instance->state == BleCharacteristicStateIdle);
    const bool response_fits = header.frame_type == BleIntercomFrameTypeResponse &&
                               instance->state == BleCharacteristicStateWaitResponse;
    if (!request_fits && !response_fits) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_CHAR_TAG, "%s - DECODE_ERROR!", char_name(instance));
        return false;
    }
    // The Response's sequence number is not compared; the state alone decides. tx_done runs before
    // the lock is given back, so the callback still sees it held.
    if (response_fits) {
        instance->state = BleCharacteristicStateIdle;
        instance->sequence_num++;
        ble_characteristic_tx_done(instance);
        release_lock(instance);
        return true;
    }
    // A mismatch is only logged; the value is still taken, and sequence_num is not changed here.
    if (header.seq_num != instance->sequence_num) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_CHAR_TAG, "%s - sequence mismatch %ld != %ld",
                              char_name(instance), static_cast<long>(header.seq_num),
                              static_cast<long>(instance->sequence_num));
    }
    // Without a buffer the limit is BLE_CHARACTERISTIC_MAX_DATA_SIZE, because this value will set
    // the capacity.
    const size_t capacity = instance->data != nullptr ? instance->max_data_size : BLE_CHARACTERISTIC_MAX_DATA_SIZE;
    // An empty value is refused here, before store_value's check would halt on it.
    if (header.data_size == 0 || header.data_size > capacity) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_CHAR_TAG, "%s - DECODE_ERROR!", char_name(instance));
        return false;
    }
    // If the lock cannot be taken within the timeout, nothing is stored, the state stays and no
    // callback runs.
    if (!store_value(instance, input->data, header.data_size, BleCharacteristicStateModifiedRemote)) return false;
    // The callback gets the stored copy, not the input, and runs while the lock is held.
    if (instance->update_cb != nullptr) instance->update_cb(instance->data_size, instance->data, instance->update_ctx);
    return true;
}

// WaitResponse does not count: the value has already been sent.
bool ble_characteristic_is_modified(const BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    return instance->state == BleCharacteristicStateModifiedLocal ||
           instance->state == BleCharacteristicStateModifiedRemote;
}

// Frees the lock of an open remote push or sent value but leaves the state as it is. A
// ModifiedLocal value keeps its lock.
void ble_characteristic_reset(BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    if (instance->state == BleCharacteristicStateModifiedRemote ||
        instance->state == BleCharacteristicStateWaitResponse) {
        release_lock(instance);
    }
}

// Every state but Init and Idle holds the lock, so it is given back. The state returns to Init,
// and the sequence number is kept.
void ble_characteristic_revert(BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    if (instance->state != BleCharacteristicStateInit && instance->state != BleCharacteristicStateIdle) {
        release_lock(instance);
    }
    instance->state = BleCharacteristicStateInit;
}

// Ends only a remote push not yet answered: the state goes to Idle with no Response sent and the
// sequence number unchanged.
void ble_characteristic_end_remote(BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    if (instance->state != BleCharacteristicStateModifiedRemote) return;
    instance->state = BleCharacteristicStateIdle;
    release_lock(instance);
}

// Drops a phone's value. A value already sent has its number remembered for the late Response, and
// the count advances, so the next write uses the next number. An unsent value simply ends; other
// states are left alone. Example: sent under 0 then abandoned gives late_ack_seq 0 and sequence 1.
void ble_characteristic_abandon_local(BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    if (instance->state == BleCharacteristicStateWaitResponse) {
        // The main processor has the value and will accept it: the exchange counts as
        // done, and its acceptance is taken quietly when it comes.
        instance->late_ack_pending = true;
        instance->late_ack_seq = instance->sequence_num;
        instance->sequence_num++;
    } else if (instance->state != BleCharacteristicStateModifiedLocal) {
        return;
    }
    instance->state = BleCharacteristicStateIdle;
    release_lock(instance);
}

const void* ble_characteristic_get_data(const BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    return instance->data;
}

size_t ble_characteristic_get_data_size(const BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    return instance->data_size;
}

uint8_t ble_characteristic_get_max_data_size(const BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    // Reports 0 until a buffer exists, even though max_data_size may hold a stale value.
    return instance->data != nullptr ? instance->max_data_size : 0;
}

const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    return instance->descriptor;
}

void ble_characteristic_set_handle(BleCharacteristicObject* instance, uint16_t handle) {
    vexo_check(instance != nullptr);
    // 0 is the unset mark: a second set halts, unless the first set was 0.
    vexo_check(instance->handle == 0);
    instance->handle = handle;
}

uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    return instance->handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* instance, uint16_t handle) {
    vexo_check(instance != nullptr);
    vexo_check(instance->cccd_handle == 0);
    instance->cccd_handle = handle;
}

bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* instance, uint16_t handle) {
    vexo_check(instance != nullptr);
    // 0 never matches, as it marks that no CCCD handle was set.
    return instance->cccd_handle != 0 && instance->cccd_handle == handle;
}

void ble_characteristic_set_cccd_value(BleCharacteristicObject* instance, uint8_t value) {
    vexo_check(instance != nullptr);
    instance->cccd_value = value;
}

uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    return instance->cccd_value;
}

void ble_characteristic_register_update_callback(BleCharacteristicObject* instance, BleDataUpdatedCallback callback,
                                                 void* context) {
    vexo_check(instance != nullptr);
    instance->update_cb = callback;
    // Clearing the callback drops its context too.
    instance->update_ctx = callback != nullptr ? context : nullptr;
}

void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* instance,
                                                  BleDataTransmitDoneCallback callback, void* context) {
    vexo_check(instance != nullptr);
    instance->tx_done_cb = callback;
    instance->tx_done_ctx = callback != nullptr ? context : nullptr;
}

// Reached from decode's Response path; it does nothing without a callback.
void ble_characteristic_tx_done(BleCharacteristicObject* instance) {
    vexo_check(instance != nullptr);
    if (instance->tx_done_cb != nullptr) instance->tx_done_cb(instance->tx_done_ctx);
}

}  // extern "C"
