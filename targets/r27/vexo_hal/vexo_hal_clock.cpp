/*
 * Brings the application core from the reset reference clock onto the SoC PLL, programs the kernel
 * tick from the updated SystemCoreClock, starts the interface PLL and moves the QSPI flash clock
 * onto it. Peripheral clock gates are one bit mask per VexoHalBus value. bus_set finds the gate's
 * register from the value's range: a set/clear pair in the clock block, or the ULP register, which
 * is changed read-modify-write. It stops the system if the gate is already in the requested state.
 * The QSPI clock code is marked to run from RAM and reads only registers and compile-time
 * constants, because the flash loses its clock while that code runs.
 */
#include "vexo_hal/vexo_hal_clock.h"

#include <stddef.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core_cm4.h"
#include "mmio.h"
#include "ram_code.h"
#include "system_si91x.h"

extern "C" {

// Indexed by VexoHalBus. Each entry is the gate's bit within its own register, so bit numbers
// restart at 0 at each group boundary (29, 56, 79). The length is fixed at VexoHalBusMAX, so a
// missing initialiser would leave the last entries zero, and every_gate_has_one_bit rejects that
// at compile time.
constexpr uint32_t vexo_hal_bus[VexoHalBusMAX] = {
    // First pair.
    1u << 0,  // VexoHalBusUSART1_PCLK
    1u << 1,  // VexoHalBusUSART1_SCLK
    1u << 2,  // VexoHalBusUSART2_PCLK
    1u << 3,  // VexoHalBusUSART2_SCLK
    1u << 4,  // VexoHalBusCT_CLK
    1u << 5,  // VexoHalBusCT_PCLK
    1u << 6,  // VexoHalBusCCI_PCLK
    1u << 7,  // VexoHalBusCCI_HCLK
    1u << 8,  // VexoHalBusCCI_CLK
    1u << 9,  // VexoHalBusSD_MEM_INTF_CLK
    1u << 10,  // VexoHalBusSDIO_SYS_HCLK
    1u << 11,  // VexoHalBusROM_CLK
    1u << 12,  // VexoHalBusEFUSE_CLK
    1u << 13,  // VexoHalBusEFUSE_PCLK
    1u << 14,  // VexoHalBusPWR_CTRL_CLK
    1u << 15,  // VexoHalBusGPDMA_HCLK
    1u << 16,  // VexoHalBusSSI_SLAVE_HCLK
    1u << 17,  // VexoHalBusSSI_SLAVE_SCLK
    1u << 18,  // VexoHalBusI2C_CLK
    1u << 19,  // VexoHalBusI2C_2_CLK
    1u << 20,  // VexoHalBusCRC_CLK
    1u << 21,  // VexoHalBusSEMAPHORE_CLK
    1u << 22,  // VexoHalBusHWRNG_PCLK
    1u << 23,  // VexoHalBusSSI_MST_PCLK
    1u << 24,  // VexoHalBusSSI_MST_SCLK
    1u << 25,  // VexoHalBusCRYPTO_CLK
    1u << 26,  // VexoHalBusTOT_CLK
    1u << 27,  // VexoHalBusIOMUX_PCLK
    1u << 31,  // VexoHalBusULPSS_CLK

    // Second pair.
    1u << 0,  // VexoHalBusGEN_SPI_MST1_HCLK
    1u << 1,  // VexoHalBusGEN_SPI_MST1_SCLK
    1u << 2,  // VexoHalBusI2S_CLK
    1u << 3,  // VexoHalBusI2S_PCLK
    1u << 4,  // VexoHalBusSCT_CLK
    1u << 5,  // VexoHalBusSCT_PCLK
    1u << 6,  // VexoHalBusUDMA_HCLK
    1u << 7,  // VexoHalBusETH_HCLK
    1u << 8,  // VexoHalBusQSPI_CLK
    1u << 9,  // VexoHalBusQSPI_HCLK
    1u << 10,  // VexoHalBusCAN1_PCLK
    1u << 11,  // VexoHalBusCAN1_CLK
    1u << 12,  // VexoHalBusFIM_CLK
    1u << 13,  // VexoHalBusFIM_PCLK
    1u << 14,  // VexoHalBusI2C_1_CLK
    1u << 15,  // VexoHalBusEGPIO_PCLK
    1u << 16,  // VexoHalBusMCU_RTC_CLK
    1u << 17,  // VexoHalBusQEI_PCLK
    1u << 18,  // VexoHalBusMCPWM_PCLK
    1u << 19,  // VexoHalBusSIO_PCLK
    1u << 20,  // VexoHalBusSIO_CLK
    1u << 21,  // VexoHalBusMVP_CLK
    1u << 22,  // VexoHalBusHIF_HCLK
    1u << 23,  // VexoHalBusSDMEM_HCLK
    1u << 24,  // VexoHalBusADC_PCLK
    1u << 25,  // VexoHalBusDAC_PCLK
    1u << 26,  // VexoHalBusRMII_SOFT_RESET

    // Third pair.
    1u << 0,  // VexoHalBusBUS_CLK
    1u << 1,  // VexoHalBusM4_CORE_CLK
    1u << 2,  // VexoHalBusCM_BUS_CLK
    1u << 3,  // VexoHalBusMISC_CONFIG_PCLK
    1u << 4,  // VexoHalBusSRAM_CLK
    1u << 5,  // VexoHalBusNWP_SRAM_CLK
    1u << 6,  // VexoHalBusMEM_SHARE_CLK
    1u << 7,  // VexoHalBusFLASH_CTRL_CLK
    1u << 8,  // VexoHalBusDEBUG_CLK
    1u << 9,  // VexoHalBusTRACE_CLK
    1u << 10,  // VexoHalBusSYSTICK_REF_CLK
    1u << 11,  // VexoHalBusWDT_PCLK
    1u << 12,  // VexoHalBusTIMESTAMP_CLK
    1u << 13,  // VexoHalBusQSPI_CLK_ONEHOT
    1u << 14,  // VexoHalBusQSPI_M4_SOC_SYNC
    1u << 15,  // VexoHalBusGPIO_INTR_CLK
    1u << 16,  // VexoHalBusEGPIO_CLK
    1u << 17,  // VexoHalBusI2S_CLK_ONEHOT
    1u << 18,  // VexoHalBusSDMEM_CLK_ONEHOT
    1u << 19,  // VexoHalBusCT_CLK_ONEHOT
    1u << 20,  // VexoHalBusM4SS_AXI_CLK
    1u << 21,  // VexoHalBusM4SS_AHB_CLK
    1u << 22,  // VexoHalBusICACHE

    // ULP clock register.
    1u << 0,  // VexoHalBusUlpTOUCH_SENSOR_PCLK
    1u << 1,  // VexoHalBusUlpTOUCH_SENSOR_CLK
    1u << 2,  // VexoHalBusUlpAUX_PCLK
    1u << 3,  // VexoHalBusUlpAUX_CLK
    1u << 4,  // VexoHalBusUlpFIM_PCLK
    1u << 5,  // VexoHalBusUlpFIM_CLK
    1u << 6,  // VexoHalBusUlpVAD_PCLK
    1u << 7,  // VexoHalBusUlpVAD_CLK
    1u << 8,  // VexoHalBusUlpTIMER_PCLK
    1u << 9,  // VexoHalBusUlpPCLK_UART
    1u << 10,  // VexoHalBusUlpSCLK_UART
    1u << 11,  // VexoHalBusUlpSSI_PCLK
    1u << 12,  // VexoHalBusUlpSSI_SCLK
    1u << 13,  // VexoHalBusUlpI2C_CLK
    1u << 14,  // VexoHalBusUlpEGPIO_CLK_EN
    1u << 15,  // VexoHalBusUlpI2S_PCLK
    1u << 16,  // VexoHalBusUlpI2S_SCLK
    1u << 17,  // VexoHalBusUlpIR_PCLK
    1u << 18,  // VexoHalBusUlpIR_CLK
    1u << 19,  // VexoHalBusUlpUDMA_HCLK
    1u << 20,  // VexoHalBusUlpADC_PCLK
    1u << 21,  // VexoHalBusUlpDAC_PCLK
    1u << 22,  // VexoHalBusUlpTIMER_CLK
    1u << 23,  // VexoHalBusUlpCOMP_PCLK
    1u << 24,  // VexoHalBusUlpEXT_TRIG_CLK
    1u << 25,  // VexoHalBusUlpVAD_FAST_CLK
    1u << 26,  // VexoHalBusUlpREF_CLK
    1u << 27,  // VexoHalBusUlpPCM
};

}  // extern "C"

namespace {

// Requires each mask to be nonzero with exactly one bit set. mask & (mask - 1) clears the lowest
// set bit: 0x10 gives 0 and passes, while 0x18 gives 0x10 and fails. It does not check that two
// gates of one group have different bits.
constexpr bool every_gate_has_one_bit() {
    for (uint32_t mask : vexo_hal_bus) {
        if (mask == 0 || (mask & (mask - 1u)) != 0) return false;
    }
    return true;
}
static_assert(every_gate_has_one_bit());

// The gate registers: three set/clear pairs in the clock block, then the ULP register.
struct BusGroup {
    // The lowest VexoHalBus value of the group. Every value from here up to the next group's first
    // belongs to it.
    VexoHalBus first;
    // Writing a mask here opens those gates, and reading it gives the current gate states, which
    // bus_set uses as the gate's state.
    uint32_t set;
    // Writing a mask here closes those gates; the other gates in the register are not affected.
    uint32_t clear;
};

// Must stay sorted by first, because bus_group scans it in order. The ULP gates have no entry,
// since bus_set sends every value from kFirstUlpBus up to kUlpClockRegister.
constexpr BusGroup kBusGroups[] = {
    {VexoHalBusUSART1_PCLK, 0x46000000u, 0x46000004u},
    {VexoHalBusGEN_SPI_MST1_HCLK, 0x46000008u, 0x4600000Cu},
    {VexoHalBusBUS_CLK, 0x46000010u, 0x46000014u},
};
// Gates from this value up live in the single ULP register rather than in a set/clear pair.
constexpr VexoHalBus kFirstUlpBus = VexoHalBusUlpTOUCH_SENSOR_PCLK;
// A plain register with no set/clear partner, so a change has to be a read-modify-write inside the
// critical section.
constexpr uint32_t kUlpClockRegister = 0x24041400u;

// Clock and power set-up words.
constexpr uint32_t kSetupWord0 = 0x20280024u;
// Written by vexo_hal_clock_init in this fixed order; the clock test checks exactly these
// addresses and values in the model's operation log.
constexpr uint32_t kSetupWord0Value = 0x200000u;
constexpr uint32_t kSetupWord1 = 0x46008018u;
constexpr uint32_t kSetupWord1Value = 0x10u;
constexpr uint32_t kSetupWord2 = 0x46008044u;
constexpr uint32_t kSetupWord2Bit = 1u << 4;
constexpr uint32_t kSetupWord3 = 0x24048120u;
constexpr uint32_t kSetupWord3Bit = 1u << 18;

// The rate the PLLs are programmed from, and the rate the core runs at out of reset in the tests.
constexpr uint32_t kReferenceClockHz = 40000000u;
// The core's target rate. With kTickHz this gives a SysTick reload of 180000000 / 1000 - 1 =
// 179999.
constexpr uint32_t kSocPllHz = 180000000u;
constexpr uint32_t kIntfPllHz = 160000000u;
// One kernel tick per millisecond.
constexpr uint32_t kTickHz = 1000u;
// The NVIC priority given to SysTick; it is set whether or not the tick itself is reprogrammed.
constexpr uint32_t kTickLevel = 15u;
// The QSPI divide factor used at start-up. It must fit the six-bit field, so it may range from 0
// to kQspiDivFactorMax.
constexpr uint32_t kQspiDivFactor = 1u;

// CLK_CONFIG_REG1.
constexpr uint32_t QSPI_CLK_SEL_Msk = 0x7u << 0;
constexpr uint32_t QSPI_CLK_DIV_FAC_Pos = 3u;
// Six bits starting at bit 3, i.e. 0x1F8.
constexpr uint32_t QSPI_CLK_DIV_FAC_Msk = 0x3Fu << QSPI_CLK_DIV_FAC_Pos;
// The swallow bit sits just above the divide factor, so together the fields occupy bits 3 to 9.
constexpr uint32_t QSPI_CLK_SWALLOW_SEL_Msk = 1u << 9;
// CLK_CONFIG_REG2.
constexpr uint32_t QSPI_ODD_DIV_SEL_Msk = 1u << 28;
// PLL_STAT_REG.
constexpr uint32_t INTFPLL_LOCK_Msk = 1u << 3;
constexpr uint32_t I2SPLL_LOCK_Msk = 1u << 4;
constexpr uint32_t SOCPLL_LOCK_Msk = 1u << 5;
constexpr uint32_t MODEMPLL_LOCK_Msk = 1u << 6;
// Set by the hardware once a QSPI_CLK_SEL change has taken effect. vexo_hal_qspi_flash_clk_config
// waits on it before writing the divider.
constexpr uint32_t QSPI_CLK_SWITCHED_Msk = 1u << 9;
// The lock bit numbers by CLK_PRESENT_T value, one nibble each from the lowest: the lock
// mask comes from one constant rather than a table, which would lie in flash (and inline,
// so that it runs where its caller runs).
constexpr uint32_t kPllLockBitNumbers = 5u << 0 | 3u << 4 | 4u << 8 | 6u << 12;
// Takes the nibble at position clk and shifts 1 by it. SOC_PLL_CLK_PRESENT (0) reads bits 0-3,
// which hold 5, giving 1u << 5. INTF_PLL_CLK_PRESENT (1) reads bits 4-7, which hold 3, giving 1u
// << 3. Values above 3 must be filtered by the caller, as vexo_hal_qspi_flash_check_present does.
[[gnu::always_inline]] constexpr uint32_t pll_lock_mask(CLK_PRESENT_T clk) {
    return 1u << ((kPllLockBitNumbers >> (4u * static_cast<uint32_t>(clk))) & 0xFu);
}
// These checks pin the nibble order to both the enum values and the lock masks, so a reordered
// constant fails the build.
static_assert(pll_lock_mask(SOC_PLL_CLK_PRESENT) == SOCPLL_LOCK_Msk);
static_assert(pll_lock_mask(INTF_PLL_CLK_PRESENT) == INTFPLL_LOCK_Msk);
static_assert(pll_lock_mask(I2S_PLL_CLK_PRESENT) == I2SPLL_LOCK_Msk);
static_assert(pll_lock_mask(MODEM_PLL_CLK_PRESENT) == MODEMPLL_LOCK_Msk);

// The largest value that fits the six-bit QSPI_CLK_DIV_FAC field; 64 is refused.
constexpr uint32_t kQspiDivFactorMax = 63u;
// The QSPI gates, as constants: the code that changes the flash clock reads nothing
// from flash, the gate table included.
constexpr uint32_t kQspiClkGate = vexo_hal_bus[VexoHalBusQSPI_CLK];
// Each gate constant is evaluated at compile time from the constexpr table, so it becomes an
// immediate in the RAM code rather than a load from the table in flash.
constexpr uint32_t kQspiHclkGate = vexo_hal_bus[VexoHalBusQSPI_HCLK];
constexpr uint32_t kQspiOneHotGate = vexo_hal_bus[VexoHalBusQSPI_CLK_ONEHOT];
constexpr uint32_t kQspiSocSyncGate = vexo_hal_bus[VexoHalBusQSPI_M4_SOC_SYNC];
// QSPI_CLK_SEL values by source.
constexpr uint32_t kQspiSelectReference = 0u;
// Only these four sources go through QSPI_CLK_SEL. The SoC-sync source leaves the field holding
// whatever it held before.
constexpr uint32_t kQspiSelectIntfPll = 1u;
constexpr uint32_t kQspiSelectModemPll = 2u;
constexpr uint32_t kQspiSelectSocPll = 3u;

// Advances while the next group's first value is at or below bus, so the last group whose first is
// ≤ bus wins. For example, bus 37 (QSPI_CLK) passes 29 but not 56, so it lands in the second pair.
// Only valid for values below kFirstUlpBus.
const BusGroup& bus_group(VexoHalBus bus) {
    size_t index = 0;
    while (index + 1 < sizeof kBusGroups / sizeof kBusGroups[0] && bus >= kBusGroups[index + 1].first) ++index;
    return kBusGroups[index];
}

// The range check comes before the table is indexed, so 107 or 255 stop the system. The state read
// and the write share one critical section, so the state check and the ULP read-modify-write
// cannot interleave with another caller.
void bus_set(VexoHalBus bus, bool enable) {
    vexo_check(bus < VexoHalBusMAX);
    const uint32_t mask = vexo_hal_bus[bus];
    VEXO_CRITICAL_ENTER();
    if (bus < kFirstUlpBus) {
        const BusGroup& group = bus_group(bus);
        // The set register reads back the gate states, so this reflects whether the gate is open
        // now.
        const bool enabled = (mmio_read32(group.set) & mask) != 0;
        // Enabling an open gate or disabling a closed one stops the system, which forces every
        // enable to be paired with a disable.
        vexo_check(enabled != enable);
        // A pair takes a single one-bit write to either its set or its clear register, so other
        // gates are left alone without any read-modify-write.
        mmio_write32(enable ? group.set : group.clear, mask);
    } else {
        const uint32_t value = mmio_read32(kUlpClockRegister);
        const bool enabled = (value & mask) != 0;
        vexo_check(enabled != enable);
        // Writes back the value just read with only this bit changed, which keeps every other ULP
        // gate as it was.
        mmio_write32(kUlpClockRegister, enable ? value | mask : value & ~mask);
    }
    VEXO_CRITICAL_EXIT();
}

// The QSPI clock and bus clock and the QSPI one-hot clock; called while the flash clock
// is off.
VEXO_RAM_CODE void qspi_clocks_ungate(M4CLK_Type* pCLK) {
    // Reopens the QSPI clock and bus clock through the set registers. The SoC-sync gate is left as
    // the caller set it.
    pCLK->CLK_ENABLE_SET_REG2 = kQspiClkGate | kQspiHclkGate;
    pCLK->CLK_ENABLE_SET_REG3 = kQspiOneHotGate;
}

}  // namespace

extern "C" {

// Only recomputes SystemCoreClock from the current clock tree. Out of reset the tests show this
// gives 40 MHz.
void vexo_hal_clock_init_early(void) { SystemCoreClockUpdate(); }

void vexo_hal_clock_init(void) {
    // The core is moved to the reference clock before the SoC PLL is reprogrammed below, and
    // returns to the PLL only afterwards. Each vexo_check stops the system on a nonzero result, so
    // a PLL that does not lock halts the boot.
    vexo_check(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0) == RSI_OK);
    // Three words written in this order; the third is a read-modify-write that keeps its other
    // bits.
    mmio_write32(kSetupWord0, kSetupWord0Value);
    mmio_write32(kSetupWord1, kSetupWord1Value);
    mmio_write32(kSetupWord2, mmio_read32(kSetupWord2) | kSetupWord2Bit);
    vexo_check(RSI_CLK_SetSocPllFreq(M4CLK, kSocPllHz, kReferenceClockHz) == RSI_OK);
    vexo_check(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0) == RSI_OK);

    // SysTick counts reload + 1 cycles per tick: 180000000 / 1000 - 1 = 179999. If SystemCoreClock
    // is below 1000, the quotient is 0 and the unsigned subtraction wraps to 0xFFFFFFFF.
    const uint32_t reload = SystemCoreClock / kTickHz - 1u;
    // A reload wider than 24 bits leaves SysTick exactly as the kernel set it. The priority below
    // is still applied in that case.
    if (reload <= SysTick_LOAD_RELOAD_Msk) {
        SysTick->LOAD = reload;
        // Writing VAL clears the current count, so the first period after the change is a full
        // one.
        SysTick->VAL = 0;
        // Selects the core clock as the source, enables the tick interrupt and starts the counter.
        SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    }

    // The interface PLL must be locked before the flash clock moves onto it. Otherwise the next
    // call returns ERROR_CLOCK_NOT_PRESENT and the check stops the system.
    vexo_check(RSI_CLK_SetIntfPllFreq(M4CLK, kIntfPllHz, kReferenceClockHz) == RSI_OK);
    // Puts the flash clock on the interface PLL with divide factor 1, no swallow and no odd
    // division.
    vexo_check(vexo_hal_qspi_flash_clk_config(M4CLK, QSPI_INTFPLLCLK, Disable, Disable, kQspiDivFactor) == RSI_OK);
    NVIC_SetPriority(SysTick_IRQn, kTickLevel);
    mmio_write32(kSetupWord3, mmio_read32(kSetupWord3) | kSetupWord3Bit);
    // Logged only after every check above has passed.
    vexo_log_print_format(VexoLogLevelInfo, "VexoHalClock", "Init OK");
}

void vexo_hal_bus_init_early(void) {}

void vexo_hal_bus_enable(VexoHalBus bus) { bus_set(bus, true); }

void vexo_hal_bus_disable(VexoHalBus bus) { bus_set(bus, false); }

// Closes the QSPI gates, selects the source, waits until the hardware reports the switch, writes
// the divider fields, then reopens the gates. It runs from RAM and reads only constants and
// registers, and its helpers carry the same mark.
VEXO_RAM_CODE rsi_error_t vexo_hal_qspi_flash_clk_config(M4CLK_Type* pCLK, QSPI_CLK_SRC_SEL_T clkSource,
                                                          boolean_t swalloEn, boolean_t OddDivEn, uint32_t divFactor) {
    // Refused before any register is touched, so the gates and configuration stay exactly as they
    // were.
    if (pCLK == NULL || divFactor > kQspiDivFactorMax) return INVALID_PARAMETERS;

    // From here on every return passes through qspi_clocks_ungate, so the flash clocks come back
    // whatever the outcome. The SoC-sync gate stays closed unless the sync source reopens it.
    pCLK->CLK_ENABLE_CLEAR_REG2 = kQspiClkGate;
    pCLK->CLK_ENABLE_CLEAR_REG3 = kQspiOneHotGate | kQspiSocSyncGate;

    // The defaults matter only where a case leaves them: select false skips the QSPI_CLK_SEL
    // write, and required is read only when requires_pll is set.
    bool select = true;
    uint32_t selection = kQspiSelectReference;
    CLK_PRESENT_T required = SOC_PLL_CLK_PRESENT;
    bool requires_pll = false;
    switch (clkSource) {
        case QSPI_ULPREFCLK: selection = kQspiSelectReference; break;
        case QSPI_MODELPLLCLK2:
            selection = kQspiSelectModemPll;
            required = MODEM_PLL_CLK_PRESENT;
            requires_pll = true;
            break;
        case QSPI_INTFPLLCLK:
            selection = kQspiSelectIntfPll;
            required = INTF_PLL_CLK_PRESENT;
            requires_pll = true;
            break;
        case QSPI_SOCPLLCLK:
            selection = kQspiSelectSocPll;
            required = SOC_PLL_CLK_PRESENT;
            requires_pll = true;
            break;
        // This source is taken by opening the SoC-sync gate rather than through QSPI_CLK_SEL. The
        // field therefore keeps its old value; in the test, 5 stays 5.
        case M4_SOCCLKNOSWLSYNCCLKTREEGATED:
            select = false;
            pCLK->CLK_ENABLE_SET_REG3 = kQspiSocSyncGate;
            break;
        // An unknown source still reopens the clocks that were closed above before it returns.
        default:
            qspi_clocks_ungate(pCLK);
            return INVALID_PARAMETERS;
    }
    // Checked after gating but before selecting, so an unlocked PLL leaves QSPI_CLK_SEL unchanged.
    if (requires_pll && vexo_hal_qspi_flash_check_present(pCLK, required) != 0) {
        qspi_clocks_ungate(pCLK);
        return ERROR_CLOCK_NOT_PRESENT;
    }
    // Replaces only the three-bit select field and keeps the rest of the register.
    if (select) pCLK->CLK_CONFIG_REG1 = (pCLK->CLK_CONFIG_REG1 & ~QSPI_CLK_SEL_Msk) | selection;

    // Busy-waits until the switched bit is set. This also runs for the sync source, where no
    // select write was made.
    while ((pCLK->PLL_STAT_REG & QSPI_CLK_SWITCHED_Msk) == 0) {
    }

    // Clears the divide factor and swallow fields together, then sets them from the arguments. For
    // example, factor 42 contributes 42 << 3 = 0x150; the other bits are kept.
    uint32_t config1 = pCLK->CLK_CONFIG_REG1 & ~(QSPI_CLK_DIV_FAC_Msk | QSPI_CLK_SWALLOW_SEL_Msk);
    config1 |= divFactor << QSPI_CLK_DIV_FAC_Pos;
    if (swalloEn != Disable) config1 |= QSPI_CLK_SWALLOW_SEL_Msk;
    pCLK->CLK_CONFIG_REG1 = config1;
    // Odd division lives in the second register; only bit 28 is changed.
    uint32_t config2 = pCLK->CLK_CONFIG_REG2 & ~QSPI_ODD_DIV_SEL_Msk;
    if (OddDivEn != Disable) config2 |= QSPI_ODD_DIV_SEL_Msk;
    pCLK->CLK_CONFIG_REG2 = config2;

    qspi_clocks_ungate(pCLK);
    return RSI_OK;
}

VEXO_RAM_CODE uint32_t vexo_hal_qspi_flash_check_present(const M4CLK_Type* pCLK, CLK_PRESENT_T clkPresent) {
    // Values above MODEM_PLL_CLK_PRESENT report 0, meaning present, without reading the register.
    // This also keeps pll_lock_mask within its four nibbles.
    if (clkPresent > MODEM_PLL_CLK_PRESENT) return 0;
    // Only the requested PLL's own lock bit counts.
    const bool locked = (pCLK->PLL_STAT_REG & pll_lock_mask(clkPresent)) != 0;
    return locked ? 0u : static_cast<uint32_t>(ERROR_CLOCK_NOT_PRESENT);
}

}  // extern "C"
