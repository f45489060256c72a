// Exception handlers, the interrupt names and the time spent in interrupts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The name of an exception or interrupt by exception number (line + 16), or null.
const char* vexo_hal_interrupt_get_name(uint8_t exception_number);
// Cycle-counter ticks spent in dispatched handlers and the tick handler, wrapping.
uint32_t vexo_hal_interrupt_get_time_in_isr_total(void);

#ifdef __cplusplus
}
#endif
