/*
 * Measures microsecond delays and timeouts on the DWT cycle counter, which
 * vexo_hal_cortex_init_early zeroes and starts; durations convert to cycles at the current
 * SystemCoreClock.
 */
#include "vexo_hal/vexo_hal_cortex.h"

#include "core/check.h"
#include "core_cm4.h"
#include "system_si91x.h"

namespace {

uint32_t cycles_per_us(void) { return SystemCoreClock / 1000000u; }

uint32_t cycles_for(uint32_t microseconds) {
    const uint32_t per_us = cycles_per_us();
    // Rejects durations whose cycle count could overflow 32 bits; at 180 cycles per microsecond,
    // 23860928 passes and 23860929 halts.
    vexo_check(microseconds < 0xFFFFFFFFu / per_us);
    return microseconds * per_us;
}

}  // namespace

extern "C" {

void vexo_hal_cortex_init_early(void) {
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
}

void vexo_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t wanted = cycles_for(microseconds);
    const uint32_t start = DWT->CYCCNT;
    while (DWT->CYCCNT - start < wanted) {
    }
}

VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t value = cycles_for(timeout_us);
    VexoHalCortexTimer timer = {DWT->CYCCNT, value};
    return timer;
}

bool vexo_hal_cortex_timer_is_expired(VexoHalCortexTimer cortex_timer) {
    // Unsigned subtraction gives the elapsed cycles even when the counter wraps past zero between
    // the two readings.
    return DWT->CYCCNT - cortex_timer.start >= cortex_timer.value;
}

void vexo_hal_debug_enable(void) {}

}  // extern "C"
