// The input and output frame buffers of a mirrored service: one frame each, owned
// through a one-slot lock while it is filled, processed or sent.
#include <stdlib.h>
#include <string.h>

#include "ble/service/ble_service_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

extern "C" {

BleServiceFrame* ble_service_frame_alloc(void) {
    BleServiceFrame* frame = vexo_alloc<BleServiceFrame>();
    // The lock is a one-slot semaphore that starts free, so only one owner fills or reads the
    // frame at a time.
    frame->lock = vexo_semaphore_alloc(1, 1);
    return frame;
}

bool ble_service_frame_lock(BleServiceFrame* frame) {
    vexo_check(frame != nullptr);
    if (vexo_semaphore_acquire(frame->lock, BLE_SERVICE_FRAME_LOCK_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SERVICE_FRAME_TAG, "Failed to lock frame");
        return false;
    }
    // pending records ownership, which lets unlock ignore a frame that is not held.
    frame->pending = true;
    return true;
}

void ble_service_frame_unlock(BleServiceFrame* frame) {
    vexo_check(frame != nullptr);
    if (!frame->pending) return;
    // The buffer is kept and zeroed rather than freed, so its capacity serves the next frame.
    if (frame->buf != nullptr) memset(frame->buf, 0, frame->size);
    frame->free_offset = 0;
    frame->pending = false;
    vexo_check(vexo_semaphore_release(frame->lock) == VexoStatusOk);
}

void ble_service_frame_append_data(BleServiceFrame* frame, const void* data, size_t size) {
    vexo_check(frame != nullptr);
    vexo_check(data != nullptr || size == 0);
    // The total frame stays within BLE_INTERCOM_FRAME_MAX_SIZE. The check is written as a
    // subtraction so it cannot overflow.
    vexo_check(size <= BLE_INTERCOM_FRAME_MAX_SIZE && frame->free_offset <= BLE_INTERCOM_FRAME_MAX_SIZE - size);
    const size_t needed = frame->free_offset + size;
    // The buffer grows to exactly what is needed, with the new bytes zeroed. For example, a
    // 100-byte buffer at offset 90 that receives 20 bytes grows to 110.
    if (needed > frame->size) {
        uint8_t* grown = static_cast<uint8_t*>(realloc(frame->buf, needed));
        vexo_check(grown != nullptr);
        memset(grown + frame->size, 0, needed - frame->size);
        frame->buf = grown;
        frame->size = needed;
    }
    if (size != 0) memcpy(frame->buf + frame->free_offset, data, size);
    // free_offset doubles as the data size reported by ble_service_frame_get_data_size.
    frame->free_offset = needed;
}

const uint8_t* ble_service_frame_get_data_ptr(const BleServiceFrame* frame) {
    vexo_check(frame != nullptr);
    return frame->buf;
}

size_t ble_service_frame_get_data_size(const BleServiceFrame* frame) {
    vexo_check(frame != nullptr);
    return frame->free_offset;
}

bool ble_service_frame_pending(const BleServiceFrame* frame) {
    vexo_check(frame != nullptr);
    return frame->pending;
}

}  // extern "C"
