// The watchdog and the stops: simulated time past its limit, and the stop hook first
// however the CPU stops.
#include <unistd.h>

#include <cstring>

#include "cpu/cpu.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

TEST(Watchdog, SimulatedTimePastItsLimitEndsTheRun) {
    simtest::Options options;
    options.sim_time_limit_ms = 500;
    const simtest::Outcome outcome = simtest::run([] { vTaskDelay(1000); }, options);
    EXPECT_EQ(outcome.status, simtest::kExitWatchdog);
    EXPECT_NE(outcome.err.find("passed its limit"), std::string::npos) << outcome.err;
}

// The stop hook runs before anything about the stop is written, however the CPU stops.
TEST(CpuStop, TheStopHookRunsBeforeTheLastWords) {
    struct Case {
        const char* how;
        void (*stop)();
        int status;
        const char* first_words;
    };
    static const Case cases[] = {
        {"a halt", [] { sim::cpu::halt("a test"); }, 70, "sim: CPU halted: a test\n"},
        {"a fault of the simulation", [] { sim::cpu::sim_fault("a test"); }, 72, "sim: fault: a test\n"},
        {"the watchdog", [] { vTaskSuspend(nullptr); }, 71, "sim: watchdog: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        static const Case* current;
        current = &c;
        const simtest::Outcome outcome = simtest::run([] {
            sim::cpu::set_stop_hook([] {
                const char text[] = "hook ran\n";
                (void)!write(2, text, strlen(text));
            });
            current->stop();
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err.rfind(std::string("hook ran\n") + c.first_words, 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.err.find("hook ran", 1), std::string::npos) << outcome.err;  // once
    }
}

}  // namespace
