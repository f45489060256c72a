// Message queues over the kernel's static queues: the object and its message storage in
// one heap block.
#include "core/message_queue.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "queue.h"
#include "task.h"

// Every function recovers the kernel handle from the block itself instead of storing one; alloc
// checks once that this cast gives exactly the handle the kernel returned.
static QueueHandle_t vexo_message_queue_handle(VexoMessageQueue* instance) {
    return reinterpret_cast<QueueHandle_t>(&instance->container);
}

extern "C" {

// The table an event loop uses for a queue: where its link lives, and whether a direction is ready
// now.
const VexoEventLoopContract vexo_message_queue_event_loop_contract = {
    .get_link = vexo_message_queue_event_loop_get_link,
    .get_level = vexo_message_queue_event_loop_get_level,
};

VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(msg_count != 0 && msg_size != 0);

    // Storage that does not fit in 32 bits cannot fit in the heap: asking for the
    // largest size lets the heap report the exhaustion.
    uint32_t storage = 0;
    // Worked cases: 65536 messages of 65536 bytes make 2^32, which overflows the product; one
    // message of 0xFFFFFFFF bytes fits, but adding the header overflows. Both leave `bytes` at
    // SIZE_MAX, and the tests expect that request to halt with "out of memory".
    uint32_t total = 0;
    size_t bytes = SIZE_MAX;
    if (!__builtin_mul_overflow(msg_count, msg_size, &storage) &&
        !__builtin_add_overflow(storage, static_cast<uint32_t>(sizeof(VexoMessageQueue)), &total)) {
        bytes = total;
    }

    VexoMessageQueue* instance = static_cast<VexoMessageQueue*>(malloc(bytes));
    // The message storage is the flexible array right after the header, so one allocation holds
    // everything the kernel needs for the queue.
    QueueHandle_t handle = xQueueCreateStatic(msg_count, msg_size, instance->buffer, &instance->container);
    vexo_check(handle == vexo_message_queue_handle(instance));
    return instance;
}

void vexo_message_queue_free(VexoMessageQueue* instance) {
    vexo_check(instance);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // Non-null items mean the queue is still subscribed to an event loop for In or Out; the stop
    // cases show that freeing it then halts.
    vexo_check(instance->event_loop_link.item_in == NULL);
    vexo_check(instance->event_loop_link.item_out == NULL);

    vQueueDelete(vexo_message_queue_handle(instance));
    free(instance);
}

VexoStatus vexo_message_queue_put(VexoMessageQueue* instance, const void* message, uint32_t timeout) {
    vexo_check(instance);
    QueueHandle_t handle = vexo_message_queue_handle(instance);

    // Masked threads take this branch too. The FromISR send cannot wait, so any timeout is refused
    // before the queue is touched.
    if (vexo_kernel_is_irq_or_masked()) {
        if (message == NULL || timeout != 0) return VexoStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle, message, &woken) != pdTRUE) return VexoStatusErrorResource;
        // Requests a switch when the send woke a task of higher priority; the switch runs once the
        // interrupt returns, as the put-then-got trace in the tests shows.
        portYIELD_FROM_ISR(woken);
    } else {
        if (message == NULL) return VexoStatusErrorParameter;
        if (xQueueSendToBack(handle, message, timeout) != pdTRUE) {
            // With timeout 0 a failure can only mean a full queue; with any other timeout it means
            // the wait ran out.
            return timeout ? VexoStatusErrorTimeout : VexoStatusErrorResource;
        }
    }

    // Reached only on success, so failed or refused puts notify nothing.
    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

VexoStatus vexo_message_queue_get(VexoMessageQueue* instance, void* message, uint32_t timeout) {
    vexo_check(instance);
    QueueHandle_t handle = vexo_message_queue_handle(instance);

    if (vexo_kernel_is_irq_or_masked()) {
        if (message == NULL || timeout != 0) return VexoStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle, message, &woken) != pdTRUE) return VexoStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else {
        if (message == NULL) return VexoStatusErrorParameter;
        if (xQueueReceive(handle, message, timeout) != pdTRUE) {
            return timeout ? VexoStatusErrorTimeout : VexoStatusErrorResource;
        }
    }

    // A get frees a slot, hence Out, the direction a writer waits for.
    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

uint32_t vexo_message_queue_get_count(VexoMessageQueue* instance) {
    vexo_check(instance);
    QueueHandle_t handle = vexo_message_queue_handle(instance);
    return vexo_kernel_is_irq_or_masked() ? uxQueueMessagesWaitingFromISR(handle) : uxQueueMessagesWaiting(handle);
}

uint32_t vexo_message_queue_get_space(VexoMessageQueue* instance) {
    vexo_check(instance);
    QueueHandle_t handle = vexo_message_queue_handle(instance);
    // The kernel has no interrupt form of the free-space count, so it is derived as length minus
    // messages waiting, both read under one interrupt-level critical section. For a 2-slot queue
    // holding 1 message: 2 - 1 = 1.
    if (!vexo_kernel_is_irq_or_masked()) return uxQueueSpacesAvailable(handle);

    const uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    const uint32_t space = uxQueueGetQueueLength(handle) - uxQueueMessagesWaitingFromISR(handle);
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return space;
}

VexoStatus vexo_message_queue_reset(VexoMessageQueue* instance) {
    vexo_check(instance);
    // The kernel reset has no interrupt form, so interrupts and masked threads are refused; a
    // thread with the scheduler suspended still passes.
    if (vexo_kernel_is_irq_or_masked()) return VexoStatusErrorISR;

    (void)xQueueReset(vexo_message_queue_handle(instance));
    // Notifies Out even when the queue was already empty, since every slot is now free.
    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

VexoEventLoopLink* vexo_message_queue_event_loop_get_link(VexoEventLoopObject* object) {
    vexo_assert(object);
    return &static_cast<VexoMessageQueue*>(object)->event_loop_link;
}

bool vexo_message_queue_event_loop_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    VexoMessageQueue* instance = static_cast<VexoMessageQueue*>(object);
    // The count is one word of the kernel's: its interrupt-safe form reads it without a
    // critical section, which serves every context (the loop asks twice a message).
    if (event == VexoEventLoopEventIn) {
        vexo_check(instance);
        return uxQueueMessagesWaitingFromISR(vexo_message_queue_handle(instance)) > 0;
    }
    // Out goes through get_space, which checks the instance and picks the form for the caller's
    // context.
    if (event == VexoEventLoopEventOut) return vexo_message_queue_get_space(instance) > 0;
    // Only a single direction with no other bits matches above; 0, both directions, or a direction
    // with a flag added all stop here.
    vexo_crash(VEXO_CRASH_CODE_FATAL);
}

}  // extern "C"
