// Tasks that sleep until a wake from the simulation's events: each waker wakes its own
// sleeper at once, and a sleep ends at its time limit or at the end of a step.
#include "freertos/task_waker.h"

#include <string>

#include "cpu/cpu.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using namespace simtest::kernel_tests;

uint64_t ms_now() { return sim::cpu::now_us() / 1000; }

// At `ms` into the run, in an event of the simulation: `action`.
void at_ms(uint64_t ms, sim::cpu::Event action) {
    (void)sim::cpu::event_at(ms * 1000 * sim::kCyclesPerUs, std::move(action));
}

TEST(TaskWaker, EachSleeperIsWokenByItsOwnWakerAtOnce) {
    static sim::kernel::TaskWaker first{125};
    static sim::kernel::TaskWaker second{126};
    static bool first_done = false;
    static bool second_done = false;
    EXPECT_SIM_OK(simtest::run([] {
        spawn("first", 20, [] {
            const bool found = first.sleep_until(100, 0, [] { return first_done; });
            trace("first:" + std::to_string(found) + "@" + std::to_string(ms_now()));
        });
        spawn("second", 20, [] {
            const bool found = second.sleep_until(100, 0, [] { return second_done; });
            trace("second:" + std::to_string(found) + "@" + std::to_string(ms_now()));
        });
        at_ms(3, [] {
            second_done = true;
            second.wake();
        });
        at_ms(5, [] {
            first_done = true;
            first.wake();
        });
        vTaskDelay(200);
        EXPECT_EQ(trace_joined(), "second:1@3,first:1@5");
        EXPECT_FALSE(first.sleeping());
        EXPECT_FALSE(second.sleeping());
    }));
}

TEST(TaskWaker, ASleepEndsAtItsLimitOrAtTheEndOfAStep) {
    static sim::kernel::TaskWaker waker{127};
    static bool done = false;
    EXPECT_SIM_OK(simtest::run([] {
        // Nothing wakes it: false at the limit.
        EXPECT_FALSE(waker.sleep_until(10, 0, [] { return false; }));
        EXPECT_EQ(ms_now(), 10u);
        // A change no wake tells of is seen at the end of the step it falls in.
        at_ms(13, [] { done = true; });
        EXPECT_TRUE(waker.sleep_until(100, 4, [] { return done; }));
        EXPECT_EQ(ms_now(), 14u);
    }));
}

}  // namespace
