// The processor's cycle counter: microsecond delays and timeouts.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;  // cycle counter when the timer was taken
    uint32_t value;  // length in cycles
} VexoHalCortexTimer;

void vexo_hal_cortex_init_early(void);
void vexo_hal_cortex_delay_us(uint32_t microseconds);
VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us);
bool vexo_hal_cortex_timer_is_expired(VexoHalCortexTimer cortex_timer);
// The board's debug hook; empty in this build.
void vexo_hal_debug_enable(void);

#ifdef __cplusplus
}
#endif
