// The board's resources: the input pin table and the start-up of the pins.
#include "vexo_hal/vexo_hal_resources.h"

#include <string>

#include "core_cm4.h"
#include "mmio.h"
#include "soc/gpio_model.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

using sim::gpio::Domain;
using sim::gpio::Pull;

// A flat copy of one expected table row: the pin as its type and number, and key holding the
// button or switch position value.
struct InputRow {
    GpioType type;
    uint8_t pin;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    uint8_t key;  // the button or the switch position
};

// Must list the rows in the same order as input_pins, since they are compared index by index.
const InputRow input_rows[] = {
    {GpioTypeUulp, 1, "Ok", GpioConditionRiseFall, InputDeviceButton, InputButtonOk},
    {GpioTypeUulp, 3, "Back", GpioConditionRiseFall, InputDeviceButton, InputButtonBack},
    {GpioTypeUulp, 2, "Start/Pause", GpioConditionRiseFall, InputDeviceButton, InputButtonStart},
    {GpioTypeHp, 50, "Switch Kova", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionKova},
    {GpioTypeUlp, 7, "Switch Status", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionStatus},
    {GpioTypeUulp, 0, "Switch Off", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionOff},
    {GpioTypeUlp, 6, "Switch Apps", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionApps},
    {GpioTypeHp, 51, "Switch Settings", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionSettings},
};

TEST(BoardInputPins, TheTableNamesTheButtonsAndSwitchPositionsInOrder) {
    // Uses ASSERT, not EXPECT, so a wrong count stops before the loop could index past either
    // table.
    ASSERT_EQ(input_pins_count, 8u);
    for (size_t i = 0; i < input_pins_count; ++i) {
        SCOPED_TRACE(i);
        const InputPin& row = input_pins[i];
        const InputRow& want = input_rows[i];
        EXPECT_EQ(row.gpio->type, want.type);
        EXPECT_EQ(row.gpio->pin, want.pin);
        EXPECT_STREQ(row.name, want.name);
        EXPECT_EQ(row.cond, want.cond);
        EXPECT_EQ(row.device, want.device);
        // Reads whichever union member the row's device selects, so the comparison holds for both
        // buttons and switch positions.
        const uint8_t key = row.device == InputDeviceButton ? static_cast<uint8_t>(row.button) : static_cast<uint8_t>(row.pos);
        EXPECT_EQ(key, want.key);
    }
    // The rows must point at the shared pin constants themselves, not at copies with equal values.
    EXPECT_EQ(input_pins[0].gpio, &gpio_sw_ok);
    EXPECT_EQ(input_pins[7].gpio, &gpio_sw_settings);
}

TEST(BoardStartup, EarlyStartUngatesThePinsAndMakesEveryInputPinAPulledUpInput) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_resources_init_early();
        // The HP pin clock bit lives in the word at 0x46000010, and the ULP pin clock bit in the
        // word at 0x24041400.
        EXPECT_NE(mmio_read32(0x46000010u) & vexo_hal_bus[VexoHalBusEGPIO_CLK], 0u);
        EXPECT_NE(mmio_read32(0x24041400u) & vexo_hal_bus[VexoHalBusUlpEGPIO_CLK_EN], 0u);
        EXPECT_EQ(mmio_read32(0x41300610u), 0x3FFDE6u);
        EXPECT_EQ(mmio_read32(0x41300618u), 0xFCEu);
        for (size_t i = 0; i < input_pins_count; ++i) {
            const GpioPin& pin = *input_pins[i].gpio;
            SCOPED_TRACE(input_pins[i].name);
            // GpioType is cast by value to the model's Domain.
            const Domain d = static_cast<Domain>(pin.type);
            const sim::gpio::Pad pad = sim::gpio::pad(d, pin.pin);
            EXPECT_TRUE(pad.receive);
            EXPECT_EQ(pad.pull, pin.type == GpioTypeUulp ? Pull::None : Pull::Up);
            // Inputs are set to low speed, which the model reports as not fast.
            EXPECT_FALSE(pad.fast);
            EXPECT_FALSE(sim::gpio::is_output(d, pin.pin));
            EXPECT_EQ(sim::gpio::function(d, pin.pin), 0u);
            // Active low: nothing pressed reads high.
            EXPECT_TRUE(vexo_hal_gpio_read(&pin));
        }
    }));
}

TEST(BoardStartup, StartEnablesThePinLinesAtLevelFiveAndLogs) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        vexo_hal_resources_init();
        // These are the ten lines init enables: the eight HP slots, then the ULP and UULP lines.
        static const IRQn_Type enabled[] = {52, 53, 54, 55, 56, 57, 58, 59, 18, 21};
        for (const IRQn_Type line : enabled) {
            SCOPED_TRACE(line);
            EXPECT_EQ(NVIC_GetEnableIRQ(line), 1u);
            EXPECT_EQ(NVIC_GetPriority(line), 5u);
        }
        // Lines that init leaves alone must stay disabled.
        static const IRQn_Type group_lines[] = {19, 50, 51};
        for (const IRQn_Type line : group_lines) EXPECT_EQ(NVIC_GetEnableIRQ(line), 0u);
    });
    EXPECT_SIM_OK(outcome);
    EXPECT_NE(outcome.capture.find("[I][VexoHalResources] \x1b[0mInit OK\r\n"), std::string::npos) << outcome.capture;
}

// A press of each input reaches its callback with its row, from a pin interrupt.
TEST(BoardStartup, EveryInputPinInterruptsOnItsCondition) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_resources_init_early();
        vexo_hal_resources_init();
        for (size_t i = 0; i < input_pins_count; ++i) {
            // The row itself is the context, so the callback can trace its name.
            vexo_hal_gpio_add_int_callback(input_pins[i].gpio, input_pins[i].cond, [](void* context) {
                simtest::trace(static_cast<const InputPin*>(context)->name);
            }, const_cast<InputPin*>(&input_pins[i]));
        }
        for (size_t i = 0; i < input_pins_count; ++i) {
            const GpioPin& pin = *input_pins[i].gpio;
            // Driving low then high gives each pin one falling and one rising edge.
            sim::gpio::drive(static_cast<Domain>(pin.type), pin.pin, false);
            sim::gpio::drive(static_cast<Domain>(pin.type), pin.pin, true);
        }
        // Buttons trigger on both edges and appear twice; switch positions trigger only on the
        // fall and appear once. That gives 3 * 2 + 5 = 11 entries, in table order because the pins
        // are driven in that order.
        EXPECT_EQ(simtest::trace_joined("|"),
                  "Ok|Ok|Back|Back|Start/Pause|Start/Pause|Switch Kova|Switch Status|Switch Off|Switch Apps|"
                  "Switch Settings");
    }));
}

}  // namespace
