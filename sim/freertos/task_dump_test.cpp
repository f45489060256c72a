// What the watchdog sees of the tasks: a run where every task waits forever, and a cycle
// of tasks waiting on mutexes held by each other, named task by task.
#include <cstdio>

#include "semphr.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

simtest::FakeWallClock fake_clock;

TEST(Watchdog, EveryTaskWaitingForeverEndsTheRun) {
    const simtest::Outcome outcome = simtest::run([] { xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, simtest::kExitWatchdog);
    EXPECT_NE(outcome.err.find("deadlock"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("task \"Init\" priority 16 (base 16) blocked"), std::string::npos) << outcome.err;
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

}  // namespace
