// The clock start-up, the peripheral clock gates and the QSPI flash clock.
#include "vexo_hal/vexo_hal_clock.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core_cm4.h"
#include "mmio.h"
#include "soc/clock_model.h"
#include "system_si91x.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using sim::clock::Pll;

constexpr uint32_t kGateSet1 = 0x46000000u;
constexpr uint32_t kGateSet2 = 0x46000008u;
constexpr uint32_t kGateSet3 = 0x46000010u;
constexpr uint32_t kUlpGates = 0x24041400u;
constexpr uint32_t kConfig1 = 0x46000018u;
constexpr uint32_t kConfig2 = 0x4600001Cu;
constexpr uint32_t kPllStatus = 0x46000058u;
constexpr uint32_t kQspiSwitched = 1u << 9;

// The QSPI gates: clock and bus clock in the second group, one-hot and SoC-sync in the third.
constexpr uint32_t kQspiClock = 1u << 8;
constexpr uint32_t kQspiBusClock = 1u << 9;
constexpr uint32_t kQspiOneHot = 1u << 13;
constexpr uint32_t kQspiSocSync = 1u << 14;

using simtest::collect_log;
using simtest::collected_log;

// ---- Start-up

TEST(ClockInitEarly, RecomputesTheSystemClock) {
    EXPECT_SIM_OK(simtest::run([] {
        SystemCoreClock = 0;
        vexo_hal_clock_init_early();
        EXPECT_EQ(SystemCoreClock, 180000000u);
    }));
}

TEST(ClockInit, MovesTheCoreToTheSocPllAndSetsUpTickInterfacePllAndFlashClock) {
    EXPECT_SIM_OK(simtest::run([] {
        collect_log();
        const TickType_t tick = xTaskGetTickCount();
        vexo_hal_clock_init();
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

        EXPECT_EQ(SysTick->LOAD, 179999u);
        EXPECT_EQ(SysTick->CTRL & 7u, SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk);
        EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);

        // The flash clock from the interface PLL, divided by 1, no swallow, no odd division.
        const uint32_t config1 = mmio_read32(kConfig1);
        EXPECT_EQ(config1 & 0x7u, 1u);
        EXPECT_EQ((config1 >> 3) & 0x3Fu, 1u);
        EXPECT_EQ(config1 & (1u << 9), 0u);
        EXPECT_EQ(mmio_read32(kConfig2) & (1u << 28), 0u);
        EXPECT_EQ(mmio_read32(kGateSet2) & (kQspiClock | kQspiBusClock), kQspiClock | kQspiBusClock);
        EXPECT_EQ(mmio_read32(kGateSet3) & (kQspiOneHot | kQspiSocSync), kQspiOneHot);

        EXPECT_EQ(collected_log(), std::to_string(tick) + " \x1b[0;32m[I][VexoHalClock] \x1b[0mInit OK\r\n");

        // The tick keeps its 1 kHz.
        const uint64_t start_us = simtest::now_us();
        vTaskDelay(10);
        EXPECT_GE(simtest::now_us() - start_us, 9000u);
        EXPECT_LE(simtest::now_us() - start_us, 11000u);
    }));
}

TEST(ClockInit, LeavesTheTickAloneWhenItsReloadDoesNotFitTwentyFourBits) {
    EXPECT_SIM_OK(simtest::run([] {
        const uint32_t load = SysTick->LOAD;
        const uint32_t ctrl = SysTick->CTRL & 7u;
        SystemCoreClock = 999;  // the reload would be 0xFFFFFFFF
        vexo_hal_clock_init();
        EXPECT_EQ(SysTick->LOAD, load);
        EXPECT_EQ(SysTick->CTRL & 7u, ctrl);
        EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
    }));
}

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
    uint32_t state_register;  // the set register of the pair, or the ULP register
    uint32_t bit;
};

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
            const uint32_t other = c.bit == 20 ? 1u << 21 : 1u << 20;
            // Only another gate of the same register is on.
            if (c.state_register == kUlpGates) {
                mmio_write32(kUlpGates, other);
            } else {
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

TEST(BusGate, EveryGateIsOneBitOfItsRegisterAndNoTwoShareOne) {
    const VexoHalBus firsts[] = {VexoHalBusUSART1_PCLK, VexoHalBusGEN_SPI_MST1_HCLK, VexoHalBusBUS_CLK,
                                 VexoHalBusUlpTOUCH_SENSOR_PCLK, VexoHalBusMAX};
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
                          vexo_hal_bus_enable(VexoHalBusUDMA_HCLK);
                          vexo_hal_bus_enable(VexoHalBusUDMA_HCLK);
                      }),
                      "vexo_check failed");
}

TEST(BusGate, DisablingAGateThatWasNeverEnabledStops) {
    static const VexoHalBus gates[] = {VexoHalBusEGPIO_CLK, VexoHalBusUlpEGPIO_CLK_EN};
    for (VexoHalBus gate : gates) {
        SCOPED_TRACE(int{gate});
        static VexoHalBus current;
        current = gate;
        EXPECT_SIM_HALTED(simtest::run([] { vexo_hal_bus_disable(current); }), "vexo_check failed");
    }
}

TEST(BusGate, ValueAboveTheTableStops) {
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

// ---- QSPI flash clock

struct QspiSourceCase {
    const char* what;
    QSPI_CLK_SRC_SEL_T source;
    Pll running;  // the PLL that runs beside the reference clock
    rsi_error_t result;
    uint32_t selection;  // QSPI_CLK_SEL afterwards (5 was there before)
    uint32_t third_group;  // QSPI one-hot and SoC-sync gates afterwards
};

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
            mmio_write32(kGateSet3, kQspiSocSync);
            EXPECT_EQ(vexo_hal_qspi_flash_clk_config(M4CLK, current->source, Disable, Disable, 1), current->result);
            EXPECT_EQ(mmio_read32(kConfig1) & 0x7u, current->selection);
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
        constexpr uint32_t kOtherConfig1 = 0xFFFFFC00u;  // the fields above the QSPI ones
        constexpr uint32_t kOtherConfig2 = 0xEFFFFFFFu;  // everything but the odd division
        for (const Case& c : cases) {
            SCOPED_TRACE(c.factor);
            mmio_write32(kConfig1, kOtherConfig1 | 0x3F8u);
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

TEST(QspiFlashClock, NullBlockOrDivideFactorAboveSixtyThreeIsRefusedUntouched) {
    EXPECT_SIM_OK(simtest::run([] {
        mmio_write32(kGateSet2, kQspiClock | kQspiBusClock);
        mmio_write32(kGateSet3, kQspiOneHot | kQspiSocSync);
        mmio_write32(kConfig1, 5u);
        EXPECT_EQ(vexo_hal_qspi_flash_clk_config(nullptr, QSPI_ULPREFCLK, Disable, Disable, 1), INVALID_PARAMETERS);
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
        EXPECT_EQ(vexo_hal_qspi_flash_check_present(M4CLK, static_cast<CLK_PRESENT_T>(4)), 0u);
    }));
}

}  // namespace
