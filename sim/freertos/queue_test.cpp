// Queues, semaphores and mutexes of the kernel stand-in.
#include "core_cm4.h"
#include "queue.h"
#include "semphr.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// Low takes the mutex and sleeps; at tick 1 high blocks on it and lifts low to 15. At tick 2 both
// low and medium wake, but low at 15 outranks medium at 10, so low finishes and gives. That drops
// it back to 5 and hands the mutex to high; only then does medium run, and low traces last.
TEST(KernelMutex, PriorityInheritanceLiftsALowHolderOverAMediumTask) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticSemaphore_t block;
        static SemaphoreHandle_t mutex;
        mutex = xSemaphoreCreateMutexStatic(&block);
        spawn("low", 5, [] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            trace("low:took");
            vTaskDelay(2);  // the high task now waits for the mutex
            trace("low:prio" + std::to_string(uxTaskPriorityGet(nullptr)));
            // A short spin while the lifted priority keeps the medium task waiting.
            for (int i = 0; i < 3; ++i) (void)static_cast<uint32_t>(DWT->CYCCNT);
            xSemaphoreGive(mutex);
            trace("low:gave:" + std::to_string(uxTaskPriorityGet(nullptr)));
        });
        spawn("medium", 10, [] {
            vTaskDelay(2);
            for (int i = 0; i < 3000; ++i) (void)static_cast<uint32_t>(DWT->CYCCNT);
            trace("medium:done");
        });
        spawn("high", 15, [] {
            vTaskDelay(1);
            trace("high:wait");
            xSemaphoreTake(mutex, portMAX_DELAY);
            trace("high:took");
            xSemaphoreGive(mutex);
        });
        // Twenty ticks let all three tasks finish before the trace is checked.
        vTaskDelay(20);
        // The medium task, ready and busy all along, never ran while the high one waited.
        EXPECT_EQ(trace_joined(), "low:took,high:wait,low:prio15,high:took,medium:done,low:gave:5");
    }));
}

// The holder at priority 20 runs first and takes the mutex; the test's give then fails copy_in's
// holder check, a configASSERT that halts the run.
TEST(KernelMutex, GiveByAnotherTaskIsAKernelAssertion) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          static StaticSemaphore_t block;
                          static SemaphoreHandle_t mutex;
                          mutex = xSemaphoreCreateMutexStatic(&block);
                          spawn("holder", 20, [] { xSemaphoreTake(mutex, 0); });
                          xSemaphoreGive(mutex);
                      }),
                      "FreeRTOS Assert");
}

TEST(KernelMutex, RecursiveMutexNeedsOneGivePerTake) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticSemaphore_t block;
        static SemaphoreHandle_t mutex;
        mutex = xSemaphoreCreateRecursiveMutexStatic(&block);
        // A free mutex has no holder to give it back, so the give fails.
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdFAIL);
        EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
        // Two takes leave depth 2 and one holder; the first give only lowers the depth.
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
        // Once released, a further give fails like the first.
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdFAIL);
    }));
}

TEST(KernelQueue, AQueueFilledByAnInterruptWakesItsReader) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticQueue_t block;
        static uint8_t storage[4 * sizeof(uint32_t)];
        static QueueHandle_t queue;
        queue = xQueueCreateStatic(4, sizeof(uint32_t), storage, &block);
        spawn("reader", 20, [] {
            for (int i = 0; i < 3; ++i) {
                uint32_t value = 0;
                xQueueReceive(queue, &value, portMAX_DELAY);
                trace("got" + std::to_string(value) + "@" + std::to_string(xTaskGetTickCount()));
            }
        });
        // The handler's static next numbers the items 1, 2, 3 across calls.
        simtest::install_irq(30, 8, [] {
            static uint32_t next = 1;
            BaseType_t woken = pdFALSE;
            uint32_t value = next++;
            xQueueSendFromISR(queue, &value, &woken);
            portYIELD_FROM_ISR(woken);
        });
        const TickType_t start = xTaskGetTickCount();
        for (int i = 0; i < 3; ++i) {
            vTaskDelay(3);
            NVIC_SetPendingIRQ(30);
        }
        EXPECT_EQ(trace_joined(), "got1@" + std::to_string(start + 3) + ",got2@" + std::to_string(start + 6) +
                                      ",got3@" + std::to_string(start + 9));
    }));
}

TEST(KernelQueue, FifoOrderFullAndEmptyResults) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticQueue_t block;
        static uint8_t storage[2];
        QueueHandle_t queue = xQueueCreateStatic(2, 1, storage, &block);
        uint8_t a = 'a', b = 'b', c = 'c', out = 0;
        EXPECT_EQ(xQueueSend(queue, &a, 0), pdPASS);
        // Send-to-front puts b before a, so b is received first.
        EXPECT_EQ(xQueueSendToFront(queue, &b, 0), pdPASS);
        EXPECT_EQ(uxQueueSpacesAvailable(queue), 0u);
        const TickType_t start = xTaskGetTickCount();
        // A full queue with a 5-tick wait fails after exactly 5 ticks.
        EXPECT_EQ(xQueueSend(queue, &c, 5), errQUEUE_FULL);
        EXPECT_EQ(xTaskGetTickCount() - start, 5u);
        EXPECT_EQ(xQueueReceive(queue, &out, 0), pdPASS);
        EXPECT_EQ(out, 'b');
        EXPECT_EQ(xQueueReceive(queue, &out, 0), pdPASS);
        EXPECT_EQ(out, 'a');
        EXPECT_EQ(xQueueReceive(queue, &out, 0), errQUEUE_EMPTY);
    }));
}

TEST(KernelSemaphore, CountingAndBinarySemaphoresCount) {
    EXPECT_SIM_OK(simtest::run([] {
        static StaticSemaphore_t counting_block;
        static StaticSemaphore_t binary_block;
        SemaphoreHandle_t counting = xSemaphoreCreateCountingStatic(3, 3, &counting_block);
        SemaphoreHandle_t binary = xSemaphoreCreateBinaryStatic(&binary_block);
        EXPECT_EQ(uxSemaphoreGetCount(counting), 3u);
        // The count is already at its maximum of 3, so the give fails.
        EXPECT_EQ(xSemaphoreGive(counting), pdFAIL);
        EXPECT_EQ(xSemaphoreTake(counting, 0), pdPASS);
        EXPECT_EQ(uxSemaphoreGetCount(counting), 2u);
        EXPECT_EQ(uxSemaphoreGetCount(binary), 0u);
        // A binary semaphore starts empty; one give fills it and a second fails.
        EXPECT_EQ(xSemaphoreTake(binary, 0), pdFAIL);
        EXPECT_EQ(xSemaphoreGive(binary), pdPASS);
        EXPECT_EQ(xSemaphoreGive(binary), pdFAIL);
    }));
}

}  // namespace

namespace {

// Without the scheduler there is no current task: the holder stays null and still matches it, so
// start-up code can take and give.
TEST(KernelMutex, BeforeTheSchedulerTheStartUpCodeTakesAndGivesMutexes) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        static StaticSemaphore_t recursive_block;
        static StaticSemaphore_t normal_block;
        SemaphoreHandle_t recursive = xSemaphoreCreateRecursiveMutexStatic(&recursive_block);
        SemaphoreHandle_t normal = xSemaphoreCreateMutexStatic(&normal_block);
        EXPECT_EQ(xSemaphoreTakeRecursive(recursive, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(recursive, 0), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdFAIL);
        // A plain take also works on the recursive mutex once it is free.
        EXPECT_EQ(xSemaphoreTake(recursive, 0), pdPASS);  // free again
        EXPECT_EQ(xSemaphoreTake(normal, 0), pdPASS);
        EXPECT_EQ(xSemaphoreGive(normal), pdPASS);
        // The mutex is already free, with count 1 of 1, so a second give fails.
        EXPECT_EQ(xSemaphoreGive(normal), pdFAIL);
    }));
}

}  // namespace
