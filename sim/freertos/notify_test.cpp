// Task notifications: from tasks and handlers, independent slots, waits that time out.
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using namespace simtest::kernel_tests;

// The waiter at priority 20 pre-empts the test's task as soon as the handler notifies it, so its
// trace lands between the handler's and the test's own "after".
TEST(Interrupts, HandlerThatNotifiesATaskWakesIt) {
    static TaskHandle_t waiter;
    EXPECT_SIM_OK(simtest::run([] {
        waiter = spawn("waiter", 20, [] {
            uint32_t value = 0;
            // Exit clear mask 0xFFFFFFFF hands the slot's bits to value and leaves slot 1 zeroed;
            // the handler's 0x10 is traced as 16.
            xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFFu, &value, portMAX_DELAY);
            trace("woken:" + std::to_string(value));
        });
        install_irq(kLineA, 5, [] {
            BaseType_t woken = pdFALSE;
            // Only slot 1 is notified, the one the waiter blocks on; woken comes back true because
            // the waiter outranks the interrupted task.
            xTaskNotifyIndexedFromISR(waiter, 1, 0x10, eSetBits, &woken);
            trace(woken ? "isr:woken" : "isr");
            portYIELD_FROM_ISR(woken);
        });
        NVIC_SetPendingIRQ(kLineA);
        trace("after");
        EXPECT_EQ(trace_joined(), "isr:woken,woken:16,after");
    }));
}

TEST(Tasks, NotificationSlotsAreIndependent) {
    EXPECT_SIM_OK(simtest::run([] {
        static TaskHandle_t self;
        self = xTaskGetCurrentTaskHandle();
        xTaskNotifyIndexed(self, 0, 0x1, eSetBits);
        uint32_t value = 0;
        // Slot 0 holds a notification, yet waits on slots 1 and 2 fail: one with no wait, the
        // other after its 10 ticks.
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 0), pdFALSE);
        EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &value, 10), pdFALSE);
        EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0xFFFFFFFFu, &value, 0), pdTRUE);
        EXPECT_EQ(value, 0x1u);
        uint32_t previous = 0;
        // previous gets slot 1's value before the OR: 0, after which the slot holds 0x6.
        xTaskNotifyAndQueryIndexed(self, 1, 0x6, eSetBits, &previous);
        EXPECT_EQ(previous, 0u);
        xTaskNotifyAndQueryIndexed(self, 1, 0, eNoAction, &previous);
        EXPECT_EQ(previous, 0x6u);
        // Clearing bit 0x2 returns the old 0x6 and leaves 0x4 in the slot.
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 1, 0x2), 0x6u);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 1), pdPASS);
        // With the pending state cleared the wait fails, but it still writes the slot's value,
        // 0x4.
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

}  // namespace
