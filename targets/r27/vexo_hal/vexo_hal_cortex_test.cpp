// The cycle counter: its start, microsecond delays and timeouts.
#include "vexo_hal/vexo_hal_cortex.h"

#include <stdint.h>

#include "core_cm4.h"
#include "cpu/cpu.h"
#include "test/sim_test.h"

namespace {

constexpr uint32_t kCyclesPerUs = 180;
// The longest duration whose cycles fit 32 bits at 180 MHz, and the first one beyond.
constexpr uint32_t kLongestUs = 23860928;

TEST(CortexInit, TurnsOnTraceAndTheMonitorAndStartsTheCounterAtZero) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        DWT->CYCCNT = 123456789u;
        vexo_hal_cortex_init_early();
        const uint32_t demcr = CoreDebug->DEMCR;
        EXPECT_EQ(demcr & (1u << 24), 1u << 24);
        EXPECT_EQ(demcr & (1u << 16), 1u << 16);
        EXPECT_EQ(DWT->CTRL & DWT_CTRL_CYCCNTENA_Msk, DWT_CTRL_CYCCNTENA_Msk);
        const uint32_t first = DWT->CYCCNT;
        EXPECT_LT(first, 10u * kCyclesPerUs);
        EXPECT_GT(static_cast<uint32_t>(DWT->CYCCNT), first);  // it runs
    }));
}

TEST(CycleCounterTimer, ExpiresAfterItsLengthAlsoWhenTheCounterWrapsInBetween) {
    EXPECT_SIM_OK(simtest::run([] {
        // Counter values at which the timer is taken; the second wraps before expiry.
        static const uint32_t starts[] = {1000u, 0xFFFFFFFFu - 90000u};
        for (uint32_t start : starts) {
            SCOPED_TRACE(start);
            DWT->CYCCNT = start;
            const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(1000);
            EXPECT_EQ(timer.value, 180000u);
            EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(timer));
            DWT->CYCCNT = timer.start + 179000u;
            EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(timer));
            DWT->CYCCNT = timer.start + 180000u;
            EXPECT_TRUE(vexo_hal_cortex_timer_is_expired(timer));
        }
    }));
}

TEST(CycleCounterTimer, ExpiresAfterThatManyCyclesOfRunning) {
    EXPECT_SIM_OK(simtest::run([] {
        const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(1000);
        EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(timer));
        sim::cpu::spin(180000);
        EXPECT_TRUE(vexo_hal_cortex_timer_is_expired(timer));
    }));
}

TEST(CycleCounterTimer, ZeroLengthHasAlwaysExpired) {
    EXPECT_SIM_OK(simtest::run([] {
        const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(0);
        EXPECT_EQ(timer.value, 0u);
        EXPECT_TRUE(vexo_hal_cortex_timer_is_expired(timer));
    }));
}

TEST(CycleCounterTimer, LongestLengthFitsThirtyTwoBits) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(vexo_hal_cortex_timer_get(kLongestUs).value, kLongestUs * kCyclesPerUs);
    }));
}

TEST(CycleCounter, DurationsBeyondThirtyTwoBitsOfCyclesStop) {
    static void (*const calls[])() = {
        [] { (void)vexo_hal_cortex_timer_get(kLongestUs + 1); },
        [] { (void)vexo_hal_cortex_timer_get(UINT32_MAX); },
        [] { vexo_hal_cortex_delay_us(kLongestUs + 1); },
    };
    for (auto call : calls) {
        static void (*current)();
        current = call;
        EXPECT_SIM_HALTED(simtest::run([] { current(); }), "vexo_check failed");
    }
}

TEST(Delay, ZeroReturnsAtOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        const uint64_t before = sim::cpu::cycles();
        vexo_hal_cortex_delay_us(0);
        EXPECT_LE(sim::cpu::cycles() - before, 2u * kCyclesPerUs);
    }));
}

TEST(Delay, SpinsItsLength) {
    EXPECT_SIM_OK(simtest::run([] {
        static const uint32_t lengths[] = {1, 1000, 50000};
        for (uint32_t us : lengths) {
            SCOPED_TRACE(us);
            const uint64_t before = sim::cpu::cycles();
            vexo_hal_cortex_delay_us(us);
            const uint64_t spent = sim::cpu::cycles() - before;
            EXPECT_GE(spent, uint64_t{us} * kCyclesPerUs);
            // One counter read past the end, and the ticks that fell inside.
            EXPECT_LE(spent, uint64_t{us} * kCyclesPerUs + 4u * kCyclesPerUs + us / 1000u * 4u * kCyclesPerUs);
        }
    }));
}

}  // namespace
