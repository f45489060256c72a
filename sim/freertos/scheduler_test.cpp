// The scheduler core: pre-emption, critical sections, yielding.
#include "core_cm4.h"
#include "cpu/cpu.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using namespace simtest::kernel_tests;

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

TEST(Time, YieldGivesTheProcessorToAnEqualPriorityTask) {
    EXPECT_SIM_OK(simtest::run([] {
        spawn("peer", 16, [] { trace("peer"); });
        trace("before");
        taskYIELD();
        trace("after");
        EXPECT_EQ(trace_joined(), "before,peer,after");
    }));
}

// A handler wakes a task at priority 20 from inside an action that `raise` starts twice,
// a new task each time (the first time in the idle loop on its own host thread, the
// second on the calling task's): the task runs once the action has ended.
void expect_woken_after_the_action(void (*raise)(void (*action)()), const simtest::Options& options) {
    static void (*start)(void (*)());
    start = raise;
    EXPECT_SIM_OK(simtest::run(
        [] {
            static TaskHandle_t waiter = nullptr;
            install_irq(kLineA, 10, [] {
                trace("isr");
                BaseType_t woken = pdFALSE;
                vTaskNotifyGiveIndexedFromISR(waiter, 0, &woken);
                portYIELD_FROM_ISR(woken);
            });
            for (int i = 0; i < 2; ++i) {
                waiter = spawn("waiter", 20, [] {
                    (void)ulTaskNotifyTakeIndexed(0, pdTRUE, portMAX_DELAY);
                    trace("task");
                });
                start([] {
                    trace("action");
                    NVIC_SetPendingIRQ(kLineA);
                    trace("action end");
                });
                vTaskDelay(1);
            }
            EXPECT_EQ(trace_joined(), "action,isr,action end,task,action,isr,action end,task");
        },
        options));
}

// An event (a peripheral's step) raises an interrupt whose handler wakes a task: the
// handler runs at once, the event ends, and only then does the task run.
TEST(Interrupts, ATaskWokenByAHandlerThatAnEventRaisedRunsOnceTheEventHasEnded) {
    const auto in_an_event = [](void (*action)()) {
        sim::cpu::event_at(sim::cpu::cycles() + 300 * sim::kCyclesPerUs, action);
    };
    expect_woken_after_the_action(in_an_event, simtest::Options{});
}

// Outside input (a key from the terminal, a line of a script in real time) runs as an
// event does: the task the handler wakes runs only once the input's action has ended,
// never in the middle of it.
TEST(Interrupts, ATaskWokenByAHandlerThatOutsideInputRaisedRunsOnceTheInputHasRun) {
    static simtest::FakeWallClock wall_clock;
    simtest::Options options;
    options.realtime = true;
    options.wall_clock = &wall_clock;
    const auto as_outside_input = [](void (*action)()) { sim::cpu::post_external(action); };
    expect_woken_after_the_action(as_outside_input, options);
}

}  // namespace
