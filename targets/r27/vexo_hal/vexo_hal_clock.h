// The application core's clocks: the start-up to the 180 MHz system clock with the
// kernel tick, the interface PLL and the QSPI flash clock, and the peripheral clock gates.
#pragma once

#include <stdint.h>

#include "rsi_rom_clks.h"

#ifdef __cplusplus
extern "C" {
#endif

// One value per peripheral clock gate.
typedef enum : uint8_t {
    // The first clock-enable register pair (set 0x46000000, clear 0x46000004).
    VexoHalBusUSART1_PCLK = 0,
    VexoHalBusUSART1_SCLK = 1,
    VexoHalBusUSART2_PCLK = 2,
    VexoHalBusUSART2_SCLK = 3,
    VexoHalBusCT_CLK = 4,
    VexoHalBusCT_PCLK = 5,
    VexoHalBusCCI_PCLK = 6,
    VexoHalBusCCI_HCLK = 7,
    VexoHalBusCCI_CLK = 8,
    VexoHalBusSD_MEM_INTF_CLK = 9,
    VexoHalBusSDIO_SYS_HCLK = 10,
    VexoHalBusROM_CLK = 11,
    VexoHalBusEFUSE_CLK = 12,
    VexoHalBusEFUSE_PCLK = 13,
    VexoHalBusPWR_CTRL_CLK = 14,
    VexoHalBusGPDMA_HCLK = 15,
    VexoHalBusSSI_SLAVE_HCLK = 16,
    VexoHalBusSSI_SLAVE_SCLK = 17,
    VexoHalBusI2C_CLK = 18,
    VexoHalBusI2C_2_CLK = 19,
    VexoHalBusCRC_CLK = 20,
    VexoHalBusSEMAPHORE_CLK = 21,
    VexoHalBusHWRNG_PCLK = 22,
    VexoHalBusSSI_MST_PCLK = 23,
    VexoHalBusSSI_MST_SCLK = 24,
    VexoHalBusCRYPTO_CLK = 25,
    VexoHalBusTOT_CLK = 26,
    VexoHalBusIOMUX_PCLK = 27,
    VexoHalBusULPSS_CLK = 28,

    // The second pair (set 0x46000008, clear 0x4600000C).
    VexoHalBusGEN_SPI_MST1_HCLK = 29,
    VexoHalBusGEN_SPI_MST1_SCLK = 30,
    VexoHalBusI2S_CLK = 31,
    VexoHalBusI2S_PCLK = 32,
    VexoHalBusSCT_CLK = 33,
    VexoHalBusSCT_PCLK = 34,
    VexoHalBusUDMA_HCLK = 35,
    VexoHalBusETH_HCLK = 36,
    VexoHalBusQSPI_CLK = 37,
    VexoHalBusQSPI_HCLK = 38,
    VexoHalBusCAN1_PCLK = 39,
    VexoHalBusCAN1_CLK = 40,
    VexoHalBusFIM_CLK = 41,
    VexoHalBusFIM_PCLK = 42,
    VexoHalBusI2C_1_CLK = 43,
    VexoHalBusEGPIO_PCLK = 44,
    VexoHalBusMCU_RTC_CLK = 45,
    VexoHalBusQEI_PCLK = 46,
    VexoHalBusMCPWM_PCLK = 47,
    VexoHalBusSIO_PCLK = 48,
    VexoHalBusSIO_CLK = 49,
    VexoHalBusMVP_CLK = 50,
    VexoHalBusHIF_HCLK = 51,
    VexoHalBusSDMEM_HCLK = 52,
    VexoHalBusADC_PCLK = 53,
    VexoHalBusDAC_PCLK = 54,
    VexoHalBusRMII_SOFT_RESET = 55,

    // The third pair (set 0x46000010, clear 0x46000014).
    VexoHalBusBUS_CLK = 56,
    VexoHalBusM4_CORE_CLK = 57,
    VexoHalBusCM_BUS_CLK = 58,
    VexoHalBusMISC_CONFIG_PCLK = 59,
    VexoHalBusSRAM_CLK = 60,
    VexoHalBusNWP_SRAM_CLK = 61,
    VexoHalBusMEM_SHARE_CLK = 62,
    VexoHalBusFLASH_CTRL_CLK = 63,
    VexoHalBusDEBUG_CLK = 64,
    VexoHalBusTRACE_CLK = 65,
    VexoHalBusSYSTICK_REF_CLK = 66,
    VexoHalBusWDT_PCLK = 67,
    VexoHalBusTIMESTAMP_CLK = 68,
    VexoHalBusQSPI_CLK_ONEHOT = 69,
    VexoHalBusQSPI_M4_SOC_SYNC = 70,
    VexoHalBusGPIO_INTR_CLK = 71,
    VexoHalBusEGPIO_CLK = 72,
    VexoHalBusI2S_CLK_ONEHOT = 73,
    VexoHalBusSDMEM_CLK_ONEHOT = 74,
    VexoHalBusCT_CLK_ONEHOT = 75,
    VexoHalBusM4SS_AXI_CLK = 76,
    VexoHalBusM4SS_AHB_CLK = 77,
    VexoHalBusICACHE = 78,

    // The ULP clock register 0x24041400 (read-modify-write).
    VexoHalBusUlpTOUCH_SENSOR_PCLK = 79,
    VexoHalBusUlpTOUCH_SENSOR_CLK = 80,
    VexoHalBusUlpAUX_PCLK = 81,
    VexoHalBusUlpAUX_CLK = 82,
    VexoHalBusUlpFIM_PCLK = 83,
    VexoHalBusUlpFIM_CLK = 84,
    VexoHalBusUlpVAD_PCLK = 85,
    VexoHalBusUlpVAD_CLK = 86,
    VexoHalBusUlpTIMER_PCLK = 87,
    VexoHalBusUlpPCLK_UART = 88,
    VexoHalBusUlpSCLK_UART = 89,
    VexoHalBusUlpSSI_PCLK = 90,
    VexoHalBusUlpSSI_SCLK = 91,
    VexoHalBusUlpI2C_CLK = 92,
    VexoHalBusUlpEGPIO_CLK_EN = 93,
    VexoHalBusUlpI2S_PCLK = 94,
    VexoHalBusUlpI2S_SCLK = 95,
    VexoHalBusUlpIR_PCLK = 96,
    VexoHalBusUlpIR_CLK = 97,
    VexoHalBusUlpUDMA_HCLK = 98,
    VexoHalBusUlpADC_PCLK = 99,
    VexoHalBusUlpDAC_PCLK = 100,
    VexoHalBusUlpTIMER_CLK = 101,
    VexoHalBusUlpCOMP_PCLK = 102,
    VexoHalBusUlpEXT_TRIG_CLK = 103,
    VexoHalBusUlpVAD_FAST_CLK = 104,
    VexoHalBusUlpREF_CLK = 105,
    VexoHalBusUlpPCM = 106,

    VexoHalBusMAX = 107,
} VexoHalBus;

// The bit mask of each gate in its register.
extern const uint32_t vexo_hal_bus[VexoHalBusMAX];

// Before the kernel exists: the vendor SDK recomputes SystemCoreClock.
void vexo_hal_clock_init_early(void);
// From the first thread: the core on the SoC PLL at 180 MHz, the 1 kHz tick, the
// interface PLL at 160 MHz and the QSPI flash clock.
void vexo_hal_clock_init(void);

void vexo_hal_bus_init_early(void);
// Ungates (gates) a peripheral clock; enabling a gate that is on, or disabling one that
// is off, stops the system.
void vexo_hal_bus_enable(VexoHalBus bus);
void vexo_hal_bus_disable(VexoHalBus bus);

// Selects and divides the QSPI flash clock. A null block or a divide factor above 63
// gives INVALID_PARAMETERS; a source whose PLL is not locked gives 0x1701.
rsi_error_t vexo_hal_qspi_flash_clk_config(M4CLK_Type* pCLK, QSPI_CLK_SRC_SEL_T clkSource, boolean_t swalloEn,
                                           boolean_t OddDivEn, uint32_t divFactor);
// 0 when the PLL of `clkPresent` is locked, else 0x1701; 0 for any other value.
uint32_t vexo_hal_qspi_flash_check_present(const M4CLK_Type* pCLK, CLK_PRESENT_T clkPresent);

#ifdef __cplusplus
}
#endif
