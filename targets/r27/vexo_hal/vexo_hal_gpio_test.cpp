// The pin driver: pad configuration in the three pin domains, levels, edge interrupts and
// their handlers.
#include "vexo_hal/vexo_hal_gpio.h"

#include <string>

#include "core_cm4.h"
#include "mmio.h"
#include "soc/gpio_model.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_resources.h"

namespace {

using sim::gpio::Domain;
using sim::gpio::Pull;
using simtest::trace;
using simtest::trace_joined;

// The cast relies on Domain sharing GpioType's numbers: 0 for HP, 1 for ULP, 2 for UULP.
Domain domain_of(const GpioPin& pin) { return static_cast<Domain>(pin.type); }

// Traces "<context>@<active exception number>".
void record(void* context) { trace(std::string(static_cast<const char*>(context)) + "@" + std::to_string(__get_IPSR())); }

// ---- Configuration

struct ConfigCase {
    GpioPin pin;
    GpioMode mode;
    GpioPull pull;
    GpioSpeed speed;
    GpioAltFn alt_fn;
    // The pad state expected after the call: output direction, pull and fast slew.
    bool output;
    Pull pad_pull;
    bool fast;
};

// Open-drain pins read back as inputs. UULP pads never show fast slew, even for GpioSpeedHigh,
// because their configuration takes no speed.
const ConfigCase config_cases[] = {
    {{GpioTypeHp, 50}, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFnUnused, false, Pull::Up, false},
    {{GpioTypeHp, 7}, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnPwm0H, true, Pull::None, true},
    {{GpioTypeHp, 55}, GpioModeInput, GpioPullDown, GpioSpeedHigh, GpioAltFnUsart0Rx, false, Pull::Down, true},
    {{GpioTypeHp, 56}, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow, GpioAltFnUnused, false, Pull::Up, false},
    {{GpioTypeUlp, 2}, GpioModeInput, GpioPullDown, GpioSpeedHigh, GpioAltFnUlpUartRx, false, Pull::Down, true},
    {{GpioTypeUlp, 7}, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFnUnused, false, Pull::Up, false},
    {{GpioTypeUlp, 9}, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnSocOnUlpPad, false, Pull::Up, true},
    {{GpioTypeUlp, 11}, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnSocOnUlpPad, true, Pull::None,
     true},
    {{GpioTypeUulp, 1}, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFnUnused, false, Pull::None, false},
    {{GpioTypeUulp, 3}, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn2, true, Pull::None, false},
    {{GpioTypeUulp, 2}, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFnUnused, false, Pull::None, false},
};

TEST(GpioConfig, PadFunctionAndDirectionAsTheModeAsks) {
    for (const ConfigCase& c : config_cases) {
        SCOPED_TRACE("domain " + std::to_string(c.pin.type) + " pin " + std::to_string(c.pin.pin));
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            vexo_hal_gpio_init_ex(&c.pin, c.mode, c.pull, c.speed, c.alt_fn);
            const Domain d = domain_of(c.pin);
            const sim::gpio::Pad pad = sim::gpio::pad(d, c.pin.pin);
            // Every configuration turns receive on and sets drive strength to 0.
            EXPECT_TRUE(pad.receive);
            EXPECT_EQ(pad.pull, c.pad_pull);
            EXPECT_EQ(pad.fast, c.fast);
            EXPECT_EQ(pad.drive_strength, 0u);
            EXPECT_EQ(sim::gpio::is_output(d, c.pin.pin), c.output);
            EXPECT_EQ(sim::gpio::function(d, c.pin.pin), c.alt_fn);
        }));
    }
}

TEST(GpioConfig, OnlyTheConfiguredFieldsChange) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        // HP: pad word and pin word.
        static const GpioPin hp = {GpioTypeHp, 20};
        // The pad word starts as all ones. Input with no pull and low speed keeps only bits 2 to
        // 4, giving 0x1C.
        mmio_write32(0x46004000u + 4u * 20u, 0xFFu);
        mmio_write32(0x46130000u + 16u * 20u, 0x3Eu);  // output, function 15, bit 1
        vexo_hal_gpio_init_ex(&hp, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFn3);
        EXPECT_EQ(mmio_read32(0x46004000u + 4u * 20u), 0x1Cu);
        // The function becomes 3 and the direction becomes input, with bit 1 kept: 0x02 | 0x0C |
        // 0x01.
        EXPECT_EQ(mmio_read32(0x46130000u + 16u * 20u), 0x0Fu);

        // ULP: the group field of pins 4 to 7 and the receive enable of pin 5.
        static const GpioPin ulp = {GpioTypeUlp, 5};
        // Pin 5's group is bits 8 to 15 of REG0; the low byte, for pins 0 to 3, must stay 0xFF.
        mmio_write32(0x2404A000u, 0xFFFFu);
        vexo_hal_gpio_init_ex(&ulp, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUnused);
        // 0x7C is the field 0x1C plus fast slew 0x20 plus pull-up 0x40.
        EXPECT_EQ(mmio_read32(0x2404A000u), 0x7CFFu);
        // Only pin 5's receive bit is expected in REG2.
        EXPECT_EQ(mmio_read32(0x2404A008u), 1u << 5);

        // UULP: function, receive, output disable and output bits.
        static const GpioPin uulp = {GpioTypeUulp, 2};
        const uint32_t word = 0x2404861Cu + 4u * 2u;
        // 0x3F means function 7, receive on, output off and output high.
        mmio_write32(word, 0x3Fu);
        vexo_hal_gpio_init_simple(&uulp, GpioModeInput);
        // Input keeps receive, output off and output high, and clears the function to 0.
        EXPECT_EQ(mmio_read32(word), 0x38u);
        vexo_hal_gpio_init_simple(&uulp, GpioModeOutputPushPull);
        // Push-pull clears only output off, which is 0x10.
        EXPECT_EQ(mmio_read32(word), 0x28u);
        vexo_hal_gpio_init_simple(&uulp, GpioModeOutputOpenDrain);
        // Open drain sets output off again and clears the output level, which is 0x20.
        EXPECT_EQ(mmio_read32(word), 0x18u);
    }));
}

// Pins 9 and 11 both use the low byte of the second group word, so the later call also sets pin 9
// to no pull and low speed. Receive enable stays per pin.
TEST(GpioConfig, UlpPinsOfOneGroupShareTheirPadSettings) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static const GpioPin encoder = {GpioTypeUlp, 9};
        static const GpioPin uart_tx = {GpioTypeUlp, 11};
        vexo_hal_gpio_init(&encoder, GpioModeInput, GpioPullUp, GpioSpeedHigh);
        vexo_hal_gpio_init(&uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
        EXPECT_EQ(sim::gpio::pad(Domain::Ulp, 9).pull, Pull::None);
        EXPECT_FALSE(sim::gpio::pad(Domain::Ulp, 9).fast);
        EXPECT_TRUE(sim::gpio::pad(Domain::Ulp, 9).receive);
    }));
}

TEST(GpioConfig, OpenDrainReleasesThePinWithItsLatchLow) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static const GpioPin pin = {GpioTypeHp, 30};
        const uint32_t config = 0x46130000u + 16u * 30u;
        mmio_write32(config, 0u);          // an output
        mmio_write32(config + 4u, 1u);     // driving high
        // The call makes the pin an input and writes 0 to its data word.
        vexo_hal_gpio_init(&pin, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
        EXPECT_FALSE(sim::gpio::is_output(Domain::Hp, 30));
        // Once released, the line follows the pull-up.
        EXPECT_TRUE(vexo_hal_gpio_read(&pin));
        // Turning the output on pulls the line low.
        mmio_write32(config, mmio_read32(config) & ~1u);
        EXPECT_FALSE(sim::gpio::level(Domain::Hp, 30));
    }));
}

TEST(GpioConfig, UlpPinRoutedToTheSocSide) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static const GpioPin ulp = {GpioTypeUlp, 2};
        // The upper bits set beforehand must survive; only the three function bits change.
        mmio_write32(0x24041460u + 4u * 2u, 0xF8u);
        vexo_hal_gpio_enable_ulp_on_hp(&ulp, GpioAltFnUlpUartRx);
        EXPECT_EQ(sim::gpio::ulp_soc_mode(2), 3u);
        EXPECT_EQ(mmio_read32(0x24041460u + 4u * 2u), 0xFBu);
    }));
}

// ---- Levels

struct ReadCase {
    GpioPin pin;
    bool configured;
    GpioPull pull;
    int drive;  // -1: undriven, else the level the outside drives
    bool expected;
};

// Without receive enabled, a pad reads low even when driven high, as the unconfigured HP 60 and
// UULP 0 show. UULP pin 4 reads through bit 4 of the shared level register.
const ReadCase read_cases[] = {
    {{GpioTypeHp, 50}, true, GpioPullUp, -1, true},
    {{GpioTypeHp, 50}, true, GpioPullUp, 0, false},
    {{GpioTypeHp, 51}, true, GpioPullDown, -1, false},
    {{GpioTypeHp, 51}, true, GpioPullDown, 1, true},
    {{GpioTypeUlp, 7}, true, GpioPullUp, -1, true},
    {{GpioTypeUlp, 7}, true, GpioPullUp, 0, false},
    {{GpioTypeUulp, 1}, true, GpioPullNo, -1, true},  // the board's pull-up of a button line
    {{GpioTypeUulp, 1}, true, GpioPullNo, 0, false},
    {{GpioTypeUulp, 4}, true, GpioPullNo, 1, true},
    {{GpioTypeHp, 60}, false, GpioPullNo, 1, false},  // receive not enabled
    {{GpioTypeUulp, 0}, false, GpioPullNo, 1, false},
};

TEST(GpioRead, ReadsTheLevelThePadReceives) {
    for (const ReadCase& c : read_cases) {
        SCOPED_TRACE("domain " + std::to_string(c.pin.type) + " pin " + std::to_string(c.pin.pin) + " drive " +
                     std::to_string(c.drive));
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            // Calling vexo_hal_gpio_init is what enables receive on the pad.
            if (c.configured) vexo_hal_gpio_init(&c.pin, GpioModeInput, c.pull, GpioSpeedLow);
            if (c.drive >= 0) sim::gpio::drive(domain_of(c.pin), c.pin.pin, c.drive != 0);
            EXPECT_EQ(vexo_hal_gpio_read(&c.pin), c.expected);
        }));
    }
}

// ---- Interrupts

struct EdgeCase {
    GpioPin pin;
    GpioCondition cond;
    const char* expected;  // trace of a fall then a rise of the pin
};

// The expected exception numbers are 68 for HP slot 0 on IRQ 52, 34 for the ULP line on IRQ 18 and
// 37 for the UULP line on IRQ 21. A callback's entry comes before the trace of the drive that
// caused it, so the interrupt runs before drive returns.
const EdgeCase edge_cases[] = {
    {{GpioTypeHp, 50}, GpioConditionFall, "pin@68,low,high"},
    {{GpioTypeHp, 50}, GpioConditionRise, "low,pin@68,high"},
    {{GpioTypeHp, 50}, GpioConditionRiseFall, "pin@68,low,pin@68,high"},
    {{GpioTypeUlp, 7}, GpioConditionFall, "pin@34,low,high"},
    {{GpioTypeUlp, 7}, GpioConditionRise, "low,pin@34,high"},
    {{GpioTypeUlp, 7}, GpioConditionRiseFall, "pin@34,low,pin@34,high"},
    {{GpioTypeUulp, 1}, GpioConditionFall, "pin@37,low,high"},
    {{GpioTypeUulp, 1}, GpioConditionRise, "low,pin@37,high"},
    {{GpioTypeUulp, 1}, GpioConditionRiseFall, "pin@37,low,pin@37,high"},
};

TEST(GpioInterrupt, CallbackRunsOnTheEdgesOfItsConditionFromThePinsLine) {
    for (const EdgeCase& c : edge_cases) {
        SCOPED_TRACE("domain " + std::to_string(c.pin.type) + " condition " + std::to_string(c.cond));
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            // Static, because the slot keeps this pointer as its context.
            static char context[] = "pin";
            // UULP pads accept only GpioPullNo; a pull-up there would fail the check.
            const GpioPull pull = c.pin.type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
            vexo_hal_gpio_init(&c.pin, GpioModeInput, pull, GpioSpeedLow);
            vexo_hal_resources_init();
            vexo_hal_gpio_add_int_callback(&c.pin, c.cond, record, context);
            // The pin is driven low after the pull-up held it high, then back high: one fall, then
            // one rise.
            sim::gpio::drive(domain_of(c.pin), c.pin.pin, false);
            trace("low");
            sim::gpio::drive(domain_of(c.pin), c.pin.pin, true);
            trace("high");
            EXPECT_EQ(trace_joined(), c.expected);
        }));
    }
}

TEST(GpioInterrupt, EachHpSlotRaisesItsOwnLine) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        // Static, because each slot keeps the pin's address, which is checked at the end.
        static const GpioPin pins[8] = {{GpioTypeHp, 40}, {GpioTypeHp, 41}, {GpioTypeHp, 42}, {GpioTypeHp, 43},
                                        {GpioTypeHp, 44}, {GpioTypeHp, 45}, {GpioTypeHp, 46}, {GpioTypeHp, 47}};
        // The names are static because each slot keeps a pointer to its name as the context.
        static char names[8][4] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
        vexo_hal_resources_init();
        for (int i = 0; i < 8; ++i) {
            vexo_hal_gpio_init(&pins[i], GpioModeInput, GpioPullUp, GpioSpeedLow);
            vexo_hal_gpio_add_int_callback(&pins[i], GpioConditionFall, record, names[i]);
        }
        // Driving from pin 47 down shows that each slot has its own line: slot 7 is exception 75
        // (IRQ 59) and slot 0 is 68 (IRQ 52).
        for (int i = 7; i >= 0; --i) sim::gpio::drive(Domain::Hp, pins[i].pin, false);
        EXPECT_EQ(trace_joined(), "s7@75,s6@74,s5@73,s4@72,s3@71,s2@70,s1@69,s0@68");
        EXPECT_EQ(gpio_interrupt.hp_ulp[GpioTypeHp][3].gpio, &pins[3]);
    }));
}

// Eight callbacks fill a domain's slots, and the ninth must halt with the message.
TEST(GpioInterrupt, NinthInterruptOfADomainStops) {
    static const GpioType domains[] = {GpioTypeHp, GpioTypeUlp};
    for (const GpioType type : domains) {
        SCOPED_TRACE(static_cast<int>(type));
        static GpioType current;
        current = type;
        EXPECT_SIM_HALTED(simtest::run_on_board([] {
            // Static, so the addresses held in the slots stay valid.
            static GpioPin pins[9];
            for (uint8_t i = 0; i < 9; ++i) {
                pins[i] = GpioPin{current, i};
                vexo_hal_gpio_add_int_callback(&pins[i], GpioConditionFall, record, nullptr);
                trace("added");
            }
        }),
                          "Maximum HP/ULP interrupt count exceeded");
    }
}

// Sixteen callbacks, eight per domain, all fit, because the HP and ULP tables are counted apart.
TEST(GpioInterrupt, HpAndUlpSlotsAreCountedApart) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static GpioPin hp[8];
        static GpioPin ulp[8];
        for (uint8_t i = 0; i < 8; ++i) {
            hp[i] = GpioPin{GpioTypeHp, static_cast<uint8_t>(40 + i)};
            ulp[i] = GpioPin{GpioTypeUlp, i};
            vexo_hal_gpio_add_int_callback(&hp[i], GpioConditionFall, record, nullptr);
            vexo_hal_gpio_add_int_callback(&ulp[i], GpioConditionFall, record, nullptr);
        }
        EXPECT_EQ(gpio_interrupt.hp_ulp[GpioTypeUlp][7].gpio, &ulp[7]);
    }));
}

// ulp7 is added first and takes slot 0; ulp6 takes slot 1.
TEST(GpioInterrupt, UlpHandlerServesEveryPendingSlotInSlotOrder) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static const GpioPin first = {GpioTypeUlp, 7};
        static const GpioPin second = {GpioTypeUlp, 6};
        static char first_name[] = "ulp7";
        static char second_name[] = "ulp6";
        vexo_hal_resources_init();
        for (const GpioPin* pin : {&first, &second}) vexo_hal_gpio_init(pin, GpioModeInput, GpioPullUp, GpioSpeedLow);
        vexo_hal_gpio_add_int_callback(&first, GpioConditionFall, record, first_name);
        vexo_hal_gpio_add_int_callback(&second, GpioConditionFall, record, second_name);
        // With interrupts masked, both falls are latched, and pin 6 falls first.
        __disable_irq();
        sim::gpio::drive(Domain::Ulp, 6, false);
        sim::gpio::drive(Domain::Ulp, 7, false);
        trace("masked");
        __enable_irq();
        // On unmasking, one handler entry serves slot 0 and then slot 1, against the order of the
        // edges.
        EXPECT_EQ(trace_joined(), "masked,ulp7@34,ulp6@34");
        // Both slots were cleared: the next edges interrupt again.
        sim::gpio::drive(Domain::Ulp, 6, true);
        sim::gpio::drive(Domain::Ulp, 6, false);
        // The rise of pin 6 is not a configured edge, so only its fall adds a report.
        EXPECT_EQ(trace_joined(), "masked,ulp7@34,ulp6@34,ulp6@34");
    }));
}

// pin3 is added first, but the handler walks pins 0 to 3 in order, so uulp1 runs first.
TEST(GpioInterrupt, UulpHandlerServesPendingPinsInPinOrder) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static const GpioPin pin3 = {GpioTypeUulp, 3};
        static const GpioPin pin1 = {GpioTypeUulp, 1};
        static char name3[] = "uulp3";
        static char name1[] = "uulp1";
        vexo_hal_resources_init();
        for (const GpioPin* pin : {&pin3, &pin1}) vexo_hal_gpio_init_simple(pin, GpioModeInput);
        vexo_hal_gpio_add_int_callback(&pin3, GpioConditionFall, record, name3);
        vexo_hal_gpio_add_int_callback(&pin1, GpioConditionFall, record, name1);
        __disable_irq();
        sim::gpio::drive(Domain::Uulp, 3, false);
        sim::gpio::drive(Domain::Uulp, 1, false);
        __enable_irq();
        EXPECT_EQ(trace_joined(), "uulp1@37,uulp3@37");
        // Both served status bits were cleared.
        EXPECT_EQ(mmio_read32(0x1208000Cu), 0u);
    }));
}

// Pin 4 can't be given a callback, so its edge and enable bits are written by hand: rise bit 4 and
// enable bit 5.
TEST(GpioInterrupt, UulpPinFourStopsAsNotPresent) {
    EXPECT_SIM_HALTED(simtest::run_on_board([] {
        static const GpioPin pin4 = {GpioTypeUulp, 4};
        vexo_hal_gpio_init_simple(&pin4, GpioModeInput);
        vexo_hal_resources_init();
        // Its interrupt, left enabled for a rising edge.
        mmio_write32(0x12080010u, 1u << 4);
        mmio_write32(0x12080004u, 1u << 5);
        sim::gpio::drive(Domain::Uulp, 4, true);
        trace("not stopped");
    }),
                      "Not present");
}

TEST(GpioInterrupt, PinGroupLinesStopAsNotImplemented) {
    static const IRQn_Type lines[] = {19, 50, 51};
    for (const IRQn_Type line : lines) {
        SCOPED_TRACE(line);
        static IRQn_Type current;
        current = line;
        EXPECT_SIM_HALTED(simtest::run_on_board([] {
            NVIC_SetPriority(current, 5);
            NVIC_EnableIRQ(current);
            NVIC_SetPendingIRQ(current);
            // The barrier lets the pended interrupt be taken before the body returns.
            __ISB();
        }),
                          "Not implemented");
    }
}

// ---- Contract

struct StopCase {
    const char* what;
    void (*call)();
    const char* message;
};

const GpioPin hp_pin = {GpioTypeHp, 50};
const GpioPin ulp_pin = {GpioTypeUlp, 7};
const GpioPin uulp_pin = {GpioTypeUulp, 1};
const GpioPin uulp_pin4 = {GpioTypeUulp, 4};
// Type 3 is not a GpioType, so each switch on the type reaches its fatal default.
const GpioPin no_domain_pin = {static_cast<GpioType>(3), 1};

// vexo_check failures and fatal crashes halt with different messages, and this table fixes which
// misuse gives which message.
const StopCase stop_cases[] = {
    {"configure a null pin", [] { vexo_hal_gpio_init_simple(nullptr, GpioModeInput); }, "vexo_check failed"},
    {"pull on a UULP pin", [] { vexo_hal_gpio_init(&uulp_pin, GpioModeInput, GpioPullUp, GpioSpeedLow); },
     "vexo_check failed"},
    {"unknown mode on HP", [] { vexo_hal_gpio_init_simple(&hp_pin, static_cast<GpioMode>(3)); }, "Fatal Error"},
    {"unknown mode on ULP", [] { vexo_hal_gpio_init_simple(&ulp_pin, static_cast<GpioMode>(3)); }, "Fatal Error"},
    {"unknown mode on UULP", [] { vexo_hal_gpio_init_simple(&uulp_pin, static_cast<GpioMode>(3)); }, "Fatal Error"},
    {"configure an unknown domain", [] { vexo_hal_gpio_init_simple(&no_domain_pin, GpioModeInput); }, "Fatal Error"},
    {"read an unknown domain", [] { vexo_hal_gpio_read(&no_domain_pin); }, "Fatal Error"},
    {"read a null pin", [] { vexo_hal_gpio_read(nullptr); }, "vexo_check failed"},
    {"route an HP pin", [] { vexo_hal_gpio_enable_ulp_on_hp(&hp_pin, GpioAltFn3); }, "vexo_check failed"},
    {"route a UULP pin", [] { vexo_hal_gpio_enable_ulp_on_hp(&uulp_pin, GpioAltFn3); }, "vexo_check failed"},
    {"callback on a null pin", [] { vexo_hal_gpio_add_int_callback(nullptr, GpioConditionFall, record, nullptr); },
     "vexo_check failed"},
    {"null callback", [] { vexo_hal_gpio_add_int_callback(&hp_pin, GpioConditionFall, nullptr, nullptr); },
     "vexo_check failed"},
    {"callback on UULP pin 4",
     [] { vexo_hal_gpio_add_int_callback(&uulp_pin4, GpioConditionFall, record, nullptr); }, "vexo_check failed"},
    {"unknown condition on HP",
     [] { vexo_hal_gpio_add_int_callback(&hp_pin, static_cast<GpioCondition>(3), record, nullptr); },
     "Fatal Error"},
    {"unknown condition on UULP",
     [] { vexo_hal_gpio_add_int_callback(&uulp_pin, static_cast<GpioCondition>(3), record, nullptr); },
     "Fatal Error"},
    {"callback on an unknown domain",
     [] { vexo_hal_gpio_add_int_callback(&no_domain_pin, GpioConditionFall, record, nullptr); }, "Fatal Error"},
};

TEST(GpioContract, MisuseStops) {
    for (const StopCase& c : stop_cases) {
        SCOPED_TRACE(c.what);
        // Each misuse runs on its own board and must halt with its message.
        EXPECT_SIM_HALTED(simtest::run_on_board([&c] { c.call(); }), c.message);
    }
}

}  // namespace
