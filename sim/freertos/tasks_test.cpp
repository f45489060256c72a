// The task services: deletion, names, the scheduler's suspension, stack figures.
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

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
