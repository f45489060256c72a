// Work for the stack's thread handed in from the simulation's events: each item runs
// there as a work item of its own, in the order handed in, with the stack lock; a step
// there that asks for the stack's thread runs at once instead of waiting for itself; and
// when the stack's queue is full, the work refused is told so in an event.
#include "matter_testing/stack_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel.h"
#include "cpu/cpu.h"
#include "matter/platform/platform_manager.h"
#include "matter_testing/core_platform.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using matter_testing::CorePlatform;

// What the steps did, in order.
std::vector<std::string>& trace() {
    static auto* lines = new std::vector<std::string>();
    return *lines;
}

void note(const std::string& what) { trace().push_back(what); }

// At `ms` into the run, in an event of the simulation: `action`.
void at_ms(uint64_t ms, sim::cpu::Event action) {
    (void)sim::cpu::event_at(ms * 1000 * sim::kCyclesPerUs, std::move(action));
}

// A step on the stack's thread: it notes whether it holds the stack lock, asks for the
// stack's thread itself, and sends its result back in an event.
std::function<void()> step(const std::string& name) {
    return [name] {
        note(name + (DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread() ? ":locked" : ":unlocked"));
        matter_testing::RunOnStackThread([name] { note(name + ":inner"); });
        matter_testing::RunInEvent([name] { note(name + ":back@" + std::to_string(vexo_get_tick())); });
    };
}

TEST(StackWorkFromEvents, EachItemRunsOnTheStackThreadInTurnAndItsResultComesBackInAnEvent) {
    trace().clear();
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        platform.StartLoopThread();
        at_ms(5, [] {
            matter_testing::ScheduleFromEvent(step("a"), [] { note("a:refused"); });
            matter_testing::ScheduleFromEvent(step("b"), [] { note("b:refused"); });
        });
        at_ms(7, [] { matter_testing::ScheduleFromEvent(step("c"), [] { note("c:refused"); }); });
        vexo_delay_ms(20);
        EXPECT_EQ(trace(), (std::vector<std::string>{"a:locked", "a:inner", "a:back@5", "b:locked", "b:inner", "b:back@5",
                                                    "c:locked", "c:inner", "c:back@7"}));
    }));
}

TEST(StackWorkFromEvents, WorkTheFullQueueRefusesIsToldSoInAnEventAndTheRestStillRuns) {
    trace().clear();
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        platform.StartLoopThread();
        static int ran = 0;
        // While the test holds the stack lock the loop dispatches nothing: it holds the
        // first item it took, waiting for the lock, and the queue's 64 places fill up.
        DeviceLayer::PlatformMgr().LockChipStack();
        at_ms(5, [] {
            for (int i = 0; i < 67; ++i) {
                matter_testing::ScheduleFromEvent([] { ++ran; }, [i] { note("refused " + std::to_string(i)); });
            }
        });
        vexo_delay_ms(20);
        EXPECT_EQ(trace(), (std::vector<std::string>{"refused 65", "refused 66"}));
        DeviceLayer::PlatformMgr().UnlockChipStack();
        vexo_delay_ms(20);
        EXPECT_EQ(ran, 65);
        at_ms(50, [] { matter_testing::ScheduleFromEvent([] { note("ran"); }, [] { note("refused"); }); });
        vexo_delay_ms(20);
        EXPECT_EQ(trace(), (std::vector<std::string>{"refused 65", "refused 66", "ran"}));
    }));
}

}  // namespace
