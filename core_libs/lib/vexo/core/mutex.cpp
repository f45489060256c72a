// Mutexes over the kernel's static mutexes, one heap block each.
#include "core/mutex.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/event_loop_link.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "semphr.h"

// The handle is the address of the embedded kernel object; alloc checks that the kernel returned
// exactly that.
static SemaphoreHandle_t vexo_mutex_handle(VexoMutex* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

extern "C" {

VexoMutex* vexo_mutex_alloc(VexoMutexType type) {
    vexo_check(!vexo_kernel_is_irq_or_masked());

    VexoMutex* instance = vexo_alloc<VexoMutex>();
    SemaphoreHandle_t handle = NULL;
    // The type picks which kernel create call builds the object; any other value stops before the
    // handle check.
    if (type == VexoMutexTypeNormal) {
        handle = xSemaphoreCreateMutexStatic(&instance->container);
    } else if (type == VexoMutexTypeRecursive) {
        handle = xSemaphoreCreateRecursiveMutexStatic(&instance->container);
    } else {
        vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    vexo_check(handle == vexo_mutex_handle(instance));
    // Stored so that acquire and release use the recursive take and give for a recursive mutex.
    instance->type = type;
    return instance;
}

void vexo_mutex_free(VexoMutex* instance) {
    vexo_check(instance);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // Non-null link items mean the mutex is still subscribed to an event loop.
    vexo_check(instance->event_loop_link.item_in == NULL);
    vexo_check(instance->event_loop_link.item_out == NULL);

    vSemaphoreDelete(vexo_mutex_handle(instance));
    free(instance);
}

VexoStatus vexo_mutex_acquire(VexoMutex* instance, uint32_t timeout) {
    vexo_check(instance);
    // Only a real interrupt is refused: masked threads and threads with the scheduler suspended
    // get through, as the tests require.
    if (vexo_kernel_is_isr()) return VexoStatusErrorISR;

    SemaphoreHandle_t handle = vexo_mutex_handle(instance);
    BaseType_t taken = instance->type == VexoMutexTypeRecursive ? xSemaphoreTakeRecursive(handle, timeout)
                                                                : xSemaphoreTake(handle, timeout);
    if (taken != pdTRUE) return timeout ? VexoStatusErrorTimeout : VexoStatusErrorResource;

    // Only successful calls notify. Acquire signals Out and release signals In, the same
    // directions a queue's get and put use.
    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

VexoStatus vexo_mutex_release(VexoMutex* instance) {
    vexo_check(instance);
    if (vexo_kernel_is_isr()) return VexoStatusErrorISR;

    SemaphoreHandle_t handle = vexo_mutex_handle(instance);
    BaseType_t given = instance->type == VexoMutexTypeRecursive ? xSemaphoreGiveRecursive(handle)
                                                                : xSemaphoreGive(handle);
    // A normal mutex held by another thread never returns here: the tests expect the kernel's
    // assert to halt instead.
    if (given != pdTRUE) return VexoStatusErrorResource;

    vexo_event_loop_link_notify(&instance->event_loop_link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

VexoThreadId vexo_mutex_get_owner(VexoMutex* instance) {
    vexo_check(instance);
    SemaphoreHandle_t handle = vexo_mutex_handle(instance);
    // An interrupt may still read the holder, through the interrupt form.
    return vexo_kernel_is_isr() ? xSemaphoreGetMutexHolderFromISR(handle) : xSemaphoreGetMutexHolder(handle);
}

}  // extern "C"
