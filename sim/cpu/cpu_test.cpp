// Real-time mode: simulated time held to a wall clock.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include "core_cm4.h"
#include "cpu/cpu.h"
#include "semphr.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

// A wall clock that jumps to every deadline it is asked to wait for.
class FakeWallClock final : public sim::cpu::WallClock {
public:
    uint64_t now_us() override { return now_; }
    void wait_until(uint64_t deadline_us) override {
        ++waits_;
        if (deadline_us > now_) now_ = deadline_us;
    }
    void wake() override {}
    uint64_t now_ = 1'000'000;
    uint64_t waits_ = 0;
};

FakeWallClock fake_clock;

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

// Two tasks each waiting without limit for the mutex the other holds end the run as a
// deadlock, in real time and while a periodic task keeps simulated time moving; the dump
// names each task, the mutex it waits on and that mutex's holder.
StaticSemaphore_t mutex_a_block;
StaticSemaphore_t mutex_b_block;

TEST(Watchdog, AMutexDeadlockEndsTheRunInRealTimeWithPeriodicTasksRunning) {
    for (bool realtime : {true, false}) {
        SCOPED_TRACE(realtime ? "real time" : "simulated time");
        simtest::Options options;
        options.realtime = realtime;
        options.wall_clock = &fake_clock;
        const simtest::Outcome outcome = simtest::run(
            [] {
                static SemaphoreHandle_t a;
                static SemaphoreHandle_t b;
                a = xSemaphoreCreateMutexStatic(&mutex_a_block);
                b = xSemaphoreCreateMutexStatic(&mutex_b_block);
                simtest::spawn("ticker", 10, [] {
                    for (;;) vTaskDelay(10);
                });
                simtest::spawn("left", 18, [] {
                    xSemaphoreTake(a, portMAX_DELAY);
                    vTaskDelay(2);
                    xSemaphoreTake(b, portMAX_DELAY);
                });
                simtest::spawn("right", 18, [] {
                    xSemaphoreTake(b, portMAX_DELAY);
                    vTaskDelay(2);
                    xSemaphoreTake(a, portMAX_DELAY);
                });
                for (;;) vTaskDelay(100);
            },
            options);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, simtest::kExitWatchdog) << outcome.err;
        char expected[512];
        snprintf(expected, sizeof expected,
                 "sim: watchdog: tasks wait without limit on mutexes held by each other (a deadlock)\n"
                 "sim:   task \"right\" waits without limit on mutex %p held by \"left\"\n"
                 "sim:   task \"left\" waits without limit on mutex %p held by \"right\"\n"
                 "sim: simulated time 2002 us, tick interrupts pending 0\n",
                 static_cast<void*>(&mutex_a_block), static_cast<void*>(&mutex_b_block));
        EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
        // The task list follows, with what each blocked task waits on.
        char left_line[160];
        snprintf(left_line, sizeof left_line, "sim:   task \"left\" priority 18 (base 18) blocked on mutex %p held by \"right\"\n",
                 static_cast<void*>(&mutex_b_block));
        EXPECT_NE(outcome.err.find(left_line), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("sim:   task \"ticker\" priority 10 (base 10) blocked until tick"), std::string::npos)
            << outcome.err;
    }
}

// ---------------------------------------------------------------- Stopping and outside waits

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
