// The run token and the contexts: a kernel call without the token is refused, and a wait
// for outside input runs on a context of its own with the CPU standing still.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cpu/cpu.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

TEST(RunToken, AKernelCallWithoutTheRunTokenIsRefused) {
    const simtest::Outcome outcome = simtest::run([] {
        std::thread([] { (void)xTaskGetTickCount(); }).join();
    });
    EXPECT_EQ(outcome.status, 72);
    EXPECT_NE(outcome.err.find("xTaskGetTickCount called without the run token"), std::string::npos) << outcome.err;
}

// A wait for outside input stands the CPU still: simulated time does not move, nothing
// falls due, and the wait runs on a host thread of its own.
TEST(CpuOutsideWait, StandsTheCpuStillUntilTheInputComes) {
    EXPECT_SIM_OK(simtest::run([] {
        static std::mutex mutex;
        static std::condition_variable changed;
        static bool waiting = false;
        static bool input = false;
        static bool fired = false;
        std::thread([] {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [] { return waiting; });
            input = true;
            changed.notify_all();
        }).detach();
        sim::cpu::event_at(sim::cpu::cycles() + sim::kCyclesPerUs, [] { fired = true; });
        const uint64_t before = simtest::now_us();
        sim::cpu::Context* caller = sim::cpu::context_current();
        sim::cpu::Context* waiter = nullptr;
        sim::cpu::wait_outside([&waiter] {
            waiter = sim::cpu::context_current();
            std::unique_lock<std::mutex> lock(mutex);
            waiting = true;
            changed.notify_all();
            changed.wait(lock, [] { return input; });
        });
        EXPECT_TRUE(input);
        EXPECT_EQ(simtest::now_us(), before);
        EXPECT_FALSE(fired);
        EXPECT_NE(waiter, caller);
        EXPECT_EQ(sim::cpu::context_current(), caller);
        vTaskDelay(1);
        EXPECT_TRUE(fired);
    }));
}

}  // namespace
