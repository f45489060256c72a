// The vendor clock driver on the clock-block model: the core runs at the clock it
// selects, and the switch keeps SystemCoreClock current.
#include "cpu/cpu.h"
#include "rsi_rom_clks.h"
#include "soc/clock_model.h"
#include "system_si91x.h"

namespace {

// Common path of both PLL setters. A null block or a zero frequency gives INVALID_PARAMETERS
// before the clock model is touched. If programming fails, the result is ERROR_CLOCK_NOT_PRESENT.
rsi_error_t set_pll(const M4CLK_Type* pCLK, sim::clock::Pll pll, uint32_t hz, uint32_t reference_hz) {
    sim::cpu::require_token("a PLL set-up");
    if (pCLK == nullptr || hz == 0 || reference_hz == 0) return INVALID_PARAMETERS;
    return sim::clock::program_pll(pll, hz, reference_hz) ? RSI_OK : ERROR_CLOCK_NOT_PRESENT;
}

}  // namespace

extern "C" {

rsi_error_t clk_m4_soc_clk_config(M4CLK_Type* pCLK, M4_SOC_CLK_SRC_SEL_T clkSource, uint32_t divFactor) {
    sim::cpu::require_token("clk_m4_soc_clk_config");
    // divFactor must fit in 6 bits, 0 to 63. For example, 64 is refused.
    if (pCLK == nullptr || divFactor > 0x3Fu) return INVALID_PARAMETERS;
    switch (clkSource) {
        case M4_ULPREFCLK: break;
        case M4_SOCPLLCLK:
            // The SoC PLL is accepted only once it is locked, so RSI_CLK_SetSocPllFreq has to
            // succeed before the core can switch to it.
            if (!sim::clock::pll_locked(sim::clock::Pll::Soc)) return ERROR_CLOCK_NOT_PRESENT;
            break;
        default: return INVALID_PARAMETERS;
    }
    sim::clock::set_core_clock(static_cast<uint32_t>(clkSource), divFactor);
    // Runs after the switch so that SystemCoreClock reports the newly selected clock.
    SystemCoreClockUpdate();
    return RSI_OK;
}

rsi_error_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* pCLK, uint32_t socPllFreq, uint32_t pllRefClk) {
    return set_pll(pCLK, sim::clock::Pll::Soc, socPllFreq, pllRefClk);
}

rsi_error_t RSI_CLK_SetIntfPllFreq(const M4CLK_Type* pCLK, uint32_t intfPllFreq, uint32_t pllRefClk) {
    return set_pll(pCLK, sim::clock::Pll::Intf, intfPllFreq, pllRefClk);
}

}  // extern "C"
