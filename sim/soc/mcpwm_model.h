// The motor-control PWM unit at 0x47070000 with the vendor driver's calls on it
// (mcpwm_driver.h), and the light on its outputs.
//
// Registers: the duty field of channel n is bits 0-15 of the word +0x58 + 4n; every other
// word of the unit is kept as written. The driver's calls set each channel's time base:
// its period, its counter (running at the core clock while the channel runs, from 0 to
// period - 1), its modes and its period control.
//
// The unit's clock gate is MCPWM_PCLK: while it is closed its registers read 0 and ignore
// writes, the driver's calls change nothing and no pad gets a duty.
//
// The light: channel 0 drives HP 7 (red), channel 2 HP 11 (green) and channel 3 HP 15
// (blue) on pad function 10; channel 1 has no pad on this board.
#pragma once

#include <cstdint>

namespace sim::mcpwm {

constexpr unsigned kChannels = 4;

struct Channel {
    uint16_t period;
    uint16_t counter;
    uint16_t duty;  // the duty field
    bool running;
    uint8_t output_mode;
    uint8_t base_timer_mode;
    uint32_t post_scaler;
    uint32_t pre_scaler;
};
Channel channel(unsigned channel);

// The duty field of a channel.
uint16_t duty(unsigned channel);
// The duty that reaches the channel's pad: the duty field (at most the period) while the
// unit has its clock, the channel runs and its pad is a push-pull output on function 10,
// else 0.
uint16_t pad_duty(unsigned channel);

struct Polarity {
    uint8_t low_side;
    uint8_t high_side;
};
Polarity polarity();

// A word of the unit, by offset.
uint32_t word(uint32_t offset);

}  // namespace sim::mcpwm
