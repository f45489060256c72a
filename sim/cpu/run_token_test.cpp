// The run token and the contexts: a kernel call without the token is refused, a wait
// for outside input runs on a context of its own with the CPU standing still, and the
// host threads of contexts that ended serve the next ones as new, and the kernel's idle
// loop runs on the host thread of the task that waits.
#include <dirent.h>

#include <cerrno>
#include <cfenv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core_cm4.h"
#include "cpu/cpu_i.h"
#include "semphr.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using namespace simtest::kernel_tests;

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

// Recurses `levels` deep with 64 bytes of locals a level, calling the kernel at each.
uint32_t recurse(uint32_t levels) {
    volatile uint8_t locals[64];
    locals[0] = static_cast<uint8_t>(xTaskGetTickCount());
    return levels == 0 ? locals[0] : recurse(levels - 1) + locals[0];
}

// The host threads of this process, as the host counts them.
size_t host_threads_alive() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// What a task sees of its host thread as it starts: its stack figure, the error number,
// the rounding mode.
struct Start {
    UBaseType_t free_words = 0;
    int error = -1;
    int rounding = -1;
};

// A task that notes what it sees as it starts; a deep one then deepens its stack past its
// size and leaves the error number and the rounding mode changed.
void spawn_noting(const char* name, Start* seen, bool deep) {
    spawn(name, 20, [seen, deep] {
        *seen = {uxTaskGetStackHighWaterMark(nullptr), errno, fegetround()};
        if (!deep) return;
        (void)recurse(200);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(nullptr), 0u);
        errno = EDOM;
        fesetround(FE_UPWARD);
    });
}

// The next task takes the host thread of one that ended and sees it as new.
TEST(HostThreads, ATaskCreatedAfterAnotherEndedGetsItsHostThreadAsNew) {
    const simtest::Outcome outcome = simtest::run([] {
        Start first;
        Start second;
        uint32_t hosts = sim::cpu::host_thread_count();
        spawn_noting("first", &first, true);
        EXPECT_EQ(sim::cpu::host_thread_count(), hosts + 1) << "the first task's host thread is a new one";
        hosts = sim::cpu::host_thread_count();
        spawn_noting("second", &second, false);
        EXPECT_EQ(sim::cpu::host_thread_count(), hosts) << "the second task takes the first's host thread";
        EXPECT_GT(first.free_words, 0u);
        EXPECT_EQ(second.free_words, first.free_words);
        EXPECT_EQ(first.error, 0);
        EXPECT_EQ(second.error, 0);
        EXPECT_EQ(first.rounding, FE_TONEAREST);
        EXPECT_EQ(second.rounding, FE_TONEAREST);
    });
    EXPECT_SIM_OK(outcome);
    EXPECT_NE(outcome.err.find("sim: task \"first\" used more than"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("\"second\" used more"), std::string::npos) << outcome.err;
}

// Tasks that end themselves, tasks deleted while they wait and tasks deleted before they
// ever ran, many times over: the host keeps as many threads as tasks lived at once.
TEST(HostThreads, ManyTasksEndedLeaveNoHostThreadBehind) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticSemaphore_t never_block;
        static SemaphoreHandle_t never = xSemaphoreCreateBinaryStatic(&never_block);
        static uint32_t ran = 0;
        static StaticTask_t blocks[3];
        static StackType_t stacks[3][256];
        size_t threads = 0;
        uint32_t hosts = 0;
        for (int round = 0; round < 200; ++round) {
            (void)xTaskCreateStatic(
                [](void*) {
                    ++ran;
                    vTaskDelete(nullptr);
                },
                "ends", 256, nullptr, 20, stacks[0], &blocks[0]);
            TaskHandle_t waiting = xTaskCreateStatic(
                [](void*) {
                    ++ran;
                    (void)xSemaphoreTake(never, portMAX_DELAY);
                },
                "waits", 256, nullptr, 20, stacks[1], &blocks[1]);
            TaskHandle_t unborn = xTaskCreateStatic([](void*) { ++ran; }, "unborn", 256, nullptr, 5, stacks[2], &blocks[2]);
            vTaskDelete(waiting);
            vTaskDelete(unborn);
            if (round == 0) {
                threads = host_threads_alive();
                hosts = sim::cpu::host_thread_count();
            }
        }
        EXPECT_EQ(ran, 400u);
        EXPECT_EQ(sim::cpu::host_thread_count(), hosts);
        EXPECT_EQ(host_threads_alive(), threads);
    }));
}

// A task that ends while others wait on a semaphore leaves them waiting; the task that
// takes its host thread wakes them, in order of priority.
TEST(HostThreads, ATaskThatEndsWhileOthersWaitLeavesThemWaiting) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticSemaphore_t block;
        static SemaphoreHandle_t go = xSemaphoreCreateCountingStatic(2, 0, &block);
        spawn("low", 18, [] {
            (void)xSemaphoreTake(go, portMAX_DELAY);
            trace("low");
        });
        spawn("high", 19, [] {
            (void)xSemaphoreTake(go, portMAX_DELAY);
            trace("high");
        });
        spawn("ender", 20, [] { trace("ended"); });
        vTaskDelay(2);
        trace("waiting");
        spawn("giver", 17, [] {
            trace("give");
            (void)xSemaphoreGive(go);
            (void)xSemaphoreGive(go);
        });
        vTaskDelay(2);
        EXPECT_EQ(trace_joined(), "ended,waiting,give,high,low");
    }));
}

// ---- The kernel's idle loop runs on the host thread of the task that waits

// A wait that simulated time or an interrupt ends: the idle loop runs on the waiting
// task's host thread, and the task goes on there, with no hand-over of host threads.
TEST(IdleLoop, AWaitEndedByTimeOrAnInterruptHandsOverNoHostThread) {
    EXPECT_SIM_OK(simtest::run([] {
        static TaskHandle_t self = xTaskGetCurrentTaskHandle();
        install_irq(kLineA, 10, [] {
            BaseType_t woken = pdFALSE;
            vTaskNotifyGiveIndexedFromISR(self, 0, &woken);
            portYIELD_FROM_ISR(woken);
        });
        vTaskDelay(1);  // the idle task has run on its own host thread
        const uint64_t before = sim::cpu::host_handovers();
        const TickType_t start = xTaskGetTickCount();
        for (int i = 0; i < 10; ++i) vTaskDelay(3);
        EXPECT_EQ(xTaskGetTickCount() - start, 30u);
        sim::cpu::event_at(sim::cpu::cycles() + 500 * sim::kCyclesPerUs, [] { NVIC_SetPendingIRQ(kLineA); });
        EXPECT_EQ(ulTaskNotifyTakeIndexed(0, pdTRUE, 100), 1u);
        EXPECT_EQ(sim::cpu::host_handovers(), before);
    }));
}

// A task that the idle loop wakes gets the processor in one hand-over, from the host
// thread the loop ran on (through the idle task's own host thread it took two).
TEST(IdleLoop, ATaskWokenFromTheIdleLoopTakesOneHandOver) {
    EXPECT_SIM_OK(simtest::run([] {
        vTaskDelay(1);
        TaskHandle_t ticker = spawn("ticker", 20, [] {
            for (;;) {
                vTaskDelay(4);
                trace("tick " + std::to_string(xTaskGetTickCount()));
            }
        });
        const TickType_t start = xTaskGetTickCount();
        const uint64_t before = sim::cpu::host_handovers();
        vTaskDelay(10);
        // This task's host thread to the ticker's at +4; the ticker's wait at +8 ends on
        // its own; the ticker's host thread back to this task at +10.
        EXPECT_EQ(sim::cpu::host_handovers() - before, 2u);
        EXPECT_EQ(trace_joined(), "tick " + std::to_string(start + 4) + ",tick " + std::to_string(start + 8));
        vTaskDelete(ticker);
    }));
}

// The idle loop's frames on a task's host thread are no part of that task's stack.
TEST(IdleLoop, ATasksStackFigureDoesNotCountTheIdleLoopOnItsHostThread) {
    EXPECT_SIM_OK(simtest::run([] {
        static UBaseType_t first = 0;
        static UBaseType_t later = 0;
        spawn("waiter", 20, [] {
            vTaskDelay(1);
            first = uxTaskGetStackHighWaterMark(nullptr);
            for (int i = 0; i < 20; ++i) vTaskDelay(1);
            later = uxTaskGetStackHighWaterMark(nullptr);
        });
        vTaskDelay(30);
        EXPECT_GT(first, 0u);
        EXPECT_EQ(later, first);
    }));
}

// A task deleted while its host thread waits inside the idle loop (the loop woke another
// task, which deletes it) ends for good, and its host thread serves the next task.
TEST(IdleLoop, ATaskDeletedWhileItsHostThreadIsInTheIdleLoopEnds) {
    EXPECT_SIM_OK(simtest::run([] {
        static bool woke = false;
        vTaskDelay(1);
        TaskHandle_t parked = spawn("parked", 18, [] {
            vTaskDelay(1);
            // Only the idle task can run now: its loop runs on this host thread and
            // wakes "Init" at +3, which this host thread hands over to.
            vTaskDelay(5);
            woke = true;
        });
        vTaskDelay(3);
        const uint32_t hosts = sim::cpu::host_thread_count();
        vTaskDelete(parked);
        vTaskDelay(10);
        EXPECT_FALSE(woke);
        spawn("next", 18, [] { trace("next ran"); });
        vTaskDelay(1);
        EXPECT_EQ(sim::cpu::host_thread_count(), hosts);
        EXPECT_EQ(trace_joined(), "next ran");
    }));
}

}  // namespace
