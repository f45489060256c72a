// Stream buffers: a byte stream from one writer to one reader, with a trigger level.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/base.h"
#include "core/event_loop_link.h"
#include "stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// One heap block: the kernel object, the link every waitable carries and `size` + 1
// bytes of storage.
typedef struct VexoStreamBuffer {
    StaticStreamBuffer_t container;
    VexoEventLoopLink event_loop_link;
    uint8_t buffer[];
} VexoStreamBuffer;

// `size` usable bytes (non-zero); a waiting reader, and a subscribed event loop, are
// woken once `trigger_level` bytes are stored.
VexoStreamBuffer* vexo_stream_buffer_alloc(size_t size, size_t trigger_level);
// The stream buffer must not be subscribed to an event loop.
void vexo_stream_buffer_free(VexoStreamBuffer* instance);
// Writes up to `length` bytes, waiting up to `timeout` ticks for room for all of them
// (in an interrupt never waiting); when the time runs out writes what fits. Returns the
// bytes written.
size_t vexo_stream_buffer_send(VexoStreamBuffer* instance, const void* data, size_t length, uint32_t timeout);
// Waits up to `timeout` ticks while the buffer is empty (in an interrupt never), then
// reads up to `length` of the bytes present. Returns the bytes read.
size_t vexo_stream_buffer_receive(VexoStreamBuffer* instance, void* data, size_t length, uint32_t timeout);
// Bytes stored.
size_t vexo_stream_buffer_bytes_available(VexoStreamBuffer* instance);
// Bytes free.
size_t vexo_stream_buffer_spaces_available(VexoStreamBuffer* instance);
// Empties the buffer; VexoStatusError, changing nothing, while a thread is blocked on it.
[[nodiscard]] VexoStatus vexo_stream_buffer_reset(VexoStreamBuffer* instance);

VexoEventLoopLink* vexo_stream_buffer_event_loop_get_link(VexoEventLoopObject* object);
// In: at least one byte is stored (whatever the trigger level); Out: one byte is free.
bool vexo_stream_buffer_event_loop_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event);

extern const VexoEventLoopContract vexo_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
