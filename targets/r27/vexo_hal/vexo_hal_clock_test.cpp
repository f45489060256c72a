// The clock start-up, the peripheral clock gates and the QSPI flash clock.
#include "vexo_hal/vexo_hal_clock.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core_cm4.h"
#include "mcpwm_driver.h"
#include "mmio.h"
#include "soc/clock_model.h"
#include "soc/gpio_model.h"
#include "soc/mcpwm_model.h"
#include "soc/qei_model.h"
#include "soc/rng_model.h"
#include "soc/uart_model.h"
#include "system_si91x.h"
#include "task.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_encoder.h"
#include "vexo_hal/vexo_hal_gpio.h"
#include "vexo_hal/vexo_hal_pwm.h"
#include "vexo_hal/vexo_hal_random.h"
#include "vexo_hal/vexo_hal_resources.h"
#include "vexo_hal/vexo_hal_serial.h"

namespace {

using sim::clock::Pll;

// The set register of each pair reads back the gate states, so the tests read these to see which
// gates are open.
constexpr uint32_t kGateSet1 = 0x46000000u;
constexpr uint32_t kGateSet2 = 0x46000008u;
constexpr uint32_t kGateSet3 = 0x46000010u;
constexpr uint32_t kUlpGates = 0x24041400u;
// CLK_CONFIG_REG1 and CLK_CONFIG_REG2 in the clock model: the QSPI select, divide factor and
// swallow in the first, odd division at bit 28 in the second.
constexpr uint32_t kConfig1 = 0x46000018u;
constexpr uint32_t kConfig2 = 0x4600001Cu;
// PLL_STAT_REG. The switched bit shows that a QSPI source change has finished.
constexpr uint32_t kPllStatus = 0x46000058u;
constexpr uint32_t kQspiSwitched = 1u << 9;

// The QSPI gates: clock and bus clock in the second group, one-hot and SoC-sync in the third.
constexpr uint32_t kQspiClock = 1u << 8;
// Bit positions of the VexoHalBusQSPI_* gates within their groups: 37 - 29 = 8, 38 - 29 = 9, 69 -
// 56 = 13 and 70 - 56 = 14.
constexpr uint32_t kQspiBusClock = 1u << 9;
constexpr uint32_t kQspiOneHot = 1u << 13;
constexpr uint32_t kQspiSocSync = 1u << 14;

using simtest::collect_log;
using simtest::collected_log;

// ---- Start-up

TEST(ClockInitEarly, RecomputesTheSystemClockFromTheResetClock) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(sim::clock::core_hz(), 40000000u);
        // Zeroed first, so that a 40 MHz reading afterwards can only come from the recomputation.
        SystemCoreClock = 0;
        vexo_hal_clock_init_early();
        EXPECT_EQ(SystemCoreClock, 40000000u);
    }));
}

// ---- The core clock

// The core clock seen by code over ten ticks of the kernel: the simulated time they took
// and the cycle counter's advance.
struct Ticks {
    // The simulated time spanned by the ten ticks.
    uint64_t us;
    // The DWT cycle counter's advance. Unsigned subtraction gives the right count even across a
    // wrap.
    uint32_t counter;
};

Ticks ten_ticks() {
    // Lines the start up with a tick edge, so the following ten ticks take exactly ten periods.
    vTaskDelay(1);  // from the start of a tick period
    const uint64_t start_us = simtest::now_us();
    const uint32_t start = DWT->CYCCNT;
    vTaskDelay(10);
    return Ticks{simtest::now_us() - start_us, DWT->CYCCNT - start};
}

struct CoreClockStep {
    const char* what;
    // When non-null, applied before the checks; the steps run in order in one simulation, each
    // starting from the state the previous one left.
    void (*change)();  // null: the board as it starts
    uint32_t hz;       // SystemCoreClock and the core clock afterwards
    uint32_t reload;   // SysTick's
    uint64_t tick_us;  // the tick's period
};

// SysTick keeps its reload of 179999 after the clock set-up. At 90 MHz a tick therefore lasts
// 180000 cycles / 90 MHz = 2000 µs, and at 40 MHz it lasts 4500 µs.
const CoreClockStep core_clock_steps[] = {
    // The kernel programmed the tick from the reset clock.
    {"reset", nullptr, 40000000u, 39999u, 1000u},
    {"clock set-up", [] { vexo_hal_clock_init(); }, 180000000u, 179999u, 1000u},
    // The tick keeps its reload, so it follows the core clock's rate.
    {"SoC PLL divided by 2",
     [] { EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 2), RSI_OK); }, 90000000u, 179999u, 2000u},
    {"reference clock", [] { EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0), RSI_OK); }, 40000000u,
     179999u, 4500u},
};

TEST(CoreClock, FollowsTheClockTreeAndDrivesTheTickAndTheCycleCounter) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const CoreClockStep& step : core_clock_steps) {
            SCOPED_TRACE(step.what);
            if (step.change != nullptr) step.change();
            EXPECT_EQ(sim::clock::core_hz(), step.hz);
            EXPECT_EQ(SystemCoreClock, step.hz);
            EXPECT_EQ(SysTick->LOAD, step.reload);
            const Ticks ticks = ten_ticks();
            EXPECT_EQ(ticks.us, 10u * step.tick_us);
            // The cycle counter counts core cycles; its own reads take a microsecond each.
            const uint64_t expected = ticks.us * (step.hz / 1000000u);
            EXPECT_GE(ticks.counter, expected);
            EXPECT_LE(ticks.counter, expected + 2u * (step.hz / 1000000u));
        }
    }));
}

// The PLL reports no lock and the switch to it is refused, so both the modelled core and
// SystemCoreClock stay at the reset 40 MHz.
TEST(CoreClock, AnUnlockedPllLeavesTheCoreWhereItRuns) {
    EXPECT_SIM_OK(simtest::run([] {
        sim::clock::set_pll_fails(Pll::Soc, true);
        EXPECT_EQ(RSI_CLK_SetSocPllFreq(M4CLK, 180000000u, 40000000u), ERROR_CLOCK_NOT_PRESENT);
        EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0), ERROR_CLOCK_NOT_PRESENT);
        EXPECT_EQ(sim::clock::core_hz(), 40000000u);
        EXPECT_EQ(SystemCoreClock, 40000000u);
    }));
}

TEST(ClockInit, MovesTheCoreToTheSocPllAndSetsUpTickInterfacePllAndFlashClock) {
    EXPECT_SIM_OK(simtest::run([] {
        // Starts capturing the log so the "Init OK" line can be compared below.
        collect_log();
        const TickType_t tick = xTaskGetTickCount();
        vexo_hal_clock_init();
        // The order the clock model saw: the reference-clock switch, the three set-up words (the
        // third ORed into a zero register), the SoC PLL, the switch to it, the interface PLL and
        // the last word. The QSPI flash clock writes are not part of this log.
        const std::vector<std::string> expected = {
            "core 0/0",
            "0x20280024 <- 0x00200000",
            "0x46008018 <- 0x00000010",
            "0x46008044 <- 0x00000010",
            "soc pll 180000000/40000000",
            "core 2/0",
            "intf pll 160000000/40000000",
            "0x24048120 <- 0x00040000",
        };
        EXPECT_EQ(sim::clock::operations(), expected);
        EXPECT_EQ(sim::clock::core_clock_source(), 2u);
        EXPECT_EQ(SystemCoreClock, 180000000u);
        EXPECT_EQ(sim::clock::core_hz(), 180000000u);

        // 180 MHz / 1 kHz - 1.
        EXPECT_EQ(SysTick->LOAD, 179999u);
        EXPECT_EQ(SysTick->CTRL & 7u, SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk);
        EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);

        // The flash clock from the interface PLL, divided by 1, no swallow, no odd division.
        const uint32_t config1 = mmio_read32(kConfig1);
        // The select is 1 (interface PLL), the factor at bits 3-8 is 1, and swallow bit 9 and
        // odd-division bit 28 are both clear.
        EXPECT_EQ(config1 & 0x7u, 1u);
        EXPECT_EQ((config1 >> 3) & 0x3Fu, 1u);
        EXPECT_EQ(config1 & (1u << 9), 0u);
        EXPECT_EQ(mmio_read32(kConfig2) & (1u << 28), 0u);
        EXPECT_EQ(mmio_read32(kGateSet2) & (kQspiClock | kQspiBusClock), kQspiClock | kQspiBusClock);
        // The SoC-sync gate stays closed, because the flash clock set-up closed it and only the
        // sync source reopens it.
        EXPECT_EQ(mmio_read32(kGateSet3) & (kQspiOneHot | kQspiSocSync), kQspiOneHot);

        // The line starts with the tick count at the time of logging and carries the colour codes
        // of the info level.
        EXPECT_EQ(collected_log(), std::to_string(tick) + " \x1b[0;32m[I][VexoHalClock] \x1b[0mInit OK\r\n");

        // The tick keeps its 1 kHz.
        const uint64_t start_us = simtest::now_us();
        vTaskDelay(10);
        // A 10 ms delay measured within 9 to 11 ms shows the tick stayed near 1 kHz after the
        // clock change.
        EXPECT_GE(simtest::now_us() - start_us, 9000u);
        EXPECT_LE(simtest::now_us() - start_us, 11000u);
    }));
}

TEST(ClockInit, LeavesTheTickAloneWhenItsReloadDoesNotFitTwentyFourBits) {
    EXPECT_SIM_OK(simtest::run([] {
        const uint32_t load = SysTick->LOAD;
        const uint32_t ctrl = SysTick->CTRL & 7u;
        // A SoC PLL that locks at 999 Hz: the reload would be 0xFFFFFFFF.
        sim::clock::set_pll_output(Pll::Soc, 999u);
        vexo_hal_clock_init();
        EXPECT_EQ(SystemCoreClock, 999u);
        EXPECT_EQ(SysTick->LOAD, load);
        EXPECT_EQ(SysTick->CTRL & 7u, ctrl);
        // The priority is set even when the tick is left alone.
        EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
    }));
}

// Each PLL fails in its own run. current is static so that the capture-free lambda can read it.
TEST(ClockInit, APllThatDoesNotLockStops) {
    static const Pll plls[] = {Pll::Soc, Pll::Intf};
    for (Pll pll : plls) {
        SCOPED_TRACE(static_cast<int>(pll));
        static Pll current;
        current = pll;
        EXPECT_SIM_HALTED(simtest::run([] {
                              sim::clock::set_pll_fails(current, true);
                              vexo_hal_clock_init();
                          }),
                          "vexo_check failed");
    }
}

// ---- Gates

struct GateCase {
    VexoHalBus bus;
    // Both pair and ULP cases read state from this register.
    uint32_t state_register;  // the set register of the pair, or the ULP register
    uint32_t bit;
};

// Covers the gates the drivers use, plus each group's ends, which catch an off-by-one in bus_group
// or in the ULP boundary.
const GateCase gate_cases[] = {
    // Every gate this system uses.
    {VexoHalBusUSART1_PCLK, kGateSet1, 0},
    {VexoHalBusUSART1_SCLK, kGateSet1, 1},
    {VexoHalBusUSART2_PCLK, kGateSet1, 2},
    {VexoHalBusUSART2_SCLK, kGateSet1, 3},
    {VexoHalBusHWRNG_PCLK, kGateSet1, 22},
    {VexoHalBusULPSS_CLK, kGateSet1, 31},
    {VexoHalBusUDMA_HCLK, kGateSet2, 6},
    {VexoHalBusQEI_PCLK, kGateSet2, 17},
    {VexoHalBusMCPWM_PCLK, kGateSet2, 18},
    {VexoHalBusEGPIO_CLK, kGateSet3, 16},
    {VexoHalBusUlpEGPIO_CLK_EN, kUlpGates, 14},
    {VexoHalBusUlpSCLK_UART, kUlpGates, 10},
    {VexoHalBusUlpPCLK_UART, kUlpGates, 9},
    // The first and last gate of each group.
    {VexoHalBusGEN_SPI_MST1_HCLK, kGateSet2, 0},
    {VexoHalBusRMII_SOFT_RESET, kGateSet2, 26},
    {VexoHalBusBUS_CLK, kGateSet3, 0},
    {VexoHalBusICACHE, kGateSet3, 22},
    {VexoHalBusUlpTOUCH_SENSOR_PCLK, kUlpGates, 0},
    {VexoHalBusUlpPCM, kUlpGates, 27},
};

TEST(BusGate, EnableAndDisableReachTheGateBitAndLeaveTheOthers) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const GateCase& c : gate_cases) {
            SCOPED_TRACE(int{c.bus});
            const uint32_t bit = 1u << c.bit;
            // A neighbouring gate at bit 20 or 21, chosen so that it never equals the gate under
            // test. It must survive both the enable and the disable.
            const uint32_t other = c.bit == 20 ? 1u << 21 : 1u << 20;
            // Only another gate of the same register is on.
            if (c.state_register == kUlpGates) {
                mmio_write32(kUlpGates, other);
            } else {
                // For a pair, writing all ones to the clear register (set + 4) closes every gate,
                // then the set register opens only the neighbour.
                mmio_write32(c.state_register + 4u, 0xFFFFFFFFu);
                mmio_write32(c.state_register, other);
            }
            vexo_hal_bus_enable(c.bus);
            EXPECT_EQ(mmio_read32(c.state_register), other | bit);
            vexo_hal_bus_disable(c.bus);
            EXPECT_EQ(mmio_read32(c.state_register), other);
        }
    }));
}

// Walks each group from its first value up to the next group's first, with VexoHalBusMAX closing
// the last group. It checks that masks are distinct within a group, which the compile-time check
// does not.
TEST(BusGate, EveryGateIsOneBitOfItsRegisterAndNoTwoShareOne) {
    const VexoHalBus firsts[] = {VexoHalBusUSART1_PCLK, VexoHalBusGEN_SPI_MST1_HCLK, VexoHalBusBUS_CLK,
                                 VexoHalBusUlpTOUCH_SENSOR_PCLK, VexoHalBusMAX};
    // Pins the group ends, so an inserted or removed enum value fails here.
    EXPECT_EQ(VexoHalBusMAX, 107);
    EXPECT_EQ(VexoHalBusULPSS_CLK, 28);
    EXPECT_EQ(VexoHalBusRMII_SOFT_RESET, 55);
    EXPECT_EQ(VexoHalBusICACHE, 78);
    EXPECT_EQ(VexoHalBusUlpPCM, 106);
    for (size_t group = 0; group < 4; ++group) {
        uint32_t seen = 0;
        for (int bus = firsts[group]; bus < firsts[group + 1]; ++bus) {
            SCOPED_TRACE(bus);
            const uint32_t mask = vexo_hal_bus[bus];
            EXPECT_NE(mask, 0u);
            EXPECT_EQ(mask & (mask - 1u), 0u);
            EXPECT_EQ(seen & mask, 0u);
            seen |= mask;
        }
    }
}

TEST(BusGate, EnablingTwiceStops) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          // The first enable succeeds; the second finds the gate already open and
                          // stops the system.
                          vexo_hal_bus_enable(VexoHalBusUDMA_HCLK);
                          vexo_hal_bus_enable(VexoHalBusUDMA_HCLK);
                      }),
                      "vexo_check failed");
}

TEST(BusGate, DisablingAGateThatWasNeverEnabledStops) {
    // At reset every gate is closed, so the first disable already finds the gate off, in a pair
    // and in the ULP register.
    static const VexoHalBus gates[] = {VexoHalBusEGPIO_CLK, VexoHalBusUlpEGPIO_CLK_EN};
    for (VexoHalBus gate : gates) {
        SCOPED_TRACE(int{gate});
        static VexoHalBus current;
        current = gate;
        EXPECT_SIM_HALTED(simtest::run([] { vexo_hal_bus_disable(current); }), "vexo_check failed");
    }
}

TEST(BusGate, ValueAboveTheTableStops) {
    // 107 is VexoHalBusMAX itself, the first value past the table.
    static void (*const calls[])() = {
        [] { vexo_hal_bus_enable(static_cast<VexoHalBus>(107)); },
        [] { vexo_hal_bus_disable(static_cast<VexoHalBus>(255)); },
    };
    for (auto call : calls) {
        static void (*current)();
        current = call;
        EXPECT_SIM_HALTED(simtest::run([] { current(); }), "vexo_check failed");
    }
}

// ---- What a closed gate does

// The far side of the UART under test: the bytes the chip sent.
struct FarSide final : sim::uart::Peer {
    std::string bytes;
    // Records every byte the chip sent, in order; the time argument is ignored.
    void received(uint8_t byte, uint64_t) override { bytes.push_back(static_cast<char>(byte)); }
};

FarSide& far_side() {
    // Made on first use and never deleted.
    static FarSide* side = new FarSide();
    return *side;
}

// What a peripheral did in an exercise, by name: "read yes, write no".
using Effects = std::vector<std::pair<const char*, bool>>;

// When all is given, every effect is printed with *all in place of its own outcome. Comparing the
// two texts checks every effect against the expectation, and a mismatch names the effect, e.g.
// "read yes, write no" against "read yes, write yes".
std::string effects_text(const Effects& effects, const bool* all = nullptr) {
    std::string text;
    for (const auto& [name, happened] : effects) {
        if (!text.empty()) text += ", ";
        text += std::string(name) + ((all != nullptr ? *all : happened) ? " yes" : " no");
    }
    return text;
}

// The case under test closes its gates at the point its exercise chooses, and opens
// them again to show what the closed peripheral kept.
const std::vector<VexoHalBus>* gates_of_case;
// When false, close_gates and reopen_gates do nothing, so the same exercise serves as the
// open-gate control.
bool gates_close;

void close_gates() {
    if (gates_close) {
        for (VexoHalBus gate : *gates_of_case) vexo_hal_bus_disable(gate);
    }
}

void reopen_gates() {
    if (gates_close) {
        for (VexoHalBus gate : *gates_of_case) vexo_hal_bus_enable(gate);
    }
}

// Whether `trigger` raises interrupt line `line`, seen with interrupts masked.
template <typename Trigger>
bool raises(uint32_t line, Trigger trigger) {
    // Interrupts are masked so the line stays pending rather than being taken. Clearing before and
    // after means only this trigger counts and nothing fires once interrupts are re-enabled.
    const auto irq = static_cast<IRQn_Type>(line);
    __disable_irq();
    NVIC_ClearPendingIRQ(irq);
    trigger();
    const bool raised = NVIC_GetPendingIRQ(irq) != 0;
    NVIC_ClearPendingIRQ(irq);
    __enable_irq();
    return raised;
}

// Pins: HP 30 and ULP 4 to configure, HP 31 and ULP 5 to read and to interrupt (the first
// slot of their domain: line 52 for HP pins, 18 for ULP pins).
const GpioPin hp_output = {GpioTypeHp, 30};
const GpioPin hp_input = {GpioTypeHp, 31};
const GpioPin ulp_output = {GpioTypeUlp, 4};
const GpioPin ulp_input = {GpioTypeUlp, 5};

template <const GpioPin* input>
void pins_set_up() {
    vexo_hal_resources_init();  // the pin interrupt lines
    vexo_hal_gpio_init(input, GpioModeInput, GpioPullNo, GpioSpeedLow);
    // The callback does nothing; registering it is what arms the pin's interrupt line.
    vexo_hal_gpio_add_int_callback(input, GpioConditionRiseFall, [](void*) {}, nullptr);
}

// Closes the gates, then reads the input driven high, configures the output with alternate
// function 3, and looks for the falling-edge interrupt. The output is judged after the gates
// reopen, showing whether a configuration written while closed was kept.
template <const GpioPin* output, const GpioPin* input, uint32_t line>
Effects pins_exercise() {
    const auto domain = static_cast<sim::gpio::Domain>(input->type);
    close_gates();
    sim::gpio::drive(domain, input->pin, true);
    const bool read = vexo_hal_gpio_read(input);
    vexo_hal_gpio_init_ex(output, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn3);
    const bool interrupt = raises(line, [domain] { sim::gpio::drive(domain, input->pin, false); });
    reopen_gates();
    const bool write = sim::gpio::function(domain, output->pin) == 3 && sim::gpio::is_output(domain, output->pin);
    return {{"read", read}, {"write", write}, {"interrupt", interrupt}};
}

// Indexed by VexoHalSerialId, which uart_set_up and uart_exercise rely on.
VexoHalSerialHandle serial_handles[] = {{VexoHalSerialIdUsart0, true}, {VexoHalSerialIdUart1, true},
                                        {VexoHalSerialIdUlpuart, true}};

template <VexoHalSerialId id>
void uart_set_up() {
    vexo_hal_serial_init(&serial_handles[id], 115200u);
    sim::uart::attach(static_cast<sim::uart::Port>(id), &far_side());
}

// A byte received before the gates close, read while they are; a byte on the way in as
// they close; a byte written to the data register while they are.
template <VexoHalSerialId id>
Effects uart_exercise() {
    // "z" has arrived before the gates close, so read tests the receive status through closed
    // gates. "y" is on the line as they close, and "w" is written straight to the data register
    // while they are closed.
    VexoHalSerialHandle* handle = &serial_handles[id];
    const auto port = static_cast<sim::uart::Port>(id);
    sim::uart::send(port, "z", 1);
    vexo_delay_ms(1);
    sim::uart::send(port, "y", 1);
    close_gates();
    const bool read = vexo_hal_serial_rx_available(handle);
    // Written directly at the UART's base address, without going through the driver.
    mmio_write32(vexo_hal_serial_resources[id].periph, 'w');
    vexo_delay_ms(1);
    reopen_gates();
    vexo_delay_ms(1);
    // With the gates open again, "w" reaches the far side only if the closed-gate write took
    // effect. received must be "zy" to show that neither incoming byte was lost.
    const bool write = far_side().bytes == "w";
    std::string received;
    while (vexo_hal_serial_rx_available(handle)) received.push_back(static_cast<char>(vexo_hal_serial_rx(handle)));
    return {{"read", read}, {"write", write}, {"receive", received == "zy"}};
}

// DMA's early set-up first, then USART0, then USART0's DMA, which depends on both.
void dma_set_up() {
    vexo_hal_dma_init_early();
    uart_set_up<VexoHalSerialIdUsart0>();
    vexo_hal_serial_dma_init(&serial_handles[0]);
}

// The controller's status register, and a transmission started while the gate is closed.
Effects dma_exercise() {
    static uint8_t block[] = {'d', 'm', 'a'};
    close_gates();
    // Any nonzero value read through the closed gate counts as a read.
    const bool read = mmio_read32(0x44030000u) != 0;
    const bool interrupt =
        raises(33, [] { vexo_hal_serial_dma_tx(&serial_handles[0], block, sizeof block); });
    reopen_gates();
    vexo_delay_ms(1);
    // After reopening, "dma" reaches the far side only if the start made while closed took effect.
    return {{"read", read}, {"write", far_side().bytes == "dma"}, {"interrupt", interrupt}};
}

void encoder_set_up() {
    vexo_hal_qei_set_delta_pos_callback([](int16_t, void*) {}, nullptr);
    vexo_hal_qei_init();
}

// The position counter read and written, a turn of the knob, a position match.
Effects encoder_exercise() {
    sim::qei::set_position(5);
    close_gates();
    // Reading 5 counts as a read. The write of 9 and the turn that follow would change the
    // position, which "count" checks after reopening.
    const bool read = mmio_read32(0x47060018u) == 5u;
    mmio_write32(0x47060018u, 9u);
    sim::qei::rotate(1);
    // The latch stands in for a position match; raises reports whether the encoder's line went
    // pending.
    const bool interrupt = raises(sim::qei::kLine, [] { sim::qei::latch(1u << 4); });
    reopen_gates();
    return {{"read", read}, {"count", sim::qei::position() != 5u}, {"interrupt", interrupt}};
}

void pwm_set_up() {
    vexo_hal_pwm_init();
    vexo_hal_pwm_start();
    vexo_hal_pwm_set_rgb(255, 0, 128);
}

// A word the set-up wrote, the light, a new colour and a channel stopped through the
// vendor driver.
Effects pwm_exercise() {
    close_gates();
    const bool read = mmio_read32(0x47070050u) == 1u;
    // lit checks that the pad still carries the duty the set-up's colour gave it.
    const bool lit = sim::mcpwm::pad_duty(0) == 59765u;
    vexo_hal_pwm_set_rgb(10, 0, 0);
    mcpwm_stop(0);
    reopen_gates();
    // Counts as a write if the new colour's duty reached channel 0 or the vendor stop took effect.
    const bool write = sim::mcpwm::duty(0) != 59765u || !sim::mcpwm::channel(0).running;
    return {{"read", read}, {"light", lit}, {"write", write}};
}

void rng_set_up() {
    vexo_hal_random_init();
    // Seeds after the driver's set-up, so the first word the fill reads is the model's first word
    // for this seed.
    sim::rng::seed(0x5EED);
}

// A fill of one word, and the enable bit.
Effects rng_exercise() {
    close_gates();
    uint8_t buf[4] = {};
    vexo_hal_random_fill_buf(buf, sizeof buf);
    const uint32_t word = sim::rng::sequence_word(0x5EED, 0);
    // Only the lowest and highest bytes of the word are compared.
    const bool read = buf[0] == static_cast<uint8_t>(word) && buf[3] == static_cast<uint8_t>(word >> 24);
    mmio_write32(0x45090000u, 1u);
    reopen_gates();
    const bool write = sim::rng::enabled();
    // Written back to 0 after the check.
    mmio_write32(0x45090000u, 0u);
    return {{"read", read}, {"write", write}};
}

struct ClosedGateCase {
    const char* peripheral;
    std::vector<VexoHalBus> gates;  // closed during the exercise, in the closed run
    void (*set_up)();               // the driver's set-up, which opens the gates it needs
    Effects (*exercise)();
};

// Each UART clock is its own case, so every gate on its own is shown to stop its peripheral.
const ClosedGateCase closed_gate_cases[] = {
    {"HP pins", {VexoHalBusEGPIO_CLK}, pins_set_up<&hp_input>, pins_exercise<&hp_output, &hp_input, 52>},
    {"ULP pins", {VexoHalBusUlpEGPIO_CLK_EN}, pins_set_up<&ulp_input>, pins_exercise<&ulp_output, &ulp_input, 18>},
    {"USART0 bus clock", {VexoHalBusUSART1_PCLK}, uart_set_up<VexoHalSerialIdUsart0>,
     uart_exercise<VexoHalSerialIdUsart0>},
    {"USART0 serial clock", {VexoHalBusUSART1_SCLK}, uart_set_up<VexoHalSerialIdUsart0>,
     uart_exercise<VexoHalSerialIdUsart0>},
    {"UART1 bus clock", {VexoHalBusUSART2_PCLK}, uart_set_up<VexoHalSerialIdUart1>,
     uart_exercise<VexoHalSerialIdUart1>},
    {"UART1 serial clock", {VexoHalBusUSART2_SCLK}, uart_set_up<VexoHalSerialIdUart1>,
     uart_exercise<VexoHalSerialIdUart1>},
    {"ULP UART subsystem clock", {VexoHalBusULPSS_CLK}, uart_set_up<VexoHalSerialIdUlpuart>,
     uart_exercise<VexoHalSerialIdUlpuart>},
    {"ULP UART bus clock", {VexoHalBusUlpPCLK_UART}, uart_set_up<VexoHalSerialIdUlpuart>,
     uart_exercise<VexoHalSerialIdUlpuart>},
    {"ULP UART serial clock", {VexoHalBusUlpSCLK_UART}, uart_set_up<VexoHalSerialIdUlpuart>,
     uart_exercise<VexoHalSerialIdUlpuart>},
    {"micro-DMA", {VexoHalBusUDMA_HCLK}, dma_set_up, dma_exercise},
    {"encoder", {VexoHalBusQEI_PCLK}, encoder_set_up, encoder_exercise},
    {"light PWM", {VexoHalBusMCPWM_PCLK}, pwm_set_up, pwm_exercise},
    {"random numbers", {VexoHalBusHWRNG_PCLK}, rng_set_up, rng_exercise},
};

// Each case runs twice on a fresh board, gate open first. Open, every effect must be "yes";
// closed, every effect must be "no".
TEST(ClosedGate, ThePeripheralReadsZeroIgnoresWritesAndRaisesNothingWhileOpenItWorks) {
    for (const ClosedGateCase& c : closed_gate_cases) {
        for (const bool open : {true, false}) {
            SCOPED_TRACE(std::string(c.peripheral) + (open ? ", gate open" : ", gate closed"));
            // Static so that the capture-free lambda passed to run_on_board can reach the case.
            static const ClosedGateCase* current;
            static bool current_open;
            current = &c;
            current_open = open;
            EXPECT_SIM_OK(simtest::run_on_board([] {
                current->set_up();
                gates_of_case = &current->gates;
                gates_close = !current_open;
                const Effects effects = current->exercise();
                EXPECT_EQ(effects_text(effects), effects_text(effects, &current_open));
            }));
        }
    }
}

TEST(ClosedGate, AtResetEveryGateIsClosedSoADriverThatForgetsItsGateGetsNothing) {
    EXPECT_SIM_OK(simtest::run([] {
        // All four gate registers read zero at reset.
        for (uint32_t gates : {kGateSet1, kGateSet2, kGateSet3, kUlpGates}) EXPECT_EQ(mmio_read32(gates), 0u);
        // The generator's driver without its start-up (vexo_hal_random_init opens the gate).
        sim::rng::seed(0x5EED);
        uint8_t buf[8];
        memset(buf, 0xA5, sizeof buf);
        // Without vexo_hal_random_init, every byte reads zero, overwriting the 0xA5 pattern, and
        // the model counts no output read.
        vexo_hal_random_fill_buf(buf, sizeof buf);
        for (uint8_t byte : buf) EXPECT_EQ(byte, 0u);
        EXPECT_EQ(sim::rng::output_reads(), 0u);
    }));
}

// Counted by the transmit callback. It is a global so the capture-free callback can reach it.
int dma_completions;

// A gate is closed just after a 64-byte DMA transmission starts. While it stays closed, only the
// listed count goes out and no completion is reported; after reopening, the whole block arrives in
// order and the callback runs exactly once.
TEST(ClosedGate, ATransmissionStopsWithItsClocksAndEndsWhenTheyReturn) {
    struct Case {
        const char* what;
        VexoHalBus gate;
        size_t sent;  // bytes that still go out
    };
    static const Case cases[] = {
        // The UART sends what its FIFO and its shift register hold.
        {"micro-DMA", VexoHalBusUDMA_HCLK, 17},
        // The byte on the line stops with the clock.
        {"USART0 serial clock", VexoHalBusUSART1_SCLK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        static const Case* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run_on_board([] {
            dma_set_up();
            vexo_hal_serial_set_tx_callback(
                &serial_handles[0], [](VexoHalSerialHandle*, VexoHalSerialTxEvent, void*) { ++dma_completions; },
                nullptr);
            static uint8_t block[64];
            for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>('A' + i % 26);
            vexo_hal_serial_dma_tx(&serial_handles[0], block, sizeof block);
            vexo_hal_bus_disable(current->gate);
            // 64 bytes take 5.6 ms at 115200 baud.
            vexo_delay_ms(20);
            EXPECT_EQ(far_side().bytes.size(), current->sent);
            EXPECT_EQ(dma_completions, 0);
            vexo_hal_bus_enable(current->gate);
            vexo_delay_ms(20);
            EXPECT_EQ(far_side().bytes, std::string(reinterpret_cast<const char*>(block), sizeof block));
            EXPECT_EQ(dma_completions, 1);
        }));
    }
}

TEST(ClosedGate, AUartWithoutItsClocksRequestsNoDma) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        dma_set_up();
        static int received;
        vexo_hal_serial_set_rx_callback(
            &serial_handles[0], [](VexoHalSerialHandle*, VexoHalSerialRxEvent, void*) { ++received; }, nullptr);
        sim::uart::send(sim::uart::Port::Usart0, "z", 1);
        vexo_delay_ms(1);  // the byte waits in the receive FIFO
        // With the bus clock closed, no DMA request leaves the UART.
        vexo_hal_bus_disable(VexoHalBusUSART1_PCLK);
        static uint8_t byte = 0;
        vexo_hal_serial_dma_rx_start(&serial_handles[0], &byte, 1);
        vexo_delay_ms(1);
        // Neither the callback nor the buffer is touched while the clock is off. Once the clock
        // returns, the waiting "z" is delivered.
        EXPECT_EQ(received, 0);
        EXPECT_EQ(byte, 0u);
        vexo_hal_bus_enable(VexoHalBusUSART1_PCLK);
        vexo_delay_ms(1);
        EXPECT_EQ(received, 1);
        EXPECT_EQ(byte, 'z');
    }));
}

// ---- QSPI flash clock

struct QspiSourceCase {
    const char* what;
    QSPI_CLK_SRC_SEL_T source;
    // The only PLL locked in the case. "Not running" cases lock a different PLL, so only the
    // source's own lock bit can pass.
    Pll running;  // the PLL that runs beside the reference clock
    rsi_error_t result;
    // Preset to 5. It stays 5 on every failure and for the sync source, which does not select.
    uint32_t selection;  // QSPI_CLK_SEL afterwards (5 was there before)
    uint32_t third_group;  // QSPI one-hot and SoC-sync gates afterwards
};

// The unknown value 5 lands in the default branch and still leaves the clocks ungated.
const QspiSourceCase qspi_source_cases[] = {
    {"reference clock", QSPI_ULPREFCLK, Pll::I2s, RSI_OK, 0, kQspiOneHot},
    {"interface PLL", QSPI_INTFPLLCLK, Pll::Intf, RSI_OK, 1, kQspiOneHot},
    {"modem PLL", QSPI_MODELPLLCLK2, Pll::Modem, RSI_OK, 2, kQspiOneHot},
    {"SoC PLL", QSPI_SOCPLLCLK, Pll::Soc, RSI_OK, 3, kQspiOneHot},
    {"SoC clock through the sync gate", M4_SOCCLKNOSWLSYNCCLKTREEGATED, Pll::I2s, RSI_OK, 5,
     kQspiOneHot | kQspiSocSync},
    {"interface PLL not running", QSPI_INTFPLLCLK, Pll::Soc, ERROR_CLOCK_NOT_PRESENT, 5, kQspiOneHot},
    {"modem PLL not running", QSPI_MODELPLLCLK2, Pll::Intf, ERROR_CLOCK_NOT_PRESENT, 5, kQspiOneHot},
    {"SoC PLL not running", QSPI_SOCPLLCLK, Pll::Modem, ERROR_CLOCK_NOT_PRESENT, 5, kQspiOneHot},
    {"unknown source", static_cast<QSPI_CLK_SRC_SEL_T>(5), Pll::Soc, INVALID_PARAMETERS, 5, kQspiOneHot},
};

TEST(QspiFlashClock, SelectsItsSourceAndUngatesTheClocksAgainOnEveryOutcome) {
    for (const QspiSourceCase& c : qspi_source_cases) {
        SCOPED_TRACE(c.what);
        static const QspiSourceCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            sim::clock::set_pll_locked(current->running, true);
            mmio_write32(kConfig1, 5u);
            // The SoC-sync gate starts open. Every case except the sync source ends with it
            // closed.
            mmio_write32(kGateSet3, kQspiSocSync);
            EXPECT_EQ(vexo_hal_qspi_flash_clk_config(M4CLK, current->source, Disable, Disable, 1), current->result);
            EXPECT_EQ(mmio_read32(kConfig1) & 0x7u, current->selection);
            // Whatever the outcome, the QSPI clock and bus clock end up open.
            EXPECT_EQ(mmio_read32(kGateSet2), kQspiClock | kQspiBusClock);
            EXPECT_EQ(mmio_read32(kGateSet3), current->third_group);
            if (current->result == RSI_OK) {
                // It returned once the switch was done.
                EXPECT_EQ(mmio_read32(kPllStatus) & kQspiSwitched, kQspiSwitched);
            }
        }));
    }
}

TEST(QspiFlashClock, WritesDivideFactorSwallowAndOddDivisionKeepingTheOtherFields) {
    struct Case {
        boolean_t swallow;
        boolean_t odd;
        uint32_t factor;
    };
    static const Case cases[] = {{Disable, Disable, 0}, {Enable, Disable, 1}, {Disable, Enable, 63}, {Enable, Enable, 42}};
    EXPECT_SIM_OK(simtest::run([] {
        // Bits 10 and up, above select, divide factor and swallow.
        constexpr uint32_t kOtherConfig1 = 0xFFFFFC00u;  // the fields above the QSPI ones
        constexpr uint32_t kOtherConfig2 = 0xEFFFFFFFu;  // everything but the odd division
        for (const Case& c : cases) {
            SCOPED_TRACE(c.factor);
            // 0x3F8 sets every divide-factor bit (0x1F8) and swallow (0x200) with select 0, so the
            // function must clear fields as well as set them.
            mmio_write32(kConfig1, kOtherConfig1 | 0x3F8u);
            // Odd division starts set, so a Disable argument has to clear it.
            mmio_write32(kConfig2, kOtherConfig2 | (1u << 28));
            EXPECT_EQ(vexo_hal_qspi_flash_clk_config(M4CLK, QSPI_ULPREFCLK, c.swallow, c.odd, c.factor), RSI_OK);
            const uint32_t config1 = mmio_read32(kConfig1);
            EXPECT_EQ(config1 & kOtherConfig1, kOtherConfig1);
            EXPECT_EQ(config1 & 0x7u, 0u);
            EXPECT_EQ((config1 >> 3) & 0x3Fu, c.factor);
            EXPECT_EQ((config1 >> 9) & 1u, c.swallow == Enable ? 1u : 0u);
            const uint32_t config2 = mmio_read32(kConfig2);
            EXPECT_EQ(config2 & kOtherConfig2, kOtherConfig2);
            EXPECT_EQ((config2 >> 28) & 1u, c.odd == Enable ? 1u : 0u);
        }
    }));
}

// Gates fully open and QSPI_CLK_SEL at 5 beforehand. Both refusals leave all three unchanged,
// showing that the checks come before any gating.
TEST(QspiFlashClock, NullBlockOrDivideFactorAboveSixtyThreeIsRefusedUntouched) {
    EXPECT_SIM_OK(simtest::run([] {
        mmio_write32(kGateSet2, kQspiClock | kQspiBusClock);
        mmio_write32(kGateSet3, kQspiOneHot | kQspiSocSync);
        mmio_write32(kConfig1, 5u);
        EXPECT_EQ(vexo_hal_qspi_flash_clk_config(nullptr, QSPI_ULPREFCLK, Disable, Disable, 1), INVALID_PARAMETERS);
        // 64 is the first factor above the six-bit field's maximum.
        EXPECT_EQ(vexo_hal_qspi_flash_clk_config(M4CLK, QSPI_ULPREFCLK, Disable, Disable, 64), INVALID_PARAMETERS);
        EXPECT_EQ(mmio_read32(kGateSet2), kQspiClock | kQspiBusClock);
        EXPECT_EQ(mmio_read32(kGateSet3), kQspiOneHot | kQspiSocSync);
        EXPECT_EQ(mmio_read32(kConfig1), 5u);
    }));
}

TEST(QspiFlashClock, CheckPresentReadsThePllLockBits) {
    EXPECT_SIM_OK(simtest::run([] {
        struct Case {
            CLK_PRESENT_T clock;
            Pll pll;
        };
        static const Case cases[] = {{SOC_PLL_CLK_PRESENT, Pll::Soc},
                                     {INTF_PLL_CLK_PRESENT, Pll::Intf},
                                     {I2S_PLL_CLK_PRESENT, Pll::I2s},
                                     {MODEM_PLL_CLK_PRESENT, Pll::Modem}};
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.clock));
            // With no PLL locked, every clock reports the not-present code.
            EXPECT_EQ(vexo_hal_qspi_flash_check_present(M4CLK, c.clock), 0x1701u);
            sim::clock::set_pll_locked(c.pll, true);
            EXPECT_EQ(vexo_hal_qspi_flash_check_present(M4CLK, c.clock), 0u);
            // Only its own lock bit counts.
            for (const Case& other : cases) {
                if (other.clock != c.clock) {
                    EXPECT_EQ(vexo_hal_qspi_flash_check_present(M4CLK, other.clock), 0x1701u);
                }
            }
            sim::clock::set_pll_locked(c.pll, false);
        }
        // 4 is past MODEM_PLL_CLK_PRESENT and is answered 0 without reading a lock bit.
        EXPECT_EQ(vexo_hal_qspi_flash_check_present(M4CLK, static_cast<CLK_PRESENT_T>(4)), 0u);
    }));
}

}  // namespace
