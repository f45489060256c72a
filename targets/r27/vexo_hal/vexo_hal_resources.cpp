/*
 * Holds the board's pin assignments as constant GpioPin values, an eight-row table of input pins
 * that points at them, and the pins' start-up in two steps. init_early ungates the HP and ULP pin
 * clocks, writes two fixed pad words and makes every table pin an input with its pull. init then
 * gives the eight HP slot lines and the ULP and UULP pin lines priority 5 and enables them. The
 * table and its count are exported, and init_input_pins walks them again with whatever mode it is
 * given.
 */
#include "vexo_hal/vexo_hal_resources.h"

#include "core/log.h"
#include "core_cm4.h"
#include "mmio.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

constexpr const char* TAG = "VexoHalResources";

// Fixed words of the pads' start-up.
constexpr uint32_t PAD_FIXED_WORD_A_REG = 0x41300610u;
constexpr uint32_t PAD_FIXED_WORD_A = 0x3FFDE6u;
constexpr uint32_t PAD_FIXED_WORD_B_REG = 0x41300618u;
constexpr uint32_t PAD_FIXED_WORD_B = 0xFCEu;

// Pin interrupt lines: HP slots 0 to 7, the ULP pins, the UULP pins.
constexpr IRQn_Type HP_GPIO_SLOT_IRQn_FIRST = 52;
// The eight HP slot lines are consecutive, 52 to 59.
constexpr uint32_t HP_GPIO_SLOT_IRQn_COUNT = 8;
constexpr IRQn_Type ULP_GPIO_IRQn = 18;
constexpr IRQn_Type UULP_GPIO_IRQn = 21;
constexpr uint32_t GPIO_IRQ_PRIORITY = 5;

// The priority is set before the line is enabled, so the line is never live at its previous
// priority.
void gpio_irq_enable(IRQn_Type irq) {
    NVIC_SetPriority(irq, GPIO_IRQ_PRIORITY);
    NVIC_EnableIRQ(irq);
}

}  // namespace

extern "C" {

const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_kova = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};

const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};

const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};

const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};

const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};

const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};

// Rows come in this order: the three buttons, then the five switch positions. Buttons report on
// both edges, press and release. Switch positions report only on the falling edge, when the
// active-low input becomes active. Each row sets the union member its device selects: button for
// buttons, pos for switch positions.
const InputPin input_pins[] = {
    {.gpio = &gpio_sw_ok, .name = "Ok", .cond = GpioConditionRiseFall, .device = InputDeviceButton,
     .button = InputButtonOk},
    {.gpio = &gpio_sw_back, .name = "Back", .cond = GpioConditionRiseFall, .device = InputDeviceButton,
     .button = InputButtonBack},
    {.gpio = &gpio_sw_start_pause, .name = "Start/Pause", .cond = GpioConditionRiseFall,
     .device = InputDeviceButton, .button = InputButtonStart},
    {.gpio = &gpio_sw_kova, .name = "Switch Kova", .cond = GpioConditionFall, .device = InputDeviceSwitch,
     .pos = InputSwitchPositionKova},
    {.gpio = &gpio_sw_status, .name = "Switch Status", .cond = GpioConditionFall, .device = InputDeviceSwitch,
     .pos = InputSwitchPositionStatus},
    {.gpio = &gpio_sw_off, .name = "Switch Off", .cond = GpioConditionFall, .device = InputDeviceSwitch,
     .pos = InputSwitchPositionOff},
    {.gpio = &gpio_sw_apps, .name = "Switch Apps", .cond = GpioConditionFall, .device = InputDeviceSwitch,
     .pos = InputSwitchPositionApps},
    {.gpio = &gpio_sw_settings, .name = "Switch Settings", .cond = GpioConditionFall, .device = InputDeviceSwitch,
     .pos = InputSwitchPositionSettings},
};

// Derived from the array, so adding a row changes the count; it is 8 now.
const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);

void vexo_hal_resources_init_input_pins(GpioMode mode) {
    for (size_t i = 0; i < input_pins_count; ++i) {
        const GpioPin* gpio = input_pins[i].gpio;
        // HP and ULP inputs get the pull-up that holds a released active-low input high; UULP
        // inputs get no pull.
        const GpioPull pull = gpio->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        vexo_hal_gpio_init(gpio, mode, pull, GpioSpeedLow);
    }
}

void vexo_hal_resources_init_early(void) {
    vexo_hal_bus_enable(VexoHalBusEGPIO_CLK);
    vexo_hal_bus_enable(VexoHalBusUlpEGPIO_CLK_EN);
    // Both fixed words are written whole, replacing whatever the registers held.
    mmio_write32(PAD_FIXED_WORD_A_REG, PAD_FIXED_WORD_A);
    mmio_write32(PAD_FIXED_WORD_B_REG, PAD_FIXED_WORD_B);
    // The input pins become inputs during the early start, before init enables any pin interrupt
    // line.
    vexo_hal_resources_init_input_pins(GpioModeInput);
}

void vexo_hal_resources_init(void) {
    for (uint32_t slot = 0; slot < HP_GPIO_SLOT_IRQn_COUNT; ++slot) {
        gpio_irq_enable(HP_GPIO_SLOT_IRQn_FIRST + static_cast<IRQn_Type>(slot));
    }
    gpio_irq_enable(ULP_GPIO_IRQn);
    gpio_irq_enable(UULP_GPIO_IRQn);
    // Logged only after all ten lines are enabled.
    vexo_log_print_format(VexoLogLevelInfo, TAG, "Init OK");
}

}  // extern "C"
