// The clock block of the application core: the peripheral clock gates (three set/clear
// register pairs at 0x46000000 and the ULP gate register at 0x24041400), the clock
// configuration registers with their switch status, the PLLs and the core clock
// selection, and the clock-related words the board writes once at start-up.
//
// The clock tree: at reset every gate is closed and the core runs from the 40 MHz
// reference clock. clk_m4_soc_clk_config selects the core's source (0 the reference
// clock, 2 the SoC PLL once it is locked) and its divider (0 and 1 undivided, n divides
// by n). The cycle counter, SysTick, the PWM unit and the encoder count at the core
// clock. The serial clocks: USART0's is selected by CLK_CONFIG_REG2 bits 0-2 and divided
// by bits 3-6, UART1's by bits 7-9 and 10-13 (selection 1: the core clock), the ULP
// UART's by ULP_UART_CLK_GEN_REG (0x24041420) bits 1-4 and CLK_CONFIG_REG4 bits 25-30
// (selection 6: the core clock through the ULP subsystem); a divider of 0 is undivided.
// Any other selection gives that UART no clock.
//
// Simulated time counts 180 cycles per microsecond (sim::cpu::cycles()) whatever the core
// clock; the models convert with core_cycles() and cycle_at_core().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim::clock {

enum class Pll : uint8_t { Soc, Intf, I2s, Modem };

constexpr uint32_t kReferenceHz = 40'000'000;

// ---- Peripheral clock gates
// A gate is one bit of one of the four gate registers: the three set/clear pairs of the
// clock block (their set register reads the gates), then the ULP register.
enum class GateRegister : uint8_t { First = 0, Second = 1, Third = 2, Ulp = 3 };
struct Gate {
    GateRegister reg;
    uint8_t bit;
};

// The gates of the peripherals on the bus.
namespace gate {
constexpr Gate kUsart0Bus{GateRegister::First, 0};     // USART1_PCLK
constexpr Gate kUsart0Serial{GateRegister::First, 1};  // USART1_SCLK
constexpr Gate kUart1Bus{GateRegister::First, 2};      // USART2_PCLK
constexpr Gate kUart1Serial{GateRegister::First, 3};   // USART2_SCLK
constexpr Gate kRng{GateRegister::First, 22};          // HWRNG_PCLK
constexpr Gate kUlpSubsystem{GateRegister::First, 31};  // ULPSS_CLK
constexpr Gate kUdma{GateRegister::Second, 6};         // UDMA_HCLK
constexpr Gate kQei{GateRegister::Second, 17};         // QEI_PCLK
constexpr Gate kMcpwm{GateRegister::Second, 18};       // MCPWM_PCLK
constexpr Gate kHpPins{GateRegister::Third, 16};       // EGPIO_CLK
constexpr Gate kUlpPins{GateRegister::Ulp, 14};        // ULP EGPIO_CLK_EN
constexpr Gate kUlpUartBus{GateRegister::Ulp, 9};      // ULP PCLK_UART
constexpr Gate kUlpUartSerial{GateRegister::Ulp, 10};  // ULP SCLK_UART
}  // namespace gate

bool is_open(Gate gate);

// `listener` runs after every write to a gate register or a clock selection and after
// every change of the core clock, on the simulated CPU with the run token held. The
// models use it to stop and resume with their clock.
void on_change(std::function<void()> listener);

// ---- The core clock
uint32_t core_hz();
// Cycles of the core clock since the CPU started, across every change of its rate.
uint64_t core_cycles();
// The same at simulated-time cycle `cycle` (not before the core clock's last change).
uint64_t core_cycles_at(uint64_t cycle);
// The first simulated-time cycle at which core_cycles() reaches `core_cycle` (now, if it
// already has).
uint64_t cycle_at_core(uint64_t core_cycle);

// ---- The serial clocks
enum class SerialClock : uint8_t { Usart0, Uart1, UlpUart };
// The clock of a UART's serial side as the tree gives it now (0: none). Gates are not
// part of it.
uint32_t serial_hz(SerialClock which);

// ---- For the vendor clock driver's stand-in
// Programs `pll` to `hz` from a reference of `reference_hz`; it locks at once unless a
// test made it fail. Returns whether it locked.
bool program_pll(Pll pll, uint32_t hz, uint32_t reference_hz);
bool pll_locked(Pll pll);
// Selects the application core's clock source and divider.
void set_core_clock(uint32_t source, uint32_t divider);

// ---- For tests
uint32_t pll_hz(Pll pll);  // 0 until programmed
uint32_t core_clock_source();
uint32_t core_clock_divider();
// A PLL that runs (locked) or not, without programming it.
void set_pll_locked(Pll pll, bool locked);
// Programming `pll` never locks.
void set_pll_fails(Pll pll, bool fails);
// Programming `pll` locks it at `hz` whatever it is asked for (0: at what it is asked for).
void set_pll_output(Pll pll, uint32_t hz);
// The clock operations asked for, in order: "core <source>/<divider>",
// "<soc|intf|i2s|modem> pll <hz>/<reference hz>" and the writes of the start-up words,
// "0x20280024 <- 0x00200000" (the word's value after the write).
const std::vector<std::string>& operations();

}  // namespace sim::clock
