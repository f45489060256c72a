// Software timers over the kernel's static timers, one heap block each, with a
// trampoline that calls the user's callback and context.
#include "core/timer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "event_groups.h"
#include "task.h"
#include "timers.h"

static TimerHandle_t vexo_timer_handle(VexoTimer* instance) {
    return reinterpret_cast<TimerHandle_t>(&instance->container);
}

// Runs on the timer task.
static void vexo_timer_callback(TimerHandle_t handle) {
    VexoTimer* instance = static_cast<VexoTimer*>(pvTimerGetTimerID(handle));
    vexo_check(instance);
    instance->cb_func(instance->cb_context);
}

// Runs on the timer task, after everything queued before it. The group lives on the
// waiter's stack: with the scheduler suspended the waiter cannot return and release it
// while the set is still touching it.
static void vexo_timer_flush_callback(void* context, uint32_t argument) {
    (void)argument;
    vTaskSuspendAll();
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(context), 1u);
    (void)xTaskResumeAll();
}

extern "C" {

VexoTimer* vexo_timer_alloc(VexoTimerCallback func, VexoTimerType type, void* context) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(func);

    VexoTimer* instance = vexo_alloc<VexoTimer>();
    instance->cb_func = func;
    instance->cb_context = context;
    TimerHandle_t handle = xTimerCreateStatic(NULL, portMAX_DELAY, type != VexoTimerTypeOnce ? pdTRUE : pdFALSE,
                                              instance, vexo_timer_callback, &instance->container);
    vexo_check(handle == vexo_timer_handle(instance));
    return instance;
}

VexoStatus vexo_timer_start(VexoTimer* instance, uint32_t ticks) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(instance);
    vexo_check(ticks != portMAX_DELAY);

    if (xTimerChangePeriod(vexo_timer_handle(instance), ticks, portMAX_DELAY) != pdPASS) {
        return VexoStatusErrorResource;
    }
    return VexoStatusOk;
}

VexoStatus vexo_timer_stop(VexoTimer* instance) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(instance);

    vexo_check(xTimerStop(vexo_timer_handle(instance), portMAX_DELAY) == pdPASS);
    return VexoStatusOk;
}

void vexo_timer_free(VexoTimer* instance) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(instance);

    vexo_check(xTimerDelete(vexo_timer_handle(instance), portMAX_DELAY) == pdPASS);
    // The timer task may still hold the block (the delete command, a running callback).
    vexo_timer_flush();
    free(instance);
}

void vexo_timer_flush(void) {
    StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);

    vexo_check(xTimerPendFunctionCall(vexo_timer_flush_callback, group, 0, portMAX_DELAY) == pdPASS);
    vexo_check(xEventGroupWaitBits(group, 1u, pdFALSE, pdTRUE, portMAX_DELAY) == 1u);
    vEventGroupDelete(group);
}

}  // extern "C"
