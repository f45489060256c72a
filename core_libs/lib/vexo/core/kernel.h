// Kernel control: execution-context tests, scheduler lock, ticks, delays and the
// critical section usable from any context.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __VexoCriticalInfo;

__VexoCriticalInfo __vexo_critical_enter(void);
void __vexo_critical_exit(__VexoCriticalInfo info);

// In an interrupt: the active exception number is not 0.
bool vexo_kernel_is_isr(void);
// Interrupts masked: PRIMASK set.
bool vexo_kernel_is_masked(void);
bool vexo_kernel_is_irq_or_masked(void);
bool vexo_kernel_is_running(void);
int32_t vexo_kernel_lock(void);
int32_t vexo_kernel_restore_lock(int32_t lock);
uint32_t vexo_kernel_get_tick_frequency(void);
uint32_t vexo_get_tick(void);
uint32_t vexo_ms_to_ticks(uint32_t milliseconds);
void vexo_delay_tick(uint32_t ticks);
void vexo_delay_ms(uint32_t milliseconds);
void vexo_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif

#define VEXO_CRITICAL_ENTER() __VexoCriticalInfo __vexo_critical_info = __vexo_critical_enter()
#define VEXO_CRITICAL_EXIT() __vexo_critical_exit(__vexo_critical_info)
