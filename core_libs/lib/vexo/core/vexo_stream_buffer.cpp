// Stream buffers over the kernel's static stream buffers: the object and its storage in
// one heap block. The kernel keeps one byte of its storage unused, so the block holds
// one byte more than the usable size.
#include "core/vexo_stream_buffer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "stream_buffer.h"
#include "task.h"

// The kernel builds its stream buffer inside container and its handle is that address, so each
// call derives the handle from the instance instead of storing it.
static StreamBufferHandle_t vexo_stream_buffer_handle(VexoStreamBuffer* instance) {
    return reinterpret_cast<StreamBufferHandle_t>(&instance->container);
}

extern "C" {

// The table an event loop uses to reach a stream buffer's link and to poll its levels.
const VexoEventLoopContract vexo_stream_buffer_event_loop_contract = {
    .get_link = vexo_stream_buffer_event_loop_get_link,
    .get_level = vexo_stream_buffer_event_loop_get_level,
};

VexoStreamBuffer* vexo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vexo_check(size != 0);

    // A size whose block does not fit in the address space cannot fit in the heap:
    // asking for the largest size lets the heap report the exhaustion.
    size_t bytes = SIZE_MAX;
    // Without the guard, sizeof + size + 1 could wrap to a small block; size SIZE_MAX, for
    // example, would ask for a few bytes instead of failing.
    if (size <= SIZE_MAX - sizeof(VexoStreamBuffer) - 1) bytes = sizeof(VexoStreamBuffer) + size + 1;

    VexoStreamBuffer* instance = static_cast<VexoStreamBuffer*>(malloc(bytes));
    // The kernel gets size + 1 bytes of storage, so a 16-byte buffer holds exactly 16 bytes. A
    // trigger level above size is stopped by the kernel's own assert.
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size + 1, trigger_level, instance->buffer, &instance->container);
    // Confirms that the returned handle equals the one later derived from the instance.
    vexo_check(handle == vexo_stream_buffer_handle(instance));
    return instance;
}

void vexo_stream_buffer_free(VexoStreamBuffer* instance) {
    vexo_check(instance);
    // A subscribed event loop still holds the link, and freeing now would leave it pointing into
    // freed memory.
    vexo_check(instance->event_loop_link.item_in == NULL);
    vexo_check(instance->event_loop_link.item_out == NULL);

    vStreamBufferDelete(vexo_stream_buffer_handle(instance));
    free(instance);
}

size_t vexo_stream_buffer_send(VexoStreamBuffer* instance, const void* data, size_t length, uint32_t timeout) {
    vexo_check(instance);
    StreamBufferHandle_t handle = vexo_stream_buffer_handle(instance);

    size_t written;
    // In an interrupt the timeout is ignored and the FromISR call never blocks; a task woken there
    // gets the processor when the interrupt returns.
    if (vexo_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        written = xStreamBufferSendFromISR(handle, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        written = xStreamBufferSend(handle, data, length, timeout);
    }

    // Writes below the trigger level do not wake an event loop.
    if (written > 0 && xStreamBufferBytesAvailable(handle) >= xStreamBufferGetTriggerLevel(handle)) {
        vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventIn);
    }
    return written;
}

size_t vexo_stream_buffer_receive(VexoStreamBuffer* instance, void* data, size_t length, uint32_t timeout) {
    vexo_check(instance);
    StreamBufferHandle_t handle = vexo_stream_buffer_handle(instance);

    size_t read;
    if (vexo_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        read = xStreamBufferReceiveFromISR(handle, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        read = xStreamBufferReceive(handle, data, length, timeout);
    }

    // Any read frees room, so it notifies Out whatever the trigger level.
    if (read > 0) vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    return read;
}

size_t vexo_stream_buffer_bytes_available(VexoStreamBuffer* instance) {
    vexo_check(instance);
    return xStreamBufferBytesAvailable(vexo_stream_buffer_handle(instance));
}

size_t vexo_stream_buffer_spaces_available(VexoStreamBuffer* instance) {
    vexo_check(instance);
    return xStreamBufferSpacesAvailable(vexo_stream_buffer_handle(instance));
}

VexoStatus vexo_stream_buffer_reset(VexoStreamBuffer* instance) {
    vexo_check(instance);
    // The kernel refuses a reset while a task is blocked on the buffer, and then nothing is
    // notified. A successful reset notifies Out even if the buffer was already empty.
    if (xStreamBufferReset(vexo_stream_buffer_handle(instance)) != pdPASS) return VexoStatusError;
    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

VexoEventLoopLink* vexo_stream_buffer_event_loop_get_link(VexoEventLoopObject* object) {
    vexo_assert(object);
    return &static_cast<VexoStreamBuffer*>(object)->event_loop_link;
}

bool vexo_stream_buffer_event_loop_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    VexoStreamBuffer* instance = static_cast<VexoStreamBuffer*>(object);
    // The levels ignore the trigger, so In holds from one stored byte. Any event other than
    // exactly In or Out, such as none or both, crashes.
    if (event == VexoEventLoopEventIn) return vexo_stream_buffer_bytes_available(instance) > 0;
    if (event == VexoEventLoopEventOut) return vexo_stream_buffer_spaces_available(instance) > 0;
    vexo_crash(VEXO_CRASH_CODE_FATAL);
}

}  // extern "C"
