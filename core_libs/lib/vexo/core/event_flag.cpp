// Event flags over the kernel's static event groups, one heap block each.
#include "core/event_flag.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/event_loop_link.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "event_groups.h"
#include "task.h"

// The top 8 bits of a kernel event group are the kernel's.
#define VEXO_EVENT_FLAG_INVALID_BITS 0xFF000000u

// Event flags backed by a kernel static event group stored inside each heap-allocated
// VexoEventFlag, so a handle is just the address of that embedded storage and is recomputed on
// every call. Set and clear run inside a critical section and use the kernel's interrupt variants
// when called from an interrupt. A set notifies the object's event loop link In, and a clear
// notifies it Out, only when the result shares bits with the request; a successful wait also
// notifies Out. Alloc, free and wait are limited to thread context, and free requires both link
// slots to be empty.
static EventGroupHandle_t vexo_event_flag_handle(VexoEventFlag* instance) {
    return reinterpret_cast<EventGroupHandle_t>(&instance->container);
}

extern "C" {

VexoEventFlag* vexo_event_flag_alloc(void) {
    vexo_check(!vexo_kernel_is_irq_or_masked());

    VexoEventFlag* instance = vexo_alloc<VexoEventFlag>();
    // The kernel starts a new group with all bits clear.
    EventGroupHandle_t handle = xEventGroupCreateStatic(&instance->container);
    // Static creation must hand back the embedded buffer itself, since every later call derives
    // the handle from the instance address instead of storing it.
    vexo_check(handle == vexo_event_flag_handle(instance));
    return instance;
}

void vexo_event_flag_free(VexoEventFlag* instance) {
    vexo_check(instance);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(instance->event_loop_link.item_in == NULL);
    vexo_check(instance->event_loop_link.item_out == NULL);

    vEventGroupDelete(vexo_event_flag_handle(instance));
    free(instance);
}

uint32_t vexo_event_flag_set(VexoEventFlag* instance, uint32_t flags) {
    vexo_check(instance);
    // Bits 24 to 31 belong to the kernel, so a request such as 0x1000000 stops here.
    vexo_check((flags & VEXO_EVENT_FLAG_INVALID_BITS) == 0);
    EventGroupHandle_t handle = vexo_event_flag_handle(instance);

    // The kernel call and the notification are not interleaved with another set or clear.
    VEXO_CRITICAL_ENTER();
    uint32_t result;
    if (vexo_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        if (xEventGroupSetBitsFromISR(handle, flags, &woken) == pdFAIL) {
            result = VexoFlagErrorResource;
        } else {
            // From an interrupt the set is only queued to the timer task, so nothing current can
            // be reported; the request itself is returned.
            result = flags;
            portYIELD_FROM_ISR(woken);
        }
    } else {
        result = xEventGroupSetBits(handle, flags);
    }
    // An error result shares bits with nearly any `flags`; it set nothing, so it does
    // not notify.
    if (!(result & VexoFlagError) && (result & flags)) {
        vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventIn);
    }
    VEXO_CRITICAL_EXIT();
    return result;
}

uint32_t vexo_event_flag_clear(VexoEventFlag* instance, uint32_t flags) {
    vexo_check(instance);
    vexo_check((flags & VEXO_EVENT_FLAG_INVALID_BITS) == 0);
    EventGroupHandle_t handle = vexo_event_flag_handle(instance);

    VEXO_CRITICAL_ENTER();
    uint32_t result;
    if (vexo_kernel_is_isr()) {
        // The interrupt clear reports only pass or fail, so the bits are read first; a set queued
        // earlier but not yet applied is not in this value.
        result = xEventGroupGetBitsFromISR(handle);
        if (xEventGroupClearBitsFromISR(handle, flags) == pdFAIL) {
            result = VexoFlagErrorResource;
        } else {
            portYIELD_FROM_ISR(pdTRUE);
        }
    } else {
        result = xEventGroupClearBits(handle, flags);
    }
    if (!(result & VexoFlagError) && (result & flags)) {
        vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    }
    VEXO_CRITICAL_EXIT();
    return result;
}

uint32_t vexo_event_flag_wait(VexoEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout) {
    vexo_check(instance);
    vexo_check((flags & VEXO_EVENT_FLAG_INVALID_BITS) == 0);
    vexo_check(!vexo_kernel_is_irq_or_masked());

    const bool wait_all = (options & VexoFlagWaitAll) != 0;
    const bool clear = (options & VexoFlagNoClear) == 0;
    const uint32_t bits = xEventGroupWaitBits(vexo_event_flag_handle(instance), flags, clear ? pdTRUE : pdFALSE,
                                              wait_all ? pdTRUE : pdFALSE, timeout);

    // The kernel returns the current bits on a timeout too: for all of 0x3 with only 0x1 set it
    // returns 0x1, which is not satisfied.
    const bool satisfied = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    // A zero timeout is a poll, so its failure is reported as a resource error rather than a
    // timeout.
    if (!satisfied) return timeout ? VexoFlagErrorTimeout : VexoFlagErrorResource;

    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    // The kernel returns the bits from before its clear: all of 0x3 with 0x7 set returns 0x7 and
    // leaves 0x4.
    return bits;
}

}  // extern "C"
