// The port layer: critical sections, yields, the context-switch exception and the tick.
#include "cpu/cpu.h"
#include "cpu/fast_path.h"
#include "freertos/kernel.h"
#include "freertos/tasks_i.h"
#include "task.h"

using namespace sim;

extern "C" {

// The critical sections are the kernel calls tasks make most: inline checks.
void vPortEnterCritical(void) {
    cpu::fast::require_token("vPortEnterCritical");
    cpu::fast::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    UBaseType_t& nesting = kernel::s().critical_nesting;
    ++nesting;
    // Interrupts use the interrupt-safe form.
    if (nesting == 1) configASSERT(cpu::fast::ipsr() == 0);
}

void vPortExitCritical(void) {
    cpu::fast::require_token("vPortExitCritical");
    UBaseType_t& nesting = kernel::s().critical_nesting;
    configASSERT(nesting > 0);
    --nesting;
    if (nesting == 0) {
        cpu::fast::set_basepri(0);
        cpu::fast::preemption_point();
    }
}

uint32_t ulPortRaiseBASEPRI(void) {
    cpu::require_token("ulPortRaiseBASEPRI");
    uint32_t previous = cpu::basepri();
    cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

void vPortSetBASEPRI(uint32_t ulNewMask) {
    cpu::require_token("vPortSetBASEPRI");
    cpu::set_basepri(ulNewMask);
    cpu::preemption_point();
}

void vPortYield(void) {
    cpu::require_token("vPortYield");
    if (cpu::ipsr() == 0) kernel::rotate_running_task();
    cpu::set_pending(cpu::kExceptionPendSV, true);
    cpu::preemption_point();
}

void vPortYieldFromISR(BaseType_t xSwitchRequired) {
    cpu::require_token("vPortYieldFromISR");
    if (xSwitchRequired != pdFALSE) cpu::set_pending(cpu::kExceptionPendSV, true);
}

void xPortSysTickHandler(void) {
    cpu::require_token("xPortSysTickHandler");
    uint32_t saved = cpu::basepri();
    cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    if (kernel::tick()) cpu::set_pending(cpu::kExceptionPendSV, true);
    cpu::set_basepri(saved);
}

// The context switch runs at the lowest priority, after every other handler.
void PendSV_Handler(void) { kernel::switch_context(); }

}  // extern "C"
