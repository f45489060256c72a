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

// An event (a peripheral's step) raises an interrupt whose handler wakes a task: the
// handler runs at once, the event ends, and only then does the task run.
TEST(Interrupts, ATaskWokenByAHandlerThatAnEventRaisedRunsOnceTheEventHasEnded) {
    EXPECT_SIM_OK(simtest::run([] {
        static TaskHandle_t waiter = nullptr;
        install_irq(kLineA, 10, [] {
            trace("isr");
            BaseType_t woken = pdFALSE;
            vTaskNotifyGiveIndexedFromISR(waiter, 0, &woken);
            portYIELD_FROM_ISR(woken);
        });
        // The event fires in the idle loop, on its own host thread the first time, on
        // this task's the second.
        for (int i = 0; i < 2; ++i) {
            waiter = spawn("waiter", 20, [] {
                (void)ulTaskNotifyTakeIndexed(0, pdTRUE, portMAX_DELAY);
                trace("task");
            });
            sim::cpu::event_at(sim::cpu::cycles() + 300 * sim::kCyclesPerUs, [] {
                trace("event");
                NVIC_SetPendingIRQ(kLineA);
                trace("event end");
            });
            vTaskDelay(1);
        }
        EXPECT_EQ(trace_joined(), "event,isr,event end,task,event,isr,event end,task");
    }));
}

}  // namespace
