// Kernel control: context tests, scheduler lock, ticks, delays, critical sections.
#include "core/kernel.h"

#include "FreeRTOS.h"
#include "core/board_port.h"
#include "core/check.h"
#include "core_cm4.h"
#include "task.h"

extern "C" {

// IPSR holds the active exception number, which is 0 in thread mode.
bool vexo_kernel_is_isr(void) { return __get_IPSR() != 0; }

bool vexo_kernel_is_masked(void) { return __get_PRIMASK() != 0; }

// Before the scheduler starts, PRIMASK is ignored, so startup code with interrupts off still
// counts as thread context.
bool vexo_kernel_is_irq_or_masked(void) {
    if (vexo_kernel_is_isr()) return true;
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return false;
    return vexo_kernel_is_masked();
}

bool vexo_kernel_is_running(void) { return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING; }

// Returns 1 when the scheduler was already suspended (no level is added), 0 when this call
// suspended it, and -1 before the scheduler starts; the value is meant to be passed to
// restore_lock.
int32_t vexo_kernel_lock(void) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_SUSPENDED: return 1;
        case taskSCHEDULER_RUNNING: vTaskSuspendAll(); return 0;
        default: return -1;
    }
}

// A lock value of 1 adds a suspension level and returns 1. A value of 0 removes one level and
// returns 0 only if the scheduler is running afterwards, or -1 while another level still holds it.
// Any other value returns -1 and changes nothing.
int32_t vexo_kernel_restore_lock(int32_t lock) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    const BaseType_t state = xTaskGetSchedulerState();
    if (state != taskSCHEDULER_SUSPENDED && state != taskSCHEDULER_RUNNING) return -1;
    if (lock == 1) {
        vTaskSuspendAll();
        return 1;
    }
    if (lock == 0) {
        (void)xTaskResumeAll();
        return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? 0 : -1;
    }
    return -1;
}

uint32_t vexo_kernel_get_tick_frequency(void) { return configTICK_RATE_HZ; }

uint32_t vexo_get_tick(void) {
    // The FromISR variant is used in every context where the plain call may not be made.
    return vexo_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

// Returns its argument unchanged, so one tick counts as one millisecond.
uint32_t vexo_ms_to_ticks(uint32_t milliseconds) { return milliseconds; }

void vexo_delay_tick(uint32_t ticks) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // The idle task must never block.
    vexo_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void vexo_delay_ms(uint32_t milliseconds) {
    // Interrupt handlers, masked code and code run before the scheduler cannot block, so the delay
    // busy-waits in 1000 us steps.
    if (vexo_kernel_is_irq_or_masked() || !vexo_kernel_is_running()) {
        for (uint32_t i = 0; i < milliseconds; ++i) vexo_delay_us(1000);
        return;
    }
    // One more tick covers the part of the current tick already gone, so 1 ms waits 2 ticks. The
    // bump is skipped at 0, where the delay only yields, and from 0xFFFFFFFE up, so the sum never
    // reaches 0xFFFFFFFF or wraps.
    if (milliseconds != 0 && milliseconds < 0xFFFFFFFEu) ++milliseconds;
    vexo_delay_tick(milliseconds);
}

void vexo_delay_us(uint32_t microseconds) { vexo_hal_cortex_delay_us(microseconds); }

// The context decides which of three mechanisms is used, and the returned info records it so exit
// undoes the same one; the caller must pass that info to exit unchanged.
__VexoCriticalInfo __vexo_critical_enter(void) {
    __VexoCriticalInfo info = {};
    info.from_isr = vexo_kernel_is_irq_or_masked();
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if (info.from_isr) {
        // The previous BASEPRI is kept, so a nested section in a handler restores the level set by
        // the section outside it.
        info.isrm = __get_BASEPRI();
        __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
        // The barriers make the raised mask take effect before the next instruction runs.
        __ISB();
        __DSB();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

void __vexo_critical_exit(__VexoCriticalInfo info) {
    if (info.from_isr) {
        __set_BASEPRI(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}

// The kernel's own assertions.
void vAssertCalled(const char* file, int line) {
    (void)file;
    (void)line;
    // File and line are dropped; every kernel assertion crashes with the same message.
    vexo_crash("FreeRTOS Assert");
}

}  // extern "C"
