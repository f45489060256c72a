// Event groups of the kernel stand-in, and their interrupt forms deferred to the timer task.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core_cm4.h"
#include "event_groups.h"
#include "task.h"
#include "test/sim_test.h"
#include "timers.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

constexpr uint32_t kLine = 31;

// PRIx32 fits a 32-bit EventBits_t; 16 characters hold its at most 8 digits. Comparing hex strings
// makes a failure print readable bits.
std::string hex(EventBits_t bits) {
    char text[16];
    snprintf(text, sizeof text, "%" PRIx32, bits);
    return text;
}

struct WaitCase {
    const char* name;
    EventBits_t initial;
    EventBits_t wanted;
    bool all;
    bool clear;
    TickType_t ticks;
    EventBits_t result;
    // The group's bits after the wait returns, so after any clear-on-exit.
    EventBits_t after;
    TickType_t elapsed;
};

TEST(KernelEventGroup, WaitResultsForAllAnyClearAndTimeout) {
    // For an all-bits wait that is met, the result is the bits before clearing: 0x7 is returned,
    // and only the wanted 0x3 is cleared, leaving 0x4. On timeout the result is the bits at that
    // moment, and the elapsed ticks equal the wait. 0x800000 is bit 23, the top of the 24 usable
    // bits.
    const std::vector<WaitCase> cases = {
        {"any met, cleared", 0x1, 0x3, false, true, 0, 0x1, 0x0, 0},
        {"any met, kept", 0x1, 0x3, false, false, 10, 0x1, 0x1, 0},
        {"all met, only the wanted bits cleared", 0x7, 0x3, true, true, 10, 0x7, 0x4, 0},
        {"all unmet, no wait", 0x1, 0x3, true, true, 0, 0x1, 0x1, 0},
        {"all unmet, timeout", 0x1, 0x3, true, true, 5, 0x1, 0x1, 5},
        {"any unmet, timeout", 0x4, 0x3, false, false, 3, 0x4, 0x4, 3},
        {"top usable bit", 0x800000, 0x800000, true, true, 0, 0x800000, 0x0, 0},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(simtest::run([&c] {
            // Static, so the block outlives each run; each case creates and deletes its own group
            // in it.
            static StaticEventGroup_t block;
            EventGroupHandle_t group = xEventGroupCreateStatic(&block);
            EXPECT_EQ(reinterpret_cast<void*>(group), static_cast<void*>(&block));
            EXPECT_EQ(xEventGroupGetBits(group), 0u);
            xEventGroupSetBits(group, c.initial);
            const TickType_t start = xTaskGetTickCount();
            EXPECT_EQ(hex(xEventGroupWaitBits(group, c.wanted, c.clear, c.all, c.ticks)), hex(c.result));
            EXPECT_EQ(xTaskGetTickCount() - start, c.elapsed);
            EXPECT_EQ(hex(xEventGroupGetBits(group)), hex(c.after));
            vEventGroupDelete(group);
        }));
    }
}

TEST(KernelEventGroup, ASetWakesEveryMetWaiterWithTheBitsBeforeClearing) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticEventGroup_t block;
        static EventGroupHandle_t group;
        group = xEventGroupCreateStatic(&block);
        spawn("all", 20, [] { trace("all:" + hex(xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY))); });
        spawn("any", 18, [] { trace("any:" + hex(xEventGroupWaitBits(group, 0x2, pdFALSE, pdFALSE, portMAX_DELAY))); });
        // "other" wants 0x10, which is never set, so it times out after 4 ticks with the bits
        // then, 0; the delay of 5 outlasts it.
        spawn("other", 17, [] { trace("other:" + hex(xEventGroupWaitBits(group, 0x10, pdTRUE, pdFALSE, 4))); });
        // 0x1 alone meets neither waiter: "all" needs 0x3 and "any" needs 0x2, so this set returns
        // 1.
        trace("set1:" + hex(xEventGroupSetBits(group, 0x1)));
        trace("set2:" + hex(xEventGroupSetBits(group, 0x2)));
        // ClearBits returns the bits before its clear; 0 shows that "all" already cleared 0x3
        // during the second set.
        EXPECT_EQ(xEventGroupClearBits(group, 0x1), 0u);
        vTaskDelay(5);
        // Both met waiters saw 0x3; the clear of the first left nothing.
        EXPECT_EQ(trace_joined(), "set1:1,all:3,any:3,set2:0,other:0");
    }));
}

TEST(KernelEventGroup, TheSetterNeverTouchesAGroupOnItsWaitersStackOnceItIsWoken) {
    EXPECT_SIM_OK(simtest::run([] {
        static EventGroupHandle_t group;
        // The setter runs below the waiter: the waiter runs, deletes and overwrites the
        // group before the set returns.
        spawn("setter", 10, [] {
            for (int round = 0; round < 3; ++round) {
                vTaskDelay(1);
                // The returned 1 is read before the critical section ends; by the time it is
                // traced, the waiter has already deleted the group and overwritten its block.
                trace("set:" + hex(xEventGroupSetBits(group, 0x1)));
            }
        });
        for (int round = 0; round < 3; ++round) {
            // The block is on this task's stack, so each round's group lives at the same address
            // that the previous round filled with 0xA5.
            StaticEventGroup_t block;
            group = xEventGroupCreateStatic(&block);
            trace("got:" + hex(xEventGroupWaitBits(group, 0x1, pdFALSE, pdTRUE, portMAX_DELAY)));
            vEventGroupDelete(group);
            memset(&block, 0xA5, sizeof block);
        }
        // Lets the setter finish its third round before the flusher starts.
        vTaskDelay(2);
        // The timer task's flush, from above the timer task so that the wait blocks: a
        // pended call sets the bit with the scheduler suspended, and the woken waiter
        // runs (and drops the group) as soon as the scheduler resumes.
        spawn("flusher", configMAX_PRIORITIES - 1, [] {
            for (int round = 0; round < 2; ++round) {
                StaticEventGroup_t block;
                EventGroupHandle_t flush = xEventGroupCreateStatic(&block);
                // The pended function runs in the timer task. It suspends the scheduler around the
                // set, so the wake of the waiter above it waits for xTaskResumeAll.
                xTimerPendFunctionCall(
                    [](void* g, uint32_t) {
                        vTaskSuspendAll();
                        xEventGroupSetBits(static_cast<EventGroupHandle_t>(g), 0x1);
                        xTaskResumeAll();
                    },
                    flush, 0, portMAX_DELAY);
                trace("flushed:" + hex(xEventGroupWaitBits(flush, 0x1, pdFALSE, pdTRUE, portMAX_DELAY)));
                vEventGroupDelete(flush);
                memset(&block, 0xA5, sizeof block);
            }
        });
        vTaskDelay(1);
        EXPECT_EQ(trace_joined(), "got:1,set:1,got:1,set:1,got:1,set:1,flushed:1,flushed:1");
    }));
}

TEST(KernelEventGroup, BitsSetFromAnInterruptArriveThroughTheTimerTask) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticEventGroup_t block;
        static EventGroupHandle_t group;
        group = xEventGroupCreateStatic(&block);
        // 0x8 is set before the interrupt so that the deferred clear has something to remove.
        xEventGroupSetBits(group, 0x8);
        spawn("waiter", 20, [] {
            trace("waiter:" + hex(xEventGroupWaitBits(group, 0x4, pdTRUE, pdFALSE, portMAX_DELAY)));
        });
        simtest::install_irq(kLine, 8, [] {
            BaseType_t woken = pdFALSE;
            const BaseType_t set = xEventGroupSetBitsFromISR(group, 0x4, &woken);
            const BaseType_t cleared = xEventGroupClearBitsFromISR(group, 0x8);
            // A third pended call traces the name of the task that runs it, showing that the
            // deferred set and clear run in the timer task.
            xTimerPendFunctionCallFromISR([](void*, uint32_t) { trace(pcTaskGetName(nullptr)); }, nullptr, 0,
                                          nullptr);
            // Nothing has changed yet.
            trace("isr:" + std::to_string(set) + std::to_string(cleared) + std::to_string(woken) + ":" +
                  hex(xEventGroupGetBitsFromISR(group)));
            portYIELD_FROM_ISR(woken);
        });
        NVIC_SetPendingIRQ(kLine);
        // The deferred set woke the waiter with 0xC, and it cleared its 0x4; then the deferred
        // clear removed 0x8, leaving 0.
        trace("after:" + hex(xEventGroupGetBits(group)));
        EXPECT_EQ(trace_joined(), "isr:111:8,TimersSrv,waiter:c,after:0");
    }));
}

TEST(KernelEventGroup, InterruptSetAndClearFailWhileTheTimerQueueIsFull) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticEventGroup_t block;
        static EventGroupHandle_t group;
        static int pended;
        group = xEventGroupCreateStatic(&block);
        simtest::install_irq(kLine, 8, [] {
            BaseType_t woken = pdFALSE;
            const BaseType_t set = xEventGroupSetBitsFromISR(group, 0x1, &woken);
            const BaseType_t cleared = xEventGroupClearBitsFromISR(group, 0x1);
            trace("isr:" + std::to_string(set) + std::to_string(cleared));
            portYIELD_FROM_ISR(woken);
        });
        // From above the timer task, which cannot empty its queue meanwhile.
        spawn("filler", configMAX_PRIORITIES - 1, [] {
            const PendedFunction_t count = [](void*, uint32_t) { ++pended; };
            // A wait of 0 ticks means a call is refused at once when the queue is full instead of
            // blocking.
            for (UBaseType_t i = 0; i < configTIMER_QUEUE_LENGTH; ++i) {
                if (xTimerPendFunctionCall(count, nullptr, 0, 0) != pdPASS) trace("refused early");
            }
            trace("more:" + std::to_string(xTimerPendFunctionCall(count, nullptr, 0, 0)));
            // Raised while the queue is still full, so both interrupt forms report 0.
            NVIC_SetPendingIRQ(kLine);
        });
        trace("drained:" + std::to_string(pended));
        // The queue has drained, so both calls are queued. The set and clear of 0x1 run in queue
        // order and leave 0.
        NVIC_SetPendingIRQ(kLine);
        EXPECT_EQ(xEventGroupGetBits(group), 0u);
        EXPECT_EQ(trace_joined(), "more:0,isr:00,drained:16,isr:11");
    }));
}

TEST(KernelEventGroup, TheReservedTopBitsAreAKernelAssertion) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          static StaticEventGroup_t block;
                          // 0x1000000 is bit 24, the first reserved bit, just above the 0x800000
                          // tested as the top usable bit.
                          xEventGroupSetBits(xEventGroupCreateStatic(&block), 0x1000000);
                      }),
                      "FreeRTOS Assert");
}

}  // namespace
