// The pin driver: pads of the three pin domains (high-power HP pins, ultra-low-power ULP
// pins and the always-on UULP pins), their levels and edge interrupts with callbacks.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    GpioTypeHp = 0,
    GpioTypeUlp = 1,
    GpioTypeUulp = 2,
} GpioType;

// A pin: its domain and its number within the domain. Pins are constants, compared by
// address.
typedef struct {
    GpioType type;
    uint8_t pin;
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

typedef enum {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

// Pad function numbers; several functions share a number.
typedef enum : uint8_t {
    GpioAltFnUnused = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6 = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,

    GpioAltFnUsart0Tx = 2,
    GpioAltFnUsart0Rx = 2,
    GpioAltFnUsart0Rts = 2,
    GpioAltFnUsart0Cts = 2,
    GpioAltFnUsart0Clk = 2,

    GpioAltFnUlpUartRx = 3,
    GpioAltFnUlpUartTx = 3,
    GpioAltFnQeiPhaseA = 3,
    GpioAltFnQeiPhaseB = 3,

    GpioAltFnSocOnUlpPad = 6,  // a SoC peripheral on ULP pads 8 to 11
    GpioAltFnUart1Rx = 6,

    GpioAltFnUlpOnSocPad = 9,  // a ULP peripheral on SoC pads 2 and 3
    GpioAltFnUart1Tx = 9,

    GpioAltFnPwm0H = 10,
    GpioAltFnPwm2H = 10,
    GpioAltFnPwm3H = 10,
} GpioAltFn;

// An edge callback; it runs in interrupt context at level 5.
typedef void (*GpioExtiCallback)(void* context);

typedef struct {
    const GpioPin* gpio;
    GpioExtiCallback callback;  // null: the slot is free
    void* context;
} GpioHpUlpInterrupt;

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioUulpInterrupt;

// The interrupt slots: 8 per HP and ULP domain, one per UULP pin 0 to 3. Written inside
// critical sections, read by the interrupt handlers.
typedef struct {
    GpioHpUlpInterrupt hp_ulp[2][8];
    GpioUulpInterrupt uulp[4];
} GpioInterrupt;

extern GpioInterrupt gpio_interrupt;

// Configures one pin: pad (receive enable, slew rate, pull, drive strength), function
// and direction.
void vexo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
// vexo_hal_gpio_init_ex with function 0.
void vexo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
// No pull, low speed, function 0.
void vexo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
// Routes a ULP pin to the SoC side with function `alt_fn`.
void vexo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);
// The level the pin receives.
bool vexo_hal_gpio_read(const GpioPin* gpio);
// Calls `cb` with `ctx` from the pin's interrupt on each edge of `cond`.
void vexo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx);

#ifdef __cplusplus
}
#endif
