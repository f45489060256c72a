// The board's resources: every pin the board uses and the table of input pins (three
// buttons and the five positions of the mode switch), with their start-up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vexo_hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// The input devices, buttons and switch positions, as the input service reports them.
typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum : uint8_t {
    InputSwitchPositionKova = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
} InputSwitchPosition;

// A row of the input pin table. Every input is active low.
typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    union {
        InputButton button;
        InputSwitchPosition pos;
    };
} InputPin;

extern const InputPin input_pins[];
extern const size_t input_pins_count;

// Buttons and the mode switch.
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_kova;
extern const GpioPin gpio_sw_settings;
extern const GpioPin gpio_sw_status;
extern const GpioPin gpio_sw_apps;

// The rotary encoder: its pads and the internal pads of its inputs.
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;

// The light's PWM outputs.
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;

// The link UART.
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_cts;

// The second UART: its pads and their internal pads.
extern const GpioPin gpio_uart1_tx;
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_i_uart1_tx;
extern const GpioPin gpio_i_uart1_rx;

// The ULP UART and its routing pads.
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;

// Before the kernel starts: the pin clocks, the fixed pad words and the input pins.
void vexo_hal_resources_init_early(void);
// After the kernel starts: the pin interrupt lines at level 5.
void vexo_hal_resources_init(void);
// Every input pin in `mode`: pull-up on HP and ULP pins, no pull on UULP pins, low speed.
void vexo_hal_resources_init_input_pins(GpioMode mode);

#ifdef __cplusplus
}
#endif
