/*
 * Drives the red, green and blue LED lines from motor-control PWM channels 0, 2 and 3 at 3 kHz.
 * Init enables the block's bus clock and sets each channel's period from SystemCoreClock, with
 * zero duty. Start runs the channels and only then switches the pins to their PWM functions. Stop
 * returns the pins to inputs before it halts and resets the counters. set_rgb scales 8-bit levels
 * to duty values and recomputes the period from the current clock each time.
 */
#include "vexo_hal/vexo_hal_pwm.h"

#include "core/check.h"
#include "mcpwm_driver.h"
#include "mmio.h"
#include "system_si91x.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_gpio.h"
#include "vexo_hal/vexo_hal_resources.h"

namespace {

constexpr uint32_t MCPWM_BASE = 0x47070000u;
constexpr uint32_t MCPWM_REG_0x34 = MCPWM_BASE + 0x34u;
constexpr uint32_t MCPWM_REG_0x50 = MCPWM_BASE + 0x50u;
constexpr uint32_t MCPWM_REG_0x54 = MCPWM_BASE + 0x54u;
constexpr uint32_t MCPWM_DUTY_REG_BASE = MCPWM_BASE + 0x58u;  // a word per channel
constexpr uint32_t MCPWM_REG_0x124 = MCPWM_BASE + 0x124u;
constexpr uint32_t MCPWM_REG_0x13C = MCPWM_BASE + 0x13Cu;
constexpr uint32_t MCPWM_REG_0x148 = MCPWM_BASE + 0x148u;
constexpr uint32_t MCPWM_DUTY_MSK = 0xFFFFu;

constexpr uint32_t PWM_FREQUENCY_HZ = 3000u;
constexpr uint32_t PWM_CHANNEL_MAX = 3u;

constexpr uint8_t PWM_CHANNEL_RED = 0;
constexpr uint8_t PWM_CHANNEL_GREEN = 2;
constexpr uint8_t PWM_CHANNEL_BLUE = 3;
constexpr uint8_t pwm_channels[] = {PWM_CHANNEL_RED, PWM_CHANNEL_GREEN, PWM_CHANNEL_BLUE};

struct PwmPin {
    const GpioPin* gpio;
    GpioAltFn alt_fn;
};
const PwmPin pwm_pins[] = {
    {&gpio_pwm_red, GpioAltFnPwm0H},
    {&gpio_pwm_green, GpioAltFnPwm2H},
    {&gpio_pwm_blue, GpioAltFnPwm3H},
};

// Counts per PWM period: a 180 MHz clock gives 60000. The result fits 16 bits only while
// SystemCoreClock is below 196,608,000 Hz (65536 × 3000).
uint16_t pwm_period(void) { return static_cast<uint16_t>(SystemCoreClock / PWM_FREQUENCY_HZ); }

void pwm_set_duty(uint32_t channel, uint16_t duty) {
    const uint32_t reg = MCPWM_DUTY_REG_BASE + 4u * channel;
    // Keeps the register's upper 16 bits and replaces the lower 16 with the duty.
    mmio_write32(reg, (mmio_read32(reg) & ~MCPWM_DUTY_MSK) | duty);
}

// Level times period, divided by 256. At period 60000, level 255 gives 59765, so the full level
// stays just under the period, and level 0 gives 0.
uint16_t pwm_duty_of(uint8_t value, uint16_t period) {
    return static_cast<uint16_t>((static_cast<uint32_t>(value) * period) >> 8);
}

void clear_bit0(uint32_t reg) { mmio_write32(reg, mmio_read32(reg) & ~1u); }

}  // namespace

extern "C" {

void vexo_hal_pwm_init(void) {
    vexo_hal_bus_enable(VexoHalBusMCPWM_PCLK);
    mcpwm_set_output_polarity(1, 1);
    for (uint8_t channel : pwm_channels) vexo_hal_pwm_channel_config(channel);
    for (uint8_t channel : pwm_channels) mcpwm_period_control_config(channel, 0, 0);
    mmio_write32(MCPWM_REG_0x50, 1u);
    mmio_write32(MCPWM_REG_0x54, 1u);
}

void vexo_hal_pwm_channel_config(uint32_t chnlNum) {
    // Channels 0 to 3 pass, channel 1 included, though the LED uses only 0, 2 and 3.
    vexo_check(chnlNum <= PWM_CHANNEL_MAX);
    const auto channel = static_cast<uint8_t>(chnlNum);
    mcpwm_set_time_period(channel, pwm_period(), 0);
    mcpwm_set_output_mode(channel, 0);
    pwm_set_duty(channel, 0);
    mcpwm_set_base_timer_mode(channel, 0);
    mmio_write32(MCPWM_REG_0x148, mmio_read32(MCPWM_REG_0x148) | 1u);
}

void vexo_hal_pwm_start(void) {
    clear_bit0(MCPWM_REG_0x34);
    clear_bit0(MCPWM_REG_0x124);
    clear_bit0(MCPWM_REG_0x13C);
    for (uint8_t channel : pwm_channels) mcpwm_start(channel);
    for (const PwmPin& pin : pwm_pins) {
        vexo_hal_gpio_init_ex(pin.gpio, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, pin.alt_fn);
    }
}

void vexo_hal_pwm_stop(void) {
    for (const PwmPin& pin : pwm_pins) vexo_hal_gpio_init_simple(pin.gpio, GpioModeInput);
    for (uint8_t channel : pwm_channels) {
        mcpwm_stop(channel);
        mcpwm_counter_reset(channel);
    }
}

void vexo_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    const uint16_t period = pwm_period();
    pwm_set_duty(PWM_CHANNEL_RED, pwm_duty_of(red, period));
    pwm_set_duty(PWM_CHANNEL_GREEN, pwm_duty_of(green, period));
    pwm_set_duty(PWM_CHANNEL_BLUE, pwm_duty_of(blue, period));
}

}  // extern "C"
