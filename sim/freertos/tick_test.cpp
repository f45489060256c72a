// Ticks and delays: exact wake-up ticks across the wrap, round robin on the tick, the same
// trace every run, and tickless idle.
#include "core_cm4.h"
#include "event_groups.h"
#include "queue.h"
#include "task.h"
#include "test/sim_test.h"
#include "timers.h"

namespace {

using namespace simtest::kernel_tests;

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

}  // namespace
