// Semaphores over the kernel's static semaphores, one heap block each.
#include "core/semaphore.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "semphr.h"
#include "task.h"

// The handle is the address of the instance's static container, because the kernel builds a static
// semaphore inside the buffer it is given. alloc checks that the two agree, and every other
// function relies on that.
static SemaphoreHandle_t vexo_semaphore_handle(VexoSemaphore* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

extern "C" {

// Lets an event loop reach a semaphore without knowing its type: through it the loop finds the
// link it notifies and polls the In and Out levels.
const VexoEventLoopContract vexo_semaphore_event_loop_contract = {
    .get_link = vexo_semaphore_event_loop_get_link,
    .get_level = vexo_semaphore_event_loop_get_level,
};

// A max_count of 1 builds a binary semaphore, which the kernel creates empty, so an initial count
// of 1 takes one give. (1, 1) ends at count 1, while (5, 2) is created directly with count 2.
VexoSemaphore* vexo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(max_count != 0 && max_count >= initial_count);

    VexoSemaphore* instance = vexo_alloc<VexoSemaphore>();
    SemaphoreHandle_t handle = NULL;
    if (max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&instance->container);
        vexo_check(handle == vexo_semaphore_handle(instance));
        // This give goes straight to the kernel, so no link is notified; nothing can be subscribed
        // before alloc returns.
        if (initial_count == 1) vexo_check(xSemaphoreGive(handle) == pdTRUE);
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container);
        vexo_check(handle == vexo_semaphore_handle(instance));
    }
    return instance;
}

void vexo_semaphore_free(VexoSemaphore* instance) {
    vexo_check(instance);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // Both link slots must be empty, so no event loop may still be subscribed for In or Out when
    // the memory goes.
    vexo_check(instance->event_loop_link.item_in == NULL);
    vexo_check(instance->event_loop_link.item_out == NULL);

    vSemaphoreDelete(vexo_semaphore_handle(instance));
    free(instance);
}

VexoStatus vexo_semaphore_acquire(VexoSemaphore* instance, uint32_t timeout) {
    vexo_check(instance);
    SemaphoreHandle_t handle = vexo_semaphore_handle(instance);

    if (vexo_kernel_is_isr()) {
        // An interrupt cannot block, so a non-zero timeout is refused before the count is touched.
        if (timeout != 0) return VexoStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle, &woken) != pdTRUE) return VexoStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreTake(handle, timeout) != pdTRUE) {
        // A failed take is ErrorTimeout when it waited and ErrorResource when the timeout was 0.
        return timeout ? VexoStatusErrorTimeout : VexoStatusErrorResource;
    }

    // Only a successful take gets here: the count dropped by one, so there is room for a give, and
    // Out subscribers are told.
    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

VexoStatus vexo_semaphore_release(VexoSemaphore* instance) {
    vexo_check(instance);
    SemaphoreHandle_t handle = vexo_semaphore_handle(instance);

    if (vexo_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        // Fails once max_count tokens are held. If the give woke a higher-priority waiter,
        // portYIELD_FROM_ISR switches to it as the handler ends.
        if (xSemaphoreGiveFromISR(handle, &woken) != pdTRUE) return VexoStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreGive(handle) != pdTRUE) {
        return VexoStatusErrorResource;
    }

    // A token is now available, which is the In level; failed gives returned above without
    // notifying.
    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

uint32_t vexo_semaphore_get_count(VexoSemaphore* instance) {
    vexo_check(instance);
    SemaphoreHandle_t handle = vexo_semaphore_handle(instance);
    return vexo_kernel_is_isr() ? uxSemaphoreGetCountFromISR(handle) : uxSemaphoreGetCount(handle);
}

// The kernel's queue length is max_count and its waiting messages are the tokens, so max 3 with
// count 1 gives space 2.
uint32_t vexo_semaphore_get_space(VexoSemaphore* instance) {
    vexo_check(instance);
    SemaphoreHandle_t handle = vexo_semaphore_handle(instance);
    if (!vexo_kernel_is_irq_or_masked()) return uxQueueSpacesAvailable(handle);

    // In an interrupt or with interrupts masked, both reads happen inside one interrupt-safe
    // critical section, so a give or take cannot land between them.
    const uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    const uint32_t space = uxQueueGetQueueLength(handle) - uxQueueMessagesWaitingFromISR(handle);
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return space;
}

VexoEventLoopLink* vexo_semaphore_event_loop_get_link(VexoEventLoopObject* object) {
    vexo_assert(object);
    return &static_cast<VexoSemaphore*>(object)->event_loop_link;
}

bool vexo_semaphore_event_loop_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    VexoSemaphore* instance = static_cast<VexoSemaphore*>(object);
    // Only exactly In or Out is accepted. Zero, both bits at once, or either bit with another flag
    // stops the system.
    if (event == VexoEventLoopEventIn) return vexo_semaphore_get_count(instance) > 0;
    if (event == VexoEventLoopEventOut) return vexo_semaphore_get_space(instance) > 0;
    vexo_crash(VEXO_CRASH_CODE_FATAL);
}

}  // extern "C"
