// The quadrature encoder interface: the rotary encoder's movement as signed deltas,
// reported from its interrupt.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3,
} VexoHalQeiState;

// Called in interrupt context with the change of position since the last report.
typedef void (*VexoHalQeiDeltaPosCallback)(int16_t delta, void* context);

typedef struct {
    VexoHalQeiState state;
    int32_t pos;  // the last position reported, a 16-bit counter value
    VexoHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
} VexoHalQei;

extern VexoHalQei vexo_hal_qei;

// The encoder's pads, the unit and its interrupt.
void vexo_hal_qei_init(void);
// A null callback stops the system.
void vexo_hal_qei_set_delta_pos_callback(VexoHalQeiDeltaPosCallback callback, void* context);
// Reports the counter value `pos`: outside the idle state, its change since the last
// report when that is not 0.
void vexo_hal_qei_process(uint16_t pos);
// The encoder's interrupt handler.
void vexo_qei_irq_callback(void* context);

#ifdef __cplusplus
}
#endif
