// The vendor SDK's driver of the motor-control PWM unit: channels 0 to 3, each with its
// own time base (period, counter, modes, period control) and its outputs. Every call
// returns MCPWM_STATUS_OK, or MCPWM_STATUS_INVALID_ARGUMENT for a channel above 3.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MCPWM_STATUS_OK 0
#define MCPWM_STATUS_INVALID_ARGUMENT 1

// The unit's output polarity, low side and high side.
int32_t mcpwm_set_output_polarity(uint8_t polarity_low_side, uint8_t polarity_high_side);
// The channel's period in counts and the value its counter starts from.
int32_t mcpwm_set_time_period(uint8_t channel, uint16_t period, uint16_t initial_value);
int32_t mcpwm_set_output_mode(uint8_t channel, uint8_t mode);
int32_t mcpwm_set_base_timer_mode(uint8_t channel, uint8_t mode);
// The period control of the channel's time base: its post-scaler and pre-scaler.
int32_t mcpwm_period_control_config(uint8_t channel, uint32_t post_scaler, uint32_t pre_scaler);
int32_t mcpwm_start(uint8_t channel);
int32_t mcpwm_stop(uint8_t channel);
// The channel's counter back to 0.
int32_t mcpwm_counter_reset(uint8_t channel);

#ifdef __cplusplus
}
#endif
