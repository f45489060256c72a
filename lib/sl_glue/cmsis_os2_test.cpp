// The RTOS adapter: threads with their attributes and the two kinds of identifier, the
// SDKs' stop sequence (acknowledge, suspend, terminate) and what it gives back, and the
// primitives' results passing through unchanged.
#include "sl_glue/cmsis_os2.h"

#include <cstring>
#include <string>

#include "core/memmgr.h"
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::trace;
using simtest::trace_joined;

// Runs `body` in an interrupt handler at a level that may call the kernel.
void in_interrupt(void (*body)()) {
    // The line and level are fixed; each call overwrites `pending`, so only one interrupt body can
    // be outstanding at a time.
    constexpr uint32_t kLine = 24;
    // The handler lambda captures nothing, so it reaches the body through this static rather than
    // through a capture.
    static void (*pending)() = nullptr;
    pending = body;
    simtest::install_irq(kLine, 10, [] { pending(); });
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
}

// ---- Threads

TEST(AdapterThreads, NewThreadHasTheAttributesNameStackPriorityAndTheCreatorsAppId) {
    // Each case pairs a priority with the kernel priority it should become. The cast in
    // vexo_cmsis_thread_new passes the enum value straight through, so the expected number is the
    // enum's own value.
    struct Case {
        osPriority_t priority;
        UBaseType_t kernel_priority;
    };
    // osPriorityLow5 expects 5, the same as Low4, and High7 expects 25, the same as High4. These
    // cases check that the compressed levels reach the kernel unchanged.
    const Case cases[] = {
        {osPriorityNormal, 11}, {osPriorityRealtime, 26}, {osPriorityRealtime1, 27},
        {osPriorityLow5, 5},    {osPriorityHigh7, 25},     {osPriorityAboveNormal2, 18},
    };
    for (const Case& c : cases) {
        EXPECT_SIM_OK(simtest::run([c] {
            // `attr` and `ran` are statics, so they keep their values across cases; both are reset
            // at the start of each run. The capture-free thread function can reach `ran` only
            // because it is static.
            static osThreadAttr_t attr;
            attr = {};
            attr.name = "si91x_async_rx_event";
            attr.stack_size = 1536;
            attr.priority = c.priority;
            static volatile bool ran;
            ran = false;
            // The function suspends itself in a loop and never returns. The thread therefore stays
            // alive until osThreadTerminate ends it, rather than being scrubbed.
            osThreadId_t id = osThreadNew([](void* argument) {
                EXPECT_EQ(argument, reinterpret_cast<void*>(0x1234));
                ran = true;
                for (;;) osThreadSuspend(osThreadGetId());
            }, reinterpret_cast<void*>(0x1234), &attr);
            auto* record = static_cast<VexoThreadAdapter*>(id);
            ASSERT_NE(record->thread, nullptr);
            // The one-tick delay blocks the creator, so the new thread gets to run and set `ran`
            // before the checks.
            vexo_delay_tick(1);
            EXPECT_TRUE(ran);
            // vexo_thread_get_id yields the kernel task handle, so the kernel's own priority and
            // name can be compared with the attributes.
            TaskHandle_t task = vexo_thread_get_id(record->thread);
            EXPECT_EQ(uxTaskPriorityGet(task), c.kernel_priority);
            EXPECT_STREQ(pcTaskGetName(task), "si91x_async_rx_event");
            EXPECT_EQ(record->thread->stack_size, 1536u);
            EXPECT_EQ(osThreadTerminate(id), osOK);
        }));
    }
}

TEST(AdapterThreads, TheAppIdIsTheCreatingThreads) {
    EXPECT_SIM_OK(simtest::run([] {
        static volatile bool done;
        done = false;
        // The creator is a bare runtime thread, so its app id can be set before it starts. It
        // loops on osDelay instead of returning, which keeps it alive while the main body checks
        // `done`.
        VexoThread* creator = vexo_thread_alloc_ex("WifiSrv", 2048, [](void*) -> int32_t {
            osThreadAttr_t attr{};
            attr.name = "sli_wifi_command_engine";
            attr.stack_size = 1636;
            attr.priority = osPriorityRealtime;
            osThreadId_t id = osThreadNew([](void*) {
                // The child never had an app id set; it reads "wifi" only because the id is
                // inherited from the creating thread.
                EXPECT_STREQ(vexo_thread_get_appid(vexo_thread_get_current_id()), "wifi");
                for (;;) osThreadSuspend(osThreadGetId());
            }, nullptr, &attr);
            osDelay(1);
            EXPECT_EQ(osThreadTerminate(id), osOK);
            done = true;
            for (;;) osDelay(1000);
        }, nullptr);
        vexo_thread_set_appid(creator, "wifi");
        vexo_thread_start(creator);
        vexo_delay_tick(5);
        EXPECT_TRUE(done);
    }));
}

TEST(AdapterThreads, SuspendWithEitherIdentifierSuspendsThatThread) {
    // With true the worker suspends through osThreadGetId, a kernel identifier. With false it
    // passes its adapter record, which vexo_cmsis_thread_id maps to the record's thread.
    for (bool by_own_id : {true, false}) {
        EXPECT_SIM_OK(simtest::run([by_own_id] {
            // These are static because the capture-free worker function must read them.
            static osThreadId_t id;
            static bool own;
            own = by_own_id;
            static osThreadAttr_t attr;
            attr = {};
            attr.name = "worker";
            attr.stack_size = 1024;
            attr.priority = osPriorityNormal;  // runs once the creator waits, with `id` set
            id = osThreadNew([](void*) {
                trace("run");
                osThreadSuspend(own ? osThreadGetId() : id);
                trace("resumed");
                for (;;) osDelay(1000);
            }, nullptr, &attr);
            vexo_delay_tick(2);
            EXPECT_EQ(trace_joined(), "run");
            auto* record = static_cast<VexoThreadAdapter*>(id);
            eTaskState state = eTaskGetState(vexo_thread_get_id(record->thread));
            EXPECT_EQ(state, eSuspended);
            // The worker is resumed with the kernel call, not through the adapter. After resuming
            // it sits in osDelay, so the terminate below ends a blocked thread.
            vTaskResume(vexo_thread_get_id(record->thread));
            vexo_delay_tick(1);
            EXPECT_EQ(trace_joined(), "run,resumed");
            EXPECT_EQ(osThreadTerminate(id), osOK);
        }));
    }
}

// The SDKs' stop sequence: request, acknowledgement, self-suspension, terminate, then
// the thread's own objects deleted. Everything the thread took comes back.
TEST(AdapterThreads, TheStopSequenceEndsASuspendedOrBlockedThreadAndFreesEverything) {
    // With blocked false, the worker acknowledges and suspends itself. With true, it acknowledges
    // and then waits forever on an empty queue, so terminate finds it blocked rather than
    // suspended.
    for (bool blocked : {false, true}) {
        EXPECT_SIM_OK(simtest::run([blocked] {
            struct Worker {
                osEventFlagsId_t flags;
                osMessageQueueId_t queue;
                osTimerId_t timer;
                bool block;
            };
            // The free heap is measured before any object is made. Getting the same figure back
            // shows that the thread, its stack and record, and all three primitives were released.
            const size_t free_before = memmgr_get_free_heap();
            static Worker worker;
            worker = {};
            worker.block = blocked;
            worker.flags = osEventFlagsNew(nullptr);
            worker.queue = osMessageQueueNew(4, sizeof(uint32_t), nullptr);
            worker.timer = osTimerNew([](void*) {}, osTimerPeriodic, nullptr, nullptr);
            osThreadAttr_t attr{};
            attr.name = "network_manager";
            attr.stack_size = 3072;
            attr.priority = osPriorityNormal;
            osThreadId_t id = osThreadNew([](void* argument) {
                auto* w = static_cast<Worker*>(argument);
                for (;;) {
                    // Bit 1 is the stop request. osFlagsWaitAny without NoClear clears it on
                    // return, so each request is seen once.
                    const uint32_t got = osEventFlagsWait(w->flags, 1u, osFlagsWaitAny, osWaitForever);
                    if (got == 1u) {
                        if (w->block) {
                            uint32_t message;
                            osEventFlagsSet(w->flags, 2u);
                            osMessageQueueGet(w->queue, &message, nullptr, osWaitForever);  // never comes
                        }
                        osEventFlagsSet(w->flags, 2u);
                        osThreadSuspend(osThreadGetId());
                    }
                }
            }, &worker, &attr);
            vexo_delay_tick(1);
            osEventFlagsSet(worker.flags, 1u);
            // The requester waits up to 100 ticks for the acknowledgement bit before it terminates
            // the worker.
            EXPECT_EQ(osEventFlagsWait(worker.flags, 2u, osFlagsWaitAny, 100), 2u);
            // The worker is terminated first, so it is no longer waiting on the flags or queue
            // when they are deleted below.
            EXPECT_EQ(osThreadTerminate(id), osOK);
            EXPECT_EQ(osEventFlagsDelete(worker.flags), osOK);
            EXPECT_EQ(osMessageQueueDelete(worker.queue), osOK);
            EXPECT_EQ(osTimerDelete(worker.timer), osOK);
            vexo_delay_tick(5);
            EXPECT_EQ(memmgr_get_free_heap(), free_before);
            // The record is gone: its identifier no longer names a thread of the adapter.
            EXPECT_EQ(osThreadTerminate(id), osErrorParameter);
        }));
    }
}

TEST(AdapterThreads, AThreadWhoseFunctionReturnsIsScrubbedAndItsRecordFreed) {
    simtest::Options options;
    // The worker's function returns at once. adapter_thread_state_callback then removes the record
    // and frees the thread and the record, so the heap returns to its starting size with no
    // terminate call.
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        const size_t free_before = memmgr_get_free_heap();
        osThreadAttr_t attr{};
        attr.name = "once";
        attr.stack_size = 1024;
        attr.priority = osPriorityAboveNormal;
        osThreadId_t id = osThreadNew([](void*) { trace("ran"); }, nullptr, &attr);
        vexo_delay_tick(5);
        EXPECT_EQ(trace_joined(), "ran");
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        EXPECT_EQ(osThreadTerminate(id), osErrorParameter);
    }));
}

// ---- Kernel

TEST(AdapterKernel, StateLockTicksAndDelay) {
    EXPECT_SIM_OK(simtest::run([] {
        // osKernelGetState reports Running while the kernel runs, and Locked once the lock below
        // makes vexo_kernel_is_running false.
        EXPECT_EQ(osKernelGetState(), osKernelRunning);
        EXPECT_EQ(osKernelGetTickFreq(), 1000u);
        const int32_t lock = osKernelLock();
        // The lock is taken from the unlocked state, so it returns 0. Restoring that 0 also
        // returns 0.
        EXPECT_EQ(lock, 0);
        EXPECT_EQ(osKernelGetState(), osKernelLocked);
        EXPECT_EQ(osKernelRestoreLock(lock), 0);
        const uint32_t start = osKernelGetTickCount();
        EXPECT_EQ(osDelay(7), osOK);
        // At the 1000 Hz tick rate, osDelay(7) advances the tick count by exactly 7.
        EXPECT_EQ(osKernelGetTickCount() - start, 7u);
    }));
}

TEST(AdapterKernel, DelayZeroYieldsOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        // The spawned peer has not run before the delay; osDelay(0) lets it run without the tick
        // count moving.
        simtest::spawn("peer", 16, [] { trace("peer"); });
        trace("before");
        const uint32_t start = osKernelGetTickCount();
        osDelay(0);
        trace("after");
        EXPECT_EQ(osKernelGetTickCount(), start);
        EXPECT_EQ(trace_joined(), "before,peer,after");
    }));
}

// ---- Primitives

TEST(AdapterMutexes, RecursiveOnlyWithTheAttributeBit) {
    EXPECT_SIM_OK(simtest::run([] {
        osMutexAttr_t recursive_attr{};
        // Only the recursive bit decides the mutex type; the priority-inheritance bit is ignored.
        recursive_attr.attr_bits = osMutexRecursive | osMutexPrioInherit;
        osMutexId_t recursive = osMutexNew(&recursive_attr);
        EXPECT_EQ(osMutexAcquire(recursive, 0), osOK);
        EXPECT_EQ(osMutexAcquire(recursive, 0), osOK);
        // The owner is reported as the kernel identifier that osThreadGetId returns, and it is
        // null again after both releases.
        EXPECT_EQ(osMutexGetOwner(recursive), osThreadGetId());
        EXPECT_EQ(osMutexRelease(recursive), osOK);
        EXPECT_EQ(osMutexRelease(recursive), osOK);
        EXPECT_EQ(osMutexGetOwner(recursive), nullptr);
        EXPECT_EQ(osMutexDelete(recursive), osOK);

        osMutexAttr_t plain_attr{};
        plain_attr.attr_bits = osMutexPrioInherit;
        const osMutexAttr_t* attrs[] = {nullptr, &plain_attr};
        for (const osMutexAttr_t* attr : attrs) {
            osMutexId_t normal = osMutexNew(attr);
            EXPECT_EQ(static_cast<VexoMutex*>(normal)->type, VexoMutexTypeNormal);
            EXPECT_EQ(osMutexAcquire(normal, 0), osOK);
            // With a zero timeout, a second acquire of a normal mutex fails with Resource. With a
            // 3-tick timeout it waits and fails with Timeout.
            EXPECT_EQ(osMutexAcquire(normal, 0), osErrorResource);
            EXPECT_EQ(osMutexAcquire(normal, 3), osErrorTimeout);
            EXPECT_EQ(osMutexRelease(normal), osOK);
            EXPECT_EQ(osMutexDelete(normal), osOK);
        }
    }));
}

TEST(AdapterQueues, PutFromAnInterruptWithATimeoutIsAParameterErrorAndPriorityIsIgnored) {
    EXPECT_SIM_OK(simtest::run([] {
        static osMessageQueueId_t queue;
        queue = osMessageQueueNew(2, sizeof(uint32_t), nullptr);
        in_interrupt([] {
            const uint32_t value = 5;
            // Inside an interrupt, a put that would wait is rejected with Parameter, while a put
            // with no wait succeeds.
            EXPECT_EQ(osMessageQueuePut(queue, &value, 0, 10), osErrorParameter);
            EXPECT_EQ(osMessageQueuePut(queue, &value, 0, 0), osOK);
        });
        const uint32_t later = 6;
        EXPECT_EQ(osMessageQueuePut(queue, &later, 7, 0), osOK);  // a higher priority goes to the back
        // The queue holds 2 messages, the interrupt's 5 and then 6, so a third put with no wait
        // fails with Resource.
        EXPECT_EQ(osMessageQueuePut(queue, &later, 0, 0), osErrorResource);
        uint32_t got = 0;
        uint8_t priority = 0xAB;
        EXPECT_EQ(osMessageQueueGet(queue, &got, &priority, 0), osOK);
        EXPECT_EQ(got, 5u);
        EXPECT_EQ(priority, 0xAB);  // nothing reported
        EXPECT_EQ(osMessageQueueGet(queue, &got, nullptr, 0), osOK);
        EXPECT_EQ(got, 6u);
        EXPECT_EQ(osMessageQueueGet(queue, &got, nullptr, 2), osErrorTimeout);
        EXPECT_EQ(osMessageQueueDelete(queue), osOK);
    }));
}

TEST(AdapterEventFlags, ResultsPassThroughUnchanged) {
    EXPECT_SIM_OK(simtest::run([] {
        osEventFlagsId_t flags = osEventFlagsNew(nullptr);
        // osEventFlagsSet returns the bits now set, here 0x5.
        EXPECT_EQ(osEventFlagsSet(flags, 0x5u), 0x5u);
        // Bit 1 is not set, so a zero-timeout all-bits wait for 0x3 returns a flag error instead
        // of bits. With 4 ticks to wait, it returns osFlagsErrorTimeout instead.
        EXPECT_EQ(osEventFlagsWait(flags, 0x3u, osFlagsWaitAll, 0), 0xFFFFFFFDu);
        EXPECT_EQ(osEventFlagsWait(flags, 0x3u, osFlagsWaitAll, 4), osFlagsErrorTimeout);
        EXPECT_EQ(osEventFlagsGet(flags), 0x5u);
        // NoClear returns all set bits (0x5) and leaves them in place. The clear of 0x4 returns
        // 0x5, the bits held before clearing, and leaves 0x1.
        EXPECT_EQ(osEventFlagsWait(flags, 0x1u, osFlagsWaitAny | osFlagsNoClear, 0), 0x5u);
        EXPECT_EQ(osEventFlagsClear(flags, 0x4u), 0x5u);
        // Without NoClear, the wait takes bit 1 away, so the next read is 0.
        EXPECT_EQ(osEventFlagsWait(flags, 0x1u, osFlagsWaitAny, 0), 0x1u);
        EXPECT_EQ(osEventFlagsGet(flags), 0u);
        EXPECT_EQ(osEventFlagsDelete(flags), osOK);
    }));
}

TEST(AdapterEventFlags, AnInterruptSetWakesTheWaiter) {
    EXPECT_SIM_OK(simtest::run([] {
        static osEventFlagsId_t flags;
        flags = osEventFlagsNew(nullptr);
        // The setter waits 3 ticks and then sets bit 0x10 from an interrupt, well inside the main
        // thread's 50-tick wait.
        simtest::spawn("setter", 20, [] {
            osDelay(3);
            in_interrupt([] { EXPECT_EQ(osEventFlagsSet(flags, 0x10u), 0x10u); });
        });
        EXPECT_EQ(osEventFlagsWait(flags, 0x10u, osFlagsWaitAny, 50), 0x10u);
        osEventFlagsDelete(flags);
    }));
}

TEST(AdapterEventFlags, ABitAbove23IsAFatalStop) {
    EXPECT_SIM_HALTED(simtest::run([] {
        osEventFlagsId_t flags = osEventFlagsNew(nullptr);
        // Event flags span bits 0 to 23, so setting bit 24 trips the core runtime's check and
        // halts the simulation.
        osEventFlagsSet(flags, 1u << 24);
    }), "vexo_check failed");
}

TEST(AdapterSemaphoresAndTimers, SemaphoreCountsAndATimerRunsOnTheTimerTask) {
    EXPECT_SIM_OK(simtest::run([] {
        // The semaphore has a maximum of 2 and starts at 1. One acquire empties it, two releases
        // bring it to 2, and a third release exceeds the maximum and returns Resource.
        osSemaphoreId_t semaphore = osSemaphoreNew(2, 1, nullptr);
        EXPECT_EQ(osSemaphoreGetCount(semaphore), 1u);
        EXPECT_EQ(osSemaphoreAcquire(semaphore, 0), osOK);
        EXPECT_EQ(osSemaphoreAcquire(semaphore, 0), osErrorResource);
        EXPECT_EQ(osSemaphoreRelease(semaphore), osOK);
        EXPECT_EQ(osSemaphoreRelease(semaphore), osOK);
        EXPECT_EQ(osSemaphoreRelease(semaphore), osErrorResource);

        static uint32_t fired;
        fired = 0;
        osTimerId_t timer = osTimerNew([](void* argument) {
            EXPECT_STREQ(pcTaskGetName(nullptr), "TimersSrv");
            fired += *static_cast<uint32_t*>(argument);
        }, osTimerPeriodic, new uint32_t(1), nullptr);
        EXPECT_EQ(osTimerStart(timer, 10), osOK);
        osDelay(35);
        // A 10-tick period over 35 ticks fires at 10, 20 and 30, giving 3. After the stop, 30 more
        // ticks add nothing.
        EXPECT_EQ(fired, 3u);
        EXPECT_EQ(osTimerStop(timer), osOK);
        osDelay(30);
        EXPECT_EQ(fired, 3u);
        EXPECT_EQ(osTimerDelete(timer), osOK);
        EXPECT_EQ(osSemaphoreDelete(semaphore), osOK);
    }));
}

}  // namespace
