// Simulated time in real-time mode: held to a wall clock, and outside input stamped now.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core_cm4.h"
#include "cpu/cpu.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

simtest::FakeWallClock fake_clock;

TEST(RealTime, SimulatedTimeNeverRunsAheadOfTheWallClock) {
    simtest::Options options;
    options.realtime = true;
    options.wall_clock = &fake_clock;
    EXPECT_SIM_OK(simtest::run(
        [] {
            const uint64_t wall_start = fake_clock.now_ - simtest::now_us();
            const uint64_t wall_before = fake_clock.now_;
            vTaskDelay(50);
            EXPECT_GE(fake_clock.now_ - wall_start, simtest::now_us());
            // The idle CPU slept on the wall clock through the 50 ticks.
            EXPECT_GE(fake_clock.now_ - wall_before, 50'000u);
            EXPECT_GE(fake_clock.waits_, 1u);
            // Busy code is held to the wall clock too.
            const uint64_t before = fake_clock.waits_;
            for (int i = 0; i < 100; ++i) (void)static_cast<uint32_t>(DWT->CYCCNT);
            EXPECT_GE(fake_clock.now_ - wall_start, simtest::now_us());
            EXPECT_GT(fake_clock.waits_, before);
        },
        options));
}

// A host too slow for a step a microsecond lets the wall clock run ahead of simulated
// time. Polls of a register that changes only at events then catch up with the wall
// clock (to the next event at the latest) instead of one step a poll, so input stamped
// now is seen soon; and they never pass the wall clock.
TEST(RealTime, PollsThatFellBehindTheWallClockCatchUpWithIt) {
    simtest::Options options;
    options.realtime = true;
    options.wall_clock = &fake_clock;
    EXPECT_SIM_OK(simtest::run(
        [] {
            constexpr uint32_t kStatus = 0x4000'0004;
            const uint64_t wall_start = fake_clock.now_ - simtest::now_us();
            fake_clock.now_ += 100'000;
            const uint64_t wall_now = fake_clock.now_ - wall_start;
            uint32_t polls = 0;
            // Each read as the register bus makes it: the poll, then a preemption point.
            const auto read = [] {
                sim::cpu::poll(kStatus, true);
                sim::cpu::preemption_point();
            };
            while (simtest::now_us() < wall_now && polls < 200'000) {
                read();
                ++polls;
            }
            // A few polls a tick (each tick is an event), not one a microsecond, and no
            // further than a step past the wall clock.
            EXPECT_LE(polls, 1'000u);
            EXPECT_LE(fake_clock.now_ - wall_start, wall_now + 2);
            for (int i = 0; i < 50; ++i) read();
            EXPECT_GE(fake_clock.now_ - wall_start, simtest::now_us());
        },
        options));
}

// A wall clock that stands still until outside input wakes it (the idle CPU must wait
// for the input), and from then on jumps to every deadline it is asked to wait for.
class StillWallClock final : public sim::cpu::WallClock {
public:
    uint64_t now_us() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void wait_until(uint64_t deadline_us) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (released_) {
            now_ = std::max(now_, deadline_us);
            return;
        }
        cv_.wait(lock, [this] { return woken_; });
        released_ = true;
    }
    void wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }
    void advance(uint64_t us) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += us;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t now_ = 5'000'000;
    bool woken_ = false;
    bool released_ = false;
};

StillWallClock still_clock;

TEST(RealTime, OutsideInputWakesAnIdleCpuAndRunsStampedNow) {
    simtest::Options options;
    options.realtime = true;
    options.wall_clock = &still_clock;
    EXPECT_SIM_OK(simtest::run(
        [] {
            static TaskHandle_t self;
            static uint64_t posted_at;
            self = xTaskGetCurrentTaskHandle();
            sim::cpu::set_external_source(true);
            const uint64_t start = simtest::now_us();
            // Another host thread: 30 ms of wall time pass, then input arrives.
            std::thread([] {
                still_clock.advance(30'000);
                sim::cpu::post_external([] {
                    posted_at = simtest::now_us();
                    xTaskNotifyIndexed(self, 1, 1, eSetBits);
                });
            }).detach();
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, nullptr, 5000), pdTRUE);
            EXPECT_GE(posted_at, start + 29'000u);
            EXPECT_LE(posted_at, 30'001u);
        },
        options));
}

// Only the kernel's idle task, with nothing else to run, sleeps on through wake-ups that
// woke nothing: a task that waits for interrupt itself wakes at every event, interrupt or
// not, at the event's microsecond.
TEST(WaitForInterrupt, ATaskThatWaitsWakesAtEveryEventEvenWithoutAnInterrupt) {
    EXPECT_SIM_OK(simtest::run([] {
        static int fired;
        fired = 0;
        vTaskDelay(1);  // just after a tick: the next one is a millisecond away
        const uint64_t start = sim::cpu::cycles();
        const uint64_t start_us = simtest::now_us();
        for (uint64_t i = 1; i <= 3; ++i) sim::cpu::event_at(start + i * 10 * sim::kCyclesPerUs, [] { ++fired; });
        for (int i = 1; i <= 3; ++i) {
            __WFI();
            EXPECT_EQ(fired, i);
            EXPECT_EQ(simtest::now_us() - start_us, 10u * static_cast<uint64_t>(i));
        }
    }));
}

}  // namespace
