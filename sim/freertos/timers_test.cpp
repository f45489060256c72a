// Software timers and the timer service task of the kernel stand-in.
#include <functional>
#include <string>
#include <vector>

#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"
#include "timers.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// The tick each test measures from. trace_offset reads it, so it must be set before the timer can
// expire.
TickType_t g_start;

// Traces each expiry as its offset from g_start.
void trace_offset(TimerHandle_t) { trace(std::to_string(xTaskGetTickCount() - g_start)); }

// Burns simulated time on the processor until the tick count reaches `tick`.
void busy_until(TickType_t tick) {
    while (xTaskGetTickCount() < tick) (void)static_cast<uint32_t>(DWT->CYCCNT);
}

// A one-shot timer of period 5 fires once, at offset 5, on the timer task, passes its ID through,
// and is dormant afterwards.
TEST(KernelTimer, CallbackRunsOnTheTimerTaskAtExactlyItsTick) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticTimer_t block;
        static int marker;
        TimerHandle_t timer = xTimerCreateStatic("once", 5, pdFALSE, &marker,
                                                 [](TimerHandle_t self) {
                                                     trace(std::string(pcTaskGetName(nullptr)) + "@" +
                                                           std::to_string(xTaskGetTickCount() - g_start) +
                                                           (pvTimerGetTimerID(self) == &marker ? ":id" : ""));
                                                 },
                                                 &block);
        // The handle is the address of the buffer passed in.
        EXPECT_EQ(reinterpret_cast<void*>(timer), static_cast<void*>(&block));
        EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
        g_start = xTaskGetTickCount();
        EXPECT_EQ(xTimerStart(timer, 0), pdPASS);
        // The timer task outranks this one: the command is already applied.
        EXPECT_EQ(xTimerIsTimerActive(timer), pdTRUE);
        EXPECT_EQ(xTimerGetExpiryTime(timer), g_start + 5);
        // At offset 4 nothing has fired. By offset 14 only the single expiry at 5 has fired.
        vTaskDelay(4);
        EXPECT_EQ(trace_joined(), "");
        vTaskDelay(10);
        EXPECT_EQ(trace_joined(), "TimersSrv@5:id");
        EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
        EXPECT_STREQ(pcTaskGetName(xTimerGetTimerDaemonTaskHandle()), "TimersSrv");
        EXPECT_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), configTIMER_TASK_PRIORITY);
    }));
}

// The expiry due at 20 is held back to 23 by a task above the timer task. The later expiries stay
// at 30, 40 and 50, and the stop at 55 comes before 60.
TEST(KernelTimer, AutoReloadKeepsItsPeriodFromEachExpiryEvenWhenACallbackRunsLate) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticTimer_t block;
        TimerHandle_t timer = xTimerCreateStatic("tick", 10, pdTRUE, nullptr, trace_offset, &block);
        g_start = xTaskGetTickCount();
        xTimerStart(timer, portMAX_DELAY);
        // A task above the timer task holds the processor from tick 19 to tick 23.
        spawn("hog", configMAX_PRIORITIES - 1, [] {
            // The hog sleeps to offset 19 and then spins, so the timer task cannot run at 20.
            vTaskDelay(19);
            busy_until(g_start + 23);
        });
        vTaskDelay(55);
        xTimerStop(timer, portMAX_DELAY);
        vTaskDelay(20);
        EXPECT_EQ(trace_joined(), "10,23,30,40,50");
        EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
    }));
}

// Started 150 ticks before the 32-bit wrap of the tick count, a periodic timer keeps its
// period across it, and its expiry time wraps with the count.
TEST(KernelTimer, APeriodicTimerKeepsItsPeriodAcrossTheTickWrap) {
    simtest::Options options;
    // 0xFFFFFF6A is 150 ticks below 2^32, so the second expiry, at offset 200, falls 50 ticks
    // after the wrap.
    options.initial_tick_count = 0xFFFFFF6Au;
    EXPECT_SIM_OK(simtest::run(
        [] {
            static StaticTimer_t block;
            TimerHandle_t timer = xTimerCreateStatic("wrap", 100, pdTRUE, nullptr, trace_offset, &block);
            g_start = xTaskGetTickCount();
            EXPECT_EQ(g_start, 0xFFFFFF6Au);
            xTimerStart(timer, portMAX_DELAY);
            vTaskDelay(120);
            // After 120 ticks, the expiry at 100 has passed and the next one is at 200, which
            // reads as 50 in 32 bits.
            EXPECT_EQ(xTimerGetExpiryTime(timer), 0xFFFFFF6Au + 200u);
            EXPECT_EQ(xTimerGetExpiryTime(timer), 50u);
            // The run has lasted 450 ticks in all, so four expiries have fired.
            vTaskDelay(330);
            EXPECT_EQ(trace_joined(), "100,200,300,400");
        },
        options));
}

struct CommandCase {
    const char* name;
    // Run cases start the timer at offset 0; dormant cases do not start it, though a ChangePeriod
    // at offset 5 still starts it.
    bool started;                              // started at offset 0 with its period of 10
    std::function<void(TimerHandle_t)> at_5;  // what happens at offset 5
    const char* expiries;
    TickType_t period_after;
};

// Each case is a fresh run with a one-shot timer of period 10, and expiries are counted from the
// tick the command was given. Reset at 5 gives 15, a change to 3 gives 8, and a change to 4 on a
// dormant timer gives 9.
TEST(KernelTimer, CommandsStopRestartAndChangeThePeriodFromTheirOwnTick) {
    const std::vector<CommandCase> cases = {
        {"nothing", true, [](TimerHandle_t) {}, "10", 10},
        {"stop", true, [](TimerHandle_t t) { xTimerStop(t, portMAX_DELAY); }, "", 10},
        {"reset", true, [](TimerHandle_t t) { xTimerReset(t, portMAX_DELAY); }, "15", 10},
        {"start again", true, [](TimerHandle_t t) { xTimerStart(t, portMAX_DELAY); }, "15", 10},
        {"change period running", true, [](TimerHandle_t t) { xTimerChangePeriod(t, 3, portMAX_DELAY); }, "8", 3},
        {"change period dormant", false, [](TimerHandle_t t) { xTimerChangePeriod(t, 4, portMAX_DELAY); }, "9", 4},
        {"stop dormant", false, [](TimerHandle_t t) { xTimerStop(t, portMAX_DELAY); }, "", 10},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(simtest::run([&c] {
            // The same buffer is reused across runs; xTimerCreateStatic zeroes it each time.
            static StaticTimer_t block;
            TimerHandle_t timer = xTimerCreateStatic("once", 10, pdFALSE, nullptr, trace_offset, &block);
            g_start = xTaskGetTickCount();
            if (c.started) xTimerStart(timer, portMAX_DELAY);
            vTaskDelay(5);
            c.at_5(timer);
            vTaskDelay(25);
            EXPECT_EQ(trace_joined(), c.expiries);
            EXPECT_EQ(xTimerGetPeriod(timer), c.period_after);
            // By offset 30 every case has expired or stopped, because the timer is one-shot.
            EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
        }));
    }
}

// The zero period is accepted at the send. The run halts with a kernel assertion once the timer
// task handles the command during the delay.
TEST(KernelTimer, ChangingThePeriodToZeroIsAKernelAssertionOnTheTimerTask) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          static StaticTimer_t block;
                          TimerHandle_t timer = xTimerCreateStatic("t", 10, pdFALSE, nullptr, trace_offset, &block);
                          xTimerChangePeriod(timer, 0, portMAX_DELAY);
                          vTaskDelay(5);
                      }),
                      "FreeRTOS Assert");
}

// The producer outranks the timer task, so all nine commands are queued before any runs. "queued"
// coming first also shows the producer never had to wait for room in the queue.
TEST(KernelTimer, PendedCallsAndTimerCommandsRunInTheOrderTheyWereQueued) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticTimer_t block;
        static TimerHandle_t timer;
        timer = xTimerCreateStatic("t", 100, pdFALSE, nullptr, trace_offset, &block);
        // Queued from above the timer task, which runs only once they are all in.
        spawn("producer", configMAX_PRIORITIES - 1, [] {
            const PendedFunction_t state = [](void* name, uint32_t n) {
                trace(static_cast<const char*>(name) + std::to_string(n) + ":" +
                      std::to_string(xTimerIsTimerActive(timer)));
            };
            xTimerPendFunctionCall(state, const_cast<char*>("a"), 1, portMAX_DELAY);
            xTimerStart(timer, portMAX_DELAY);
            xTimerPendFunctionCall(state, const_cast<char*>("b"), 2, portMAX_DELAY);
            xTimerStop(timer, portMAX_DELAY);
            xTimerPendFunctionCall(state, const_cast<char*>("c"), 3, portMAX_DELAY);
            xTimerChangePeriod(timer, 7, portMAX_DELAY);
            xTimerPendFunctionCall(state, const_cast<char*>("d"), 4, portMAX_DELAY);
            xTimerDelete(timer, portMAX_DELAY);
            xTimerPendFunctionCall(
                [](void*, uint32_t) {
                    trace(std::string("deleted:") +
                          (reinterpret_cast<StaticTimer_t*>(timer)->pvKernel == nullptr ? "yes" : "no"));
                },
                nullptr, 0, portMAX_DELAY);
            trace("queued");
        });
        vTaskDelay(20);
        // a sees the timer dormant, b sees it started, c sees it stopped, and d sees it started
        // again by ChangePeriod. The last call finds pvKernel cleared by the Delete.
        EXPECT_EQ(trace_joined(), "queued,a1:0,b2:1,c3:0,d4:1,deleted:yes");
    }));
}

// The interrupt queues a Start and a pended call. woken is set because the timer task outranks the
// interrupted task, so both run before "after". The one-shot timer, period 3, then fires at offset
// 3 during the delay.
TEST(KernelTimer, InterruptFormsAreHandledByTheTimerTaskRightAfterTheInterrupt) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticTimer_t block;
        static TimerHandle_t timer;
        timer = xTimerCreateStatic("t", 3, pdFALSE, nullptr, trace_offset, &block);
        simtest::install_irq(30, 8, [] {
            BaseType_t woken = pdFALSE;
            xTimerStartFromISR(timer, &woken);
            xTimerPendFunctionCallFromISR(
                [](void*, uint32_t n) {
                    trace(std::string(pcTaskGetName(nullptr)) + ":" + std::to_string(n) + ":" +
                          std::to_string(xTimerIsTimerActive(timer)));
                },
                nullptr, 42, &woken);
            trace(woken ? "isr:woken" : "isr");
            portYIELD_FROM_ISR(woken);
        });
        g_start = xTaskGetTickCount();
        NVIC_SetPendingIRQ(30);
        trace("after");
        vTaskDelay(5);
        EXPECT_EQ(trace_joined(), "isr:woken,TimersSrv:42:1,after,3");
    }));
}

}  // namespace
