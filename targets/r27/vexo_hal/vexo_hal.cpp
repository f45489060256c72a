/*
 * Runs the board's hardware set-up in two fixed orders: the early half on the start-up stack
 * before the scheduler starts, and the rest on the thread "Init", where memory and clocks come
 * before the random-number, serial, interrupt, resource and PWM drivers.
 */
#include "vexo_hal/vexo_hal.h"

#include "sl_mbedtls.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_cortex.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_interrupt.h"
#include "vexo_hal/vexo_hal_memory.h"
#include "vexo_hal/vexo_hal_pwm.h"
#include "vexo_hal/vexo_hal_random.h"
#include "vexo_hal/vexo_hal_resources.h"
#include "vexo_hal/vexo_hal_serial.h"
#include "vexo_hal/vexo_hal_serial_control.h"

extern "C" {

void vexo_hal_init_early(void) {
    vexo_hal_cortex_init_early();
    vexo_hal_clock_init_early();
    vexo_hal_bus_init_early();
    vexo_hal_dma_init_early();
    vexo_hal_resources_init_early();
    vexo_hal_os_init();
}

void vexo_hal_init(void) {
    vexo_hal_memory_init();
    vexo_hal_clock_init();
    vexo_hal_random_init();
    vexo_hal_serial_control_init();
    vexo_hal_interrupt_init();
    vexo_hal_resources_init();
    vexo_hal_pwm_init();
    // Last, so the crypto library's mutex functions are installed before any other thread uses the
    // library.
    sl_mbedtls_init();
}

}  // extern "C"
