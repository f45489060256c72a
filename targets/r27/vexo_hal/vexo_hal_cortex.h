// The processor's cycle counter: microsecond delays (vexo_hal_cortex_delay_us, in the
// core's board port) and timeouts. The debug hook is empty in this build.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/board_port.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;  // cycle counter when the timer was taken
    uint32_t value;  // length in cycles
} VexoHalCortexTimer;

void vexo_hal_cortex_init_early(void);
VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us);
bool vexo_hal_cortex_timer_is_expired(VexoHalCortexTimer cortex_timer);

#ifdef __cplusplus
}
#endif
