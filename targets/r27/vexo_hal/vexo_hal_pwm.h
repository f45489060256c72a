// The light's PWM: three channels of the motor-control PWM unit dim the RGB status light
// (channel 0 red, 2 green, 3 blue; channel 1 is not used).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// At hardware start-up: the unit and its three channels, outputs not yet on the pins.
void vexo_hal_pwm_init(void);
// One channel (0 to 3): its period, output mode, duty 0 and base-timer mode.
void vexo_hal_pwm_channel_config(uint32_t chnlNum);
// Runs the three channels and switches the light's pins to them.
void vexo_hal_pwm_start(void);
// Releases the light's pins (the light goes dark) and stops the three channels.
void vexo_hal_pwm_stop(void);
// Duties of the three colours: 0 gives 0, 255 gives 255/256 of the period.
void vexo_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);

#ifdef __cplusplus
}
#endif
