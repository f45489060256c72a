// The scheduler on the simulated CPU: pre-emption, interrupts and masks, time, the
// task services.
#include <thread>

#include "core_cm4.h"
#include "event_groups.h"
#include "queue.h"
#include "task.h"
#include "test/sim_test.h"
#include "timers.h"

namespace {

using simtest::install_irq;
using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

constexpr uint32_t kLineA = 20;
constexpr uint32_t kLineB = 21;

TEST(Preemption, NotifiedHigherPriorityTaskRunsBeforeTheNotifiersNextLine) {
    EXPECT_SIM_OK(simtest::run([] {
        TaskHandle_t waiter = spawn("waiter", 20, [] {
            uint32_t value = 0;
            xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFFu, &value, portMAX_DELAY);
            trace("woken:" + std::to_string(value));
        });
        trace("notify");
        xTaskNotifyIndexed(waiter, 1, 0x5, eSetBits);
        trace("after");
        EXPECT_EQ(trace_joined(), "notify,woken:5,after");
    }));
}

TEST(Preemption, LowerPriorityTaskWokenRunsOnlyWhenTheNotifierWaits) {
    EXPECT_SIM_OK(simtest::run([] {
        TaskHandle_t waiter = spawn("waiter", 10, [] {
            xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY);
            trace("woken");
        });
        vTaskDelay(1);  // the waiter reaches its wait
        xTaskNotifyIndexed(waiter, 1, 1, eSetBits);
        trace("after");
        vTaskDelay(1);
        EXPECT_EQ(trace_joined(), "after,woken");
    }));
}

TEST(Interrupts, PendingInsideACriticalSectionRunsAtItsExit) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLineA, 10, [] { trace("isr"); });
        taskENTER_CRITICAL();
        taskENTER_CRITICAL();
        NVIC_SetPendingIRQ(kLineA);
        trace("inner");
        taskEXIT_CRITICAL();
        trace("outer");
        taskEXIT_CRITICAL();
        trace("out");
        EXPECT_EQ(trace_joined(), "inner,outer,isr,out");
    }));
}

TEST(Interrupts, HandlerThatNotifiesATaskWakesIt) {
    static TaskHandle_t waiter;
    EXPECT_SIM_OK(simtest::run([] {
        waiter = spawn("waiter", 20, [] {
            uint32_t value = 0;
            xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFFu, &value, portMAX_DELAY);
            trace("woken:" + std::to_string(value));
        });
        install_irq(kLineA, 5, [] {
            BaseType_t woken = pdFALSE;
            xTaskNotifyIndexedFromISR(waiter, 1, 0x10, eSetBits, &woken);
            trace(woken ? "isr:woken" : "isr");
            portYIELD_FROM_ISR(woken);
        });
        NVIC_SetPendingIRQ(kLineA);
        trace("after");
        EXPECT_EQ(trace_joined(), "isr:woken,woken:16,after");
    }));
}

// The context switch waits for every handler to end, whatever the handlers' levels: the
// woken task runs in thread mode once the handler that woke it has finished.
TEST(Interrupts, ATaskWokenByAHandlerRunsOnlyAfterTheHandlerEndsWhateverItsLevel) {
    static TaskHandle_t waiter;
    for (uint32_t level : {5u, 14u, 16u, 40u, 63u}) {
        static uint32_t handler_level;
        handler_level = level;
        EXPECT_SIM_OK(simtest::run([] {
            waiter = spawn("waiter", 20, [] {
                xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY);
                trace("task:ipsr" + std::to_string(__get_IPSR()));
            });
            install_irq(kLineA, handler_level, [] {
                BaseType_t woken = pdFALSE;
                xTaskNotifyIndexedFromISR(waiter, 1, 1, eSetBits, &woken);
                portYIELD_FROM_ISR(woken);
                // More work after the request: register accesses are preemption points.
                (void)NVIC_GetPendingIRQ(static_cast<IRQn_Type>(kLineA));
                trace("isr:end");
            });
            NVIC_SetPendingIRQ(kLineA);
            trace("after");
            EXPECT_EQ(trace_joined(), "isr:end,task:ipsr0,after") << "handler level " << handler_level;
        }));
    }
}

TEST(Interrupts, BasepriAtTheSystemCallLevelHoldsBackLevelFiveButNotLevelFour) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLineA, 5, [] { trace("level5"); });
        install_irq(kLineB, 4, [] { trace("level4"); });
        __set_BASEPRI(0x14);
        NVIC_SetPendingIRQ(kLineA);
        NVIC_SetPendingIRQ(kLineB);
        trace("masked");
        __set_BASEPRI(0);
        EXPECT_EQ(trace_joined(), "level4,masked,level5");
    }));
}

TEST(Interrupts, PrimaskHoldsBackEveryHandlerAndAMoreUrgentOneNests) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLineA, 10, [] {
            trace("a-in");
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLineB));
            trace("a-out");
        });
        install_irq(kLineB, 7, [] { trace("b:" + std::to_string(__get_IPSR())); });
        __disable_irq();
        NVIC_SetPendingIRQ(kLineA);
        trace("masked");
        __enable_irq();
        EXPECT_EQ(trace_joined(), "masked,a-in,b:37,a-out");
    }));
}

TEST(Time, ATaskSleepingOneHundredTwentyThousandTicksWakesAtExactlyThatTick) {
    EXPECT_SIM_OK(simtest::run([] {
        const TickType_t start = xTaskGetTickCount();
        vTaskDelay(120000);
        EXPECT_EQ(xTaskGetTickCount() - start, 120000u);
        EXPECT_GE(simtest::now_us(), 120000u * 1000u);
        EXPECT_LT(simtest::now_us(), 120001u * 1000u);
    }));
}

// Delays and timed waits that start 100 ticks before the 32-bit wrap of the tick count
// and last 300 ticks end at exactly their tick, and simulated time moves with them.
TEST(Time, DelaysAndTimedWaitsAcrossTheTickWrapEndAtTheirTick) {
    struct Case {
        const char* what;
        void (*wait)(TickType_t ticks);
    };
    static const Case cases[] = {
        {"delay", [](TickType_t ticks) { vTaskDelay(ticks); }},
        {"notification wait",
         [](TickType_t ticks) { EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, nullptr, ticks), pdFALSE); }},
        {"queue receive",
         [](TickType_t ticks) {
             static StaticQueue_t block;
             static uint8_t storage[4];
             QueueHandle_t queue = xQueueCreateStatic(1, 4, storage, &block);
             uint32_t item = 0;
             EXPECT_EQ(xQueueReceive(queue, &item, ticks), pdFALSE);
         }},
        {"event group wait",
         [](TickType_t ticks) {
             static StaticEventGroup_t block;
             EventGroupHandle_t group = xEventGroupCreateStatic(&block);
             EXPECT_EQ(xEventGroupWaitBits(group, 0x1, pdTRUE, pdTRUE, ticks), 0u);
         }},
    };
    simtest::Options options;
    options.initial_tick_count = 0xFFFFFF9Cu;
    for (const Case& c : cases) {
        static const Case* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run(
            [] {
                const TickType_t start = xTaskGetTickCount();
                EXPECT_EQ(start, 0xFFFFFF9Cu);
                const uint64_t start_us = simtest::now_us();
                current->wait(300);
                EXPECT_EQ(xTaskGetTickCount(), 200u) << current->what;
                EXPECT_EQ((simtest::now_us() - start_us) / 1000, 300u) << current->what;
            },
            options));
    }
}

// Three tasks, a periodic interrupt and notifications: a trace of who ran at which tick.
void scenario() {
    static TaskHandle_t consumer;
    consumer = spawn("consumer", 18, [] {
        for (int i = 0; i < 6; ++i) {
            uint32_t value = 0;
            xTaskNotifyWaitIndexed(0, 0, 0xFFFFFFFFu, &value, portMAX_DELAY);
            trace("c" + std::to_string(xTaskGetTickCount()) + ":" + std::to_string(value));
        }
    });
    spawn("producer", 12, [] {
        for (int i = 0; i < 3; ++i) {
            vTaskDelay(7);
            xTaskNotifyIndexed(consumer, 0, 1u << i, eSetBits);
            trace("p" + std::to_string(xTaskGetTickCount()));
        }
    });
    install_irq(kLineA, 6, [] {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(consumer, 0, 0x100, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    });
    for (int i = 0; i < 3; ++i) {
        vTaskDelay(5);
        NVIC_SetPendingIRQ(kLineA);
        trace("i" + std::to_string(xTaskGetTickCount()));
    }
    vTaskDelay(30);
    simtest::capture(trace_joined());
}

TEST(Time, TheSameScenarioGivesTheSameTraceEveryRun) {
    const simtest::Outcome first = simtest::run(scenario);
    const simtest::Outcome second = simtest::run(scenario);
    EXPECT_SIM_OK(first);
    EXPECT_SIM_OK(second);
    EXPECT_EQ(first.capture, "c5:256,i5,c7:1,p7,c10:256,i10,c14:2,p14,c15:256,i15,c21:4,p21");
    EXPECT_EQ(first.capture, second.capture);
}

TEST(Time, EqualPriorityTasksShareTheProcessorTickByTick) {
    EXPECT_SIM_OK(simtest::run([] {
        const TickType_t start = xTaskGetTickCount() + 1;
        vTaskDelay(1);
        for (const char* name : {"a", "b"}) {
            spawn(name, 10, [name, start] {
                TickType_t last = 0;
                while (xTaskGetTickCount() < start + 4) {
                    TickType_t now = xTaskGetTickCount();
                    if (now != last) trace(std::string(name) + std::to_string(now - start));
                    last = now;
                    (void)static_cast<uint32_t>(DWT->CYCCNT);
                }
            });
        }
        vTaskDelay(10);
        EXPECT_EQ(trace_joined(), "a0,b1,a2,b3");
    }));
}

TEST(Time, YieldGivesTheProcessorToAnEqualPriorityTask) {
    EXPECT_SIM_OK(simtest::run([] {
        spawn("peer", 16, [] { trace("peer"); });
        trace("before");
        taskYIELD();
        trace("after");
        EXPECT_EQ(trace_joined(), "before,peer,after");
    }));
}

// ---- Tickless idle

uint32_t g_tick_interrupts = 0;

// Delays of every length, a periodic kernel timer, an interrupt from an event between two
// ticks, and a look at the tick's timer after each wake-up: who ran at which tick and
// microsecond, and what SysTick showed.
void tickless_scenario() {
    simtest::set_vector(15, [] {
        ++g_tick_interrupts;
        xPortSysTickHandler();
    });
    static TaskHandle_t init;
    init = xTaskGetCurrentTaskHandle();
    const auto stamp = [](const char* what) {
        trace(std::string(what) + "@" + std::to_string(xTaskGetTickCount()) + "/" + std::to_string(simtest::now_us()) +
              "/" + std::to_string(SysTick->VAL));
    };
    static void (*stamp_of)(const char*);
    stamp_of = stamp;
    spawn("sleeper", 20, [] {
        for (TickType_t ticks : {1u, 2u, 7u, 1000u, 120000u, 3u}) {
            vTaskDelay(ticks);
            stamp_of("s");
        }
    });
    static StaticTimer_t timer_block;
    xTimerStart(xTimerCreateStatic("p", 40'000, pdTRUE, nullptr, [](TimerHandle_t) { stamp_of("t"); }, &timer_block),
                0);
    install_irq(kLineA, 8, [] {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(init, 1, 1, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    });
    // Between two ticks, 65.4321 s in.
    sim::cpu::event_at(65'432'100ull * sim::kCyclesPerUs + 17, [] { NVIC_SetPendingIRQ(kLineA); });
    xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY);
    stamp("i");
    vTaskDelay(60'000);
    stamp("e");
    simtest::capture(trace_joined() + " ticks:" + std::to_string(g_tick_interrupts));
}

// An idle CPU sleeps through the ticks, yet every task, timer and handler runs at the
// same tick and microsecond as when it wakes at every tick, and the tick's timer reads
// the same: at the reset clock (40 MHz, four and a half cycles of simulated time per core
// cycle) and after the clock set-up (180 MHz).
struct TicklessBoard {
    const char* what;
    bool clock_setup;
    const char* middle;  // part of the trace
    const char* end;
};

const TicklessBoard tickless_boards[] = {
    {"reset clock", false, "s@1010/1010000/39999,t@40000/40000000/39999,i@65432/65432100/35996,",
     "s@121013/121013000/39999,e@125432/125432000/"},
    {"clock set-up", true, "s@1010/1010000/179999,t@40000/40000000/179999,i@65432/65432100/161982,",
     "s@121013/121013000/179999,e@125432/125432000/"},
};

TEST(Tickless, AnIdleCpuSleepsThroughTheTicksWithTheSameTraceAsWakingAtEveryTick) {
    for (const TicklessBoard& board : tickless_boards) {
        SCOPED_TRACE(board.what);
        simtest::Options every_tick;
        every_tick.tickless = false;
        const auto run = [&board](const simtest::Options& options) {
            return board.clock_setup ? simtest::run_on_board(tickless_scenario, options)
                                     : simtest::run(tickless_scenario, options);
        };
        const simtest::Outcome slept = run(simtest::Options{});
        const simtest::Outcome ticked = run(every_tick);
        EXPECT_SIM_OK(slept);
        EXPECT_SIM_OK(ticked);
        const auto trace_of = [](const simtest::Outcome& o) { return o.capture.substr(0, o.capture.find(" ticks:")); };
        const auto ticks_of = [](const simtest::Outcome& o) {
            return std::stoul(o.capture.substr(o.capture.find(" ticks:") + 7));
        };
        EXPECT_EQ(trace_of(slept), trace_of(ticked));
        EXPECT_NE(trace_of(slept).find(board.middle), std::string::npos) << slept.capture;
        EXPECT_NE(trace_of(slept).find(board.end), std::string::npos) << slept.capture;
        EXPECT_GE(ticks_of(ticked), 125'000u);
        EXPECT_LE(ticks_of(slept), 100u);
    }
}

TEST(Tasks, DeletingASuspendedTaskKeepsItsBlockReadable) {
    EXPECT_SIM_OK(simtest::run([] {
        TaskHandle_t task = spawn("sleeper", 20, [] {
            vTaskSetThreadLocalStoragePointer(nullptr, 2, reinterpret_cast<void*>(0x1234));
            vTaskSuspend(nullptr);
            trace("never");
        });
        EXPECT_EQ(eTaskGetState(task), eSuspended);
        const UBaseType_t before = uxTaskGetNumberOfTasks();
        vTaskDelete(task);
        EXPECT_EQ(eTaskGetState(task), eDeleted);
        EXPECT_EQ(uxTaskGetNumberOfTasks(), before - 1);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(task, 2), reinterpret_cast<void*>(0x1234));
        EXPECT_STREQ(pcTaskGetName(task), "sleeper");
        vTaskDelay(5);
        EXPECT_EQ(trace_joined(), "");
    }));
}

TEST(Tasks, NamesAreCutToThirtyOneCharactersAndTheKernelTasksExist) {
    EXPECT_SIM_OK(simtest::run([] {
        TaskHandle_t task = spawn("a-task-name-that-is-much-longer-than-the-kernel-keeps", 5, [] {});
        EXPECT_STREQ(pcTaskGetName(task), "a-task-name-that-is-much-longer");
        EXPECT_EQ(strlen(pcTaskGetName(task)), 31u);
        EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
        EXPECT_STREQ(pcTaskGetName(nullptr), "Init");
        EXPECT_EQ(uxTaskPriorityGet(nullptr), 16u);
        EXPECT_EQ(uxTaskPriorityGet(xTaskGetIdleTaskHandle()), 0u);
    }));
}

TEST(Tasks, NotificationSlotsAreIndependent) {
    EXPECT_SIM_OK(simtest::run([] {
        static TaskHandle_t self;
        self = xTaskGetCurrentTaskHandle();
        xTaskNotifyIndexed(self, 0, 0x1, eSetBits);
        uint32_t value = 0;
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 0), pdFALSE);
        EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &value, 10), pdFALSE);
        EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0xFFFFFFFFu, &value, 0), pdTRUE);
        EXPECT_EQ(value, 0x1u);
        uint32_t previous = 0;
        xTaskNotifyAndQueryIndexed(self, 1, 0x6, eSetBits, &previous);
        EXPECT_EQ(previous, 0u);
        xTaskNotifyAndQueryIndexed(self, 1, 0, eNoAction, &previous);
        EXPECT_EQ(previous, 0x6u);
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 1, 0x2), 0x6u);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 1), pdPASS);
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 0), pdFALSE);
        EXPECT_EQ(value, 0x4u);
    }));
}

TEST(Tasks, AWaitThatTimesOutReturnsAfterItsTicks) {
    EXPECT_SIM_OK(simtest::run([] {
        const TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, nullptr, 10), pdFALSE);
        EXPECT_EQ(xTaskGetTickCount() - start, 10u);
    }));
}

TEST(Tasks, SchedulerSuspensionKeepsOtherTasksOutButLetsInterruptsRun) {
    EXPECT_SIM_OK(simtest::run([] {
        spawn("high", 20, [] {
            vTaskDelay(1);
            trace("high");
        });
        install_irq(kLineA, 10, [] { trace("isr"); });
        vTaskSuspendAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        // Ticks that fall while suspended are counted when the scheduler resumes.
        const TickType_t suspended_at = xTaskGetTickCount();
        for (int i = 0; i < 3000; ++i) (void)static_cast<uint32_t>(DWT->CYCCNT);
        EXPECT_EQ(xTaskGetTickCount(), suspended_at);
        NVIC_SetPendingIRQ(kLineA);
        trace("resume");
        EXPECT_EQ(xTaskResumeAll(), pdTRUE);
        EXPECT_GE(xTaskGetTickCount(), suspended_at + 3);
        trace("after");
        EXPECT_EQ(trace_joined(), "isr,resume,high,after");
    }));
}

// Recurses `levels` deep with 64 bytes of locals a level, calling the kernel at each.
uint32_t recurse(uint32_t levels) {
    volatile uint8_t locals[64];
    locals[0] = static_cast<uint8_t>(xTaskGetTickCount());
    return levels == 0 ? locals[0] : recurse(levels - 1) + locals[0];
}

// Stack figures are in the firmware's terms: no task shows more free than its declared
// size, a task that recursed past its size shows 0 free, and the simulator says so once.
TEST(Tasks, StackFiguresStayWithinTheDeclaredSizeAndAnOverflowWarnsOnce) {
    const simtest::Outcome outcome = simtest::run([] {
        static UBaseType_t light;
        static UBaseType_t deep_before;
        static UBaseType_t deep_after;
        spawn("light", 20, [] { light = uxTaskGetStackHighWaterMark(nullptr); }, 1024);
        spawn("deep", 20, [] {
            deep_before = uxTaskGetStackHighWaterMark(nullptr);
            (void)recurse(200);
            deep_after = uxTaskGetStackHighWaterMark(nullptr);
            (void)recurse(200);
        }, 1024);
        EXPECT_GT(light, 0u);
        EXPECT_LE(light, 1024u / 4u);
        EXPECT_GT(deep_before, 0u);
        EXPECT_EQ(deep_after, 0u);
        TaskStatus_t status[16];
        uint32_t total = 0;
        const UBaseType_t count = uxTaskGetSystemState(status, 16, &total);
        ASSERT_GT(count, 0u);
        for (UBaseType_t i = 0; i < count; ++i) {
            const uint32_t declared =
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status[i].pxEndOfStack) -
                                      reinterpret_cast<uintptr_t>(status[i].pxStackBase)) + sizeof(StackType_t);
            EXPECT_LE(status[i].usStackHighWaterMark * sizeof(StackType_t), declared) << status[i].pcTaskName;
        }
    });
    EXPECT_SIM_OK(outcome);
    const std::string warning = "sim: task \"deep\" used more than its 1024-byte stack";
    const size_t first = outcome.err.find(warning);
    EXPECT_NE(first, std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(warning, first + 1), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("\"light\" used more"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("\"Init\" used more"), std::string::npos) << outcome.err;
}

TEST(Watchdog, EveryTaskWaitingForeverEndsTheRun) {
    const simtest::Outcome outcome = simtest::run([] { xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, simtest::kExitWatchdog);
    EXPECT_NE(outcome.err.find("deadlock"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("task \"Init\" priority 16 (base 16) blocked"), std::string::npos) << outcome.err;
}

TEST(Watchdog, SimulatedTimePastItsLimitEndsTheRun) {
    simtest::Options options;
    options.sim_time_limit_ms = 500;
    const simtest::Outcome outcome = simtest::run([] { vTaskDelay(1000); }, options);
    EXPECT_EQ(outcome.status, simtest::kExitWatchdog);
    EXPECT_NE(outcome.err.find("passed its limit"), std::string::npos) << outcome.err;
}

TEST(RunToken, AKernelCallWithoutTheRunTokenIsRefused) {
    const simtest::Outcome outcome = simtest::run([] {
        std::thread([] { (void)xTaskGetTickCount(); }).join();
    });
    EXPECT_EQ(outcome.status, 72);
    EXPECT_NE(outcome.err.find("xTaskGetTickCount called without the run token"), std::string::npos) << outcome.err;
}

}  // namespace
