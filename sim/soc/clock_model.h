// The clock block of the application core: the peripheral clock gates (three set/clear
// register pairs at 0x46000000 and the ULP gate register at 0x24041400), the clock
// configuration registers with their switch status, the PLLs and the core clock
// selection, and the clock-related words the board writes once at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::clock {

enum class Pll : uint8_t { Soc, Intf, I2s, Modem };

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
// The clock operations asked for, in order: "core <source>/<divider>",
// "<soc|intf|i2s|modem> pll <hz>/<reference hz>" and the writes of the start-up words,
// "0x20280024 <- 0x00200000" (the word's value after the write).
const std::vector<std::string>& operations();

}  // namespace sim::clock
