// The cycle counter: its start, microsecond delays and timeouts.
#include "vexo_hal/vexo_hal_cortex.h"

#include <stdint.h>

#include "core_cm4.h"
#include "cpu/cpu.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

// Cycles per microsecond at the 180 MHz core clock; the tests express their cycle bounds and spins
// in these units.
constexpr uint32_t kCyclesPerUs = 180;

// The counter counts cycles of the core clock: the reference clock until the clock
// set-up, the SoC PLL after it.
struct ClockCase {
    const char* what;
    bool set_up;          // the clock set-up has run
    uint32_t per_us;      // counter cycles per microsecond
    // 107374181 * 40 = 4294967240 and 23860928 * 180 = 4294967040; one microsecond more is the
    // first value that the vexo_check in cycles_for rejects, because it needs a count below
    // 0xFFFFFFFF / per_us.
    uint32_t longest_us;  // the longest duration whose cycles fit 32 bits
};

const ClockCase clock_cases[] = {
    {"reset clock, 40 MHz", false, 40, 107374181},
    {"after the clock set-up, 180 MHz", true, 180, 23860928},
};

// Set by for_each_clock so that the captureless lambdas handed to simtest can reach the active
// case through a global.
const ClockCase* current_clock;

// Runs `body` for each clock case, with `current_clock` pointing at it.
template <typename Body>
void for_each_clock(Body body) {
    for (const ClockCase& c : clock_cases) {
        SCOPED_TRACE(c.what);
        current_clock = &c;
        body(c);
    }
}

void clock_as_the_case_says() {
    // Only the PLL case runs the clock set-up; the other case leaves the core at its reset clock,
    // whose rate the per_us field records.
    if (current_clock->set_up) vexo_hal_clock_init();
}

TEST(CortexInit, TurnsOnTraceAndTheMonitorAndStartsTheCounterAtZero) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        // Preloads a nonzero count so that the reading below shows init restarted the counter.
        DWT->CYCCNT = 123456789u;
        vexo_hal_cortex_init_early();
        const uint32_t demcr = CoreDebug->DEMCR;
        // DEMCR bit 24 is TRCENA and bit 16 is MON_EN; the test checks them by raw position rather
        // than through the masks the code uses.
        EXPECT_EQ(demcr & (1u << 24), 1u << 24);
        EXPECT_EQ(demcr & (1u << 16), 1u << 16);
        EXPECT_EQ(DWT->CTRL & DWT_CTRL_CYCCNTENA_Msk, DWT_CTRL_CYCCNTENA_Msk);
        const uint32_t first = DWT->CYCCNT;
        // The counter has run for only a few instructions since init, so it must still be under
        // 1800 cycles.
        EXPECT_LT(first, 10u * kCyclesPerUs);
        EXPECT_GT(static_cast<uint32_t>(DWT->CYCCNT), first);  // it runs
    }));
}

TEST(CycleCounterTimer, ExpiresAfterItsLengthAlsoWhenTheCounterWrapsInBetween) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        // Counter values at which the timer is taken; the second wraps before expiry.
        static const uint32_t starts[] = {1000u, 0xFFFFFFFFu - 90000u};
        for (uint32_t start : starts) {
            SCOPED_TRACE(start);
            DWT->CYCCNT = start;
            const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(1000);
            // 1000 us at 180 cycles per microsecond is 180000 cycles.
            EXPECT_EQ(timer.value, 180000u);
            EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(timer));
            DWT->CYCCNT = timer.start + 179000u;
            EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(timer));
            // For the second start, start + 180000 wraps to 89999, and 89999 - start wraps back to
            // exactly 180000, so the timer expires right on the boundary.
            DWT->CYCCNT = timer.start + 180000u;
            EXPECT_TRUE(vexo_hal_cortex_timer_is_expired(timer));
        }
    }));
}

TEST(CycleCounterTimer, ExpiresAfterItsLengthOfRunningAtTheCoreClock) {
    for_each_clock([](const ClockCase&) {
        EXPECT_SIM_OK(simtest::run([] {
            clock_as_the_case_says();
            const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(1000);
            EXPECT_EQ(timer.value, 1000u * current_clock->per_us);
            EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(timer));
            // 990 us of simulated time (the expiry check reads the counter once more).
            sim::cpu::spin(990u * kCyclesPerUs);
            EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(timer));
            sim::cpu::spin(10u * kCyclesPerUs);
            EXPECT_TRUE(vexo_hal_cortex_timer_is_expired(timer));
        }));
    });
}

TEST(CycleCounterTimer, ZeroLengthHasAlwaysExpired) {
    EXPECT_SIM_OK(simtest::run([] {
        const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(0);
        EXPECT_EQ(timer.value, 0u);
        // With a value of 0, elapsed >= 0 holds for every counter reading, so the timer is expired
        // at once.
        EXPECT_TRUE(vexo_hal_cortex_timer_is_expired(timer));
    }));
}

TEST(CycleCounterTimer, LongestLengthFitsThirtyTwoBits) {
    for_each_clock([](const ClockCase&) {
        EXPECT_SIM_OK(simtest::run([] {
            clock_as_the_case_says();
            const uint32_t longest = current_clock->longest_us;
            EXPECT_EQ(vexo_hal_cortex_timer_get(longest).value, longest * current_clock->per_us);
        }));
    });
}

TEST(CycleCounter, DurationsBeyondThirtyTwoBitsOfCyclesStop) {
    // Each call asks for more cycles than 32 bits allow at the active clock, so the vexo_check in
    // cycles_for halts the simulation.
    static void (*const calls[])() = {
        [] { (void)vexo_hal_cortex_timer_get(current_clock->longest_us + 1); },
        [] { (void)vexo_hal_cortex_timer_get(UINT32_MAX); },
        [] { vexo_hal_cortex_delay_us(current_clock->longest_us + 1); },
    };
    for_each_clock([](const ClockCase&) {
        for (auto call : calls) {
            // Static so that the captureless lambda passed to simtest::run can call the current
            // entry.
            static void (*current)();
            current = call;
            EXPECT_SIM_HALTED(simtest::run([] {
                                  clock_as_the_case_says();
                                  current();
                              }),
                              "vexo_check failed");
        }
    });
}

TEST(Delay, ZeroReturnsAtOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        const uint64_t before = sim::cpu::cycles();
        vexo_hal_cortex_delay_us(0);
        // Allows 360 cycles for the call and its counter reads when the wanted count is zero.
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
            // For 50000 us the accepted window is 9000000 to 9036720 cycles: 720 for the last
            // counter read, plus 720 for each whole millisecond.
            EXPECT_GE(spent, uint64_t{us} * kCyclesPerUs);
            // One counter read past the end, and the ticks that fell inside.
            EXPECT_LE(spent, uint64_t{us} * kCyclesPerUs + 4u * kCyclesPerUs + us / 1000u * 4u * kCyclesPerUs);
        }
    }));
}

}  // namespace
