// The task services: deletion (and the records it frees), names, the scheduler's
// suspension, stack figures.
#include <malloc.h>

#include "core_cm4.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "test/sim_test.h"

#if defined(__SANITIZE_ADDRESS__)
#define HOST_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_HEAP_SANITIZED 1
#endif
#endif
#ifdef HOST_HEAP_SANITIZED
// The sanitizer's runtime: the bytes its allocator has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using namespace simtest::kernel_tests;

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

// The host heap in use now (the sanitizer's count in a sanitized build).
size_t host_heap_in_use() {
#ifdef HOST_HEAP_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// One task at a time on the same memory: each is created, ends and is created again.
StaticTask_t cycled_block;
StackType_t cycled_stack[512];
StaticSemaphore_t cycled_mutex_block;
StaticStreamBuffer_t cycled_stream_block;
uint8_t cycled_stream_storage[16];

enum class Ending { DeletesItself, DeletedWhileSuspended, DeletedHoldingAMutex, DeletedWaitingForAStream };

SemaphoreHandle_t cycled_mutex;
StreamBufferHandle_t cycled_stream;

void cycled_task(void* parameter) {
    switch (static_cast<Ending>(reinterpret_cast<uintptr_t>(parameter))) {
        case Ending::DeletesItself: vTaskDelete(nullptr); break;
        case Ending::DeletedWhileSuspended: vTaskSuspend(nullptr); break;
        case Ending::DeletedHoldingAMutex:
            (void)xSemaphoreTake(cycled_mutex, portMAX_DELAY);
            vTaskSuspend(nullptr);
            break;
        case Ending::DeletedWaitingForAStream: {
            uint8_t byte = 0;
            (void)xStreamBufferReceive(cycled_stream, &byte, 1, portMAX_DELAY);
            break;
        }
    }
    for (;;) vTaskSuspend(nullptr);
}

// A task of each ending, `rounds` times; each runs at once (above the caller) until it
// ends or waits.
void cycle_tasks(uint32_t rounds) {
    for (uint32_t round = 0; round < rounds; ++round) {
        for (Ending ending : {Ending::DeletesItself, Ending::DeletedWhileSuspended, Ending::DeletedHoldingAMutex,
                              Ending::DeletedWaitingForAStream}) {
            cycled_mutex = xSemaphoreCreateMutexStatic(&cycled_mutex_block);
            cycled_stream = xStreamBufferCreateStatic(sizeof cycled_stream_storage, 1, cycled_stream_storage,
                                                      &cycled_stream_block);
            TaskHandle_t task = xTaskCreateStatic(cycled_task, "cycled", 512, reinterpret_cast<void*>(ending), 20,
                                                  cycled_stack, &cycled_block);
            if (ending != Ending::DeletesItself) vTaskDelete(task);
            ASSERT_EQ(eTaskGetState(task), eDeleted);
            // A mutex whose holder was deleted still names it.
            if (ending == Ending::DeletedHoldingAMutex) {
                ASSERT_EQ(xSemaphoreGetMutexHolder(cycled_mutex), task);
            }
            vSemaphoreDelete(cycled_mutex);
            vStreamBufferDelete(cycled_stream);
        }
    }
}

// Deleted tasks leave nothing behind once no kernel object names them: after a first few
// thousand, tens of thousands more leave the host heap where it was.
TEST(Tasks, DeletedTasksLeaveTheHostHeapFlat) {
    EXPECT_SIM_OK(simtest::run([] {
        cycle_tasks(1000);
        const size_t before = host_heap_in_use();
        cycle_tasks(10000);
        const size_t after = host_heap_in_use();
        EXPECT_LT(after, before + 16 * 1024) << "from " << before << " to " << after << " bytes";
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

}  // namespace
