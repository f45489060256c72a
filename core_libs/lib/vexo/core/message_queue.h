// Message queues: fixed-size messages copied in and out, storage in the same heap block.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/base.h"
#include "core/event_loop_link.h"
#include "queue.h"

#ifdef __cplusplus
extern "C" {
#endif

// One heap block: the kernel object, the link every waitable carries and the storage
// of `msg_count` messages of `msg_size` bytes.
typedef struct VexoMessageQueue {
    StaticQueue_t container;
    VexoEventLoopLink event_loop_link;
    uint8_t buffer[];
} VexoMessageQueue;

// Thread context only; `msg_count` and `msg_size` non-zero.
VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Thread context only; the queue must not be subscribed to an event loop.
void vexo_message_queue_free(VexoMessageQueue* instance);
// Copies one message to the back, waiting up to `timeout` ticks for room. In an
// interrupt or masked context only without waiting and with a message
// (VexoStatusErrorParameter otherwise). VexoStatusErrorTimeout when the time ran out,
// VexoStatusErrorResource when the queue was full and `timeout` was 0.
[[nodiscard]] VexoStatus vexo_message_queue_put(VexoMessageQueue* instance, const void* message, uint32_t timeout);
// Copies the front message out; the same rules as for put.
[[nodiscard]] VexoStatus vexo_message_queue_get(VexoMessageQueue* instance, void* message, uint32_t timeout);
// Messages waiting.
uint32_t vexo_message_queue_get_count(VexoMessageQueue* instance);
// Free slots.
uint32_t vexo_message_queue_get_space(VexoMessageQueue* instance);
// Empties the queue; VexoStatusErrorISR in an interrupt or masked context.
[[nodiscard]] VexoStatus vexo_message_queue_reset(VexoMessageQueue* instance);

VexoEventLoopLink* vexo_message_queue_event_loop_get_link(VexoEventLoopObject* object);
// In: a message is waiting; Out: a slot is free.
bool vexo_message_queue_event_loop_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event);

extern const VexoEventLoopContract vexo_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
