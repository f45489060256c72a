// The vendor clock driver: the application core's clock block, its PLLs and the core
// clock switch.
#pragma once

#include <stdint.h>

#include "mmio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RSI_OK = 0,
    INVALID_PARAMETERS = 1,
    // The clock a selection needs is not running (its PLL is not locked).
    ERROR_CLOCK_NOT_PRESENT = 0x1701,
} rsi_error_t;

typedef enum {
    Disable = 0,
    Enable = 1,
} boolean_t;

// Sources of the application core's clock.
typedef enum {
    M4_ULPREFCLK = 0,  // the reference clock (40 MHz)
    M4_SOCPLLCLK = 2,  // the SoC PLL
} M4_SOC_CLK_SRC_SEL_T;

// Sources of the QSPI flash clock.
typedef enum {
    QSPI_ULPREFCLK = 0,
    QSPI_MODELPLLCLK2 = 1,
    QSPI_INTFPLLCLK = 2,
    QSPI_SOCPLLCLK = 3,
    M4_SOCCLKNOSWLSYNCCLKTREEGATED = 4,
} QSPI_CLK_SRC_SEL_T;

// The PLLs whose lock can be asked for.
typedef enum {
    SOC_PLL_CLK_PRESENT = 0,
    INTF_PLL_CLK_PRESENT = 1,
    I2S_PLL_CLK_PRESENT = 2,
    MODEM_PLL_CLK_PRESENT = 3,
} CLK_PRESENT_T;

#ifdef __cplusplus
}

// The clock block of the application core at 0x46000000.
struct M4CLK_Type {
    MmioReg32<0x46000000u> CLK_ENABLE_SET_REG1;
    MmioReg32<0x46000004u> CLK_ENABLE_CLEAR_REG1;
    MmioReg32<0x46000008u> CLK_ENABLE_SET_REG2;
    MmioReg32<0x4600000Cu> CLK_ENABLE_CLEAR_REG2;
    MmioReg32<0x46000010u> CLK_ENABLE_SET_REG3;
    MmioReg32<0x46000014u> CLK_ENABLE_CLEAR_REG3;
    MmioReg32<0x46000018u> CLK_CONFIG_REG1;
    MmioReg32<0x4600001Cu> CLK_CONFIG_REG2;
    MmioReg32<0x46000020u> CLK_CONFIG_REG3;
    MmioReg32<0x46000024u> CLK_CONFIG_REG4;
    MmioReg32<0x46000058u> PLL_STAT_REG;
};

inline M4CLK_Type rsi_m4clk_block;
#define M4CLK (&rsi_m4clk_block)

extern "C" {
#else
typedef struct M4CLK_Type M4CLK_Type;
#endif

// Switches the application core's clock to `clkSource`, divided by `divFactor`
// (0 and 1: undivided), and updates SystemCoreClock. A source whose PLL is not locked
// gives ERROR_CLOCK_NOT_PRESENT.
rsi_error_t clk_m4_soc_clk_config(M4CLK_Type* pCLK, M4_SOC_CLK_SRC_SEL_T clkSource, uint32_t divFactor);
// Programs the SoC PLL to `socPllFreq` Hz from the reference `pllRefClk` Hz and waits for
// its lock.
rsi_error_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* pCLK, uint32_t socPllFreq, uint32_t pllRefClk);
// Programs the interface PLL the same way.
rsi_error_t RSI_CLK_SetIntfPllFreq(const M4CLK_Type* pCLK, uint32_t intfPllFreq, uint32_t pllRefClk);

#ifdef __cplusplus
}
#endif
