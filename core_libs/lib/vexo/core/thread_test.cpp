// Threads: life cycle, scrubber, configuration checks, app ids, thread flags.
#include "core/thread.h"

#include "core/check.h"
#include "core_cm4.h"
#include "test/sim_test.h"
#include "timers.h"

namespace {

using simtest::trace;
using simtest::trace_joined;

// Maps each thread state to the word the traces expect; the trailing "?" covers a value outside
// the four enumerators.
const char* state_name(VexoThreadState state) {
    switch (state) {
        case VexoThreadStateStopped: return "Stopped";
        case VexoThreadStateStopping: return "Stopping";
        case VexoThreadStateStarting: return "Starting";
        case VexoThreadStateRunning: return "Running";
    }
    return "?";
}

// Records the state with the name of the task it is reported on, since pcTaskGetName(nullptr)
// names the calling task; this is how the tests tell which thread each transition runs on.
void record_state(VexoThread*, VexoThreadState state, void*) {
    trace(std::string(state_name(state)) + "@" + pcTaskGetName(nullptr));
}

// Wraps simtest::run_with_scrubber so a scenario also fails the test when the simulation does not
// end normally.
void run_with_scrubber(void (*scenario)()) { EXPECT_SIM_OK(simtest::run_with_scrubber(scenario)); }

TEST(ThreadLifecycle, StatesInOrderEachOnItsThreadThenJoin) {
    run_with_scrubber([] {
        VexoThread* thread = vexo_thread_alloc_ex("worker", 1024, [](void*) -> int32_t { return 5; }, nullptr);
        vexo_thread_set_state_callback(thread, record_state);
        vexo_thread_start(thread);
        EXPECT_TRUE(vexo_thread_join(thread));
        // The callback's return value is kept in ret and can be read after the join.
        EXPECT_EQ(thread->ret, 5);
        EXPECT_EQ(vexo_thread_get_state(thread), VexoThreadStateStopped);
        // Starting is reported on the caller of vexo_thread_start (tester), Running and Stopping
        // on the worker itself, and Stopped on the Init task rather than on the worker.
        EXPECT_EQ(trace_joined(), "Starting@tester,Running@worker,Stopping@worker,Stopped@Init");
        vexo_thread_free(thread);
    });
}

TEST(ThreadLifecycle, AStoppedThreadStartsAgainOnTheSameStackAndBlock) {
    run_with_scrubber([] {
        // Static because the thread callback is a lambda without captures; the second run
        // returning 2 shows the same callback ran twice.
        static int runs = 0;
        VexoThread* thread = vexo_thread_alloc_ex("again", 1024, [](void*) -> int32_t { return ++runs; }, nullptr);
        StackType_t* stack = thread->stack_buffer;
        vexo_thread_start(thread);
        (void)vexo_thread_join(thread);
        vexo_thread_start(thread);
        (void)vexo_thread_join(thread);
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(thread->ret, 2);
        // The stack buffer read right after the allocation is still the one in use after the
        // second start.
        EXPECT_EQ(thread->stack_buffer, stack);
        // A thread's id is its own block address.
        EXPECT_EQ(vexo_thread_get_id(thread), reinterpret_cast<VexoThreadId>(thread));
        vexo_thread_free(thread);
    });
}

TEST(ThreadLifecycle, AThreadFreedFromItsStoppedCallbackAndOutputFlushedBeforeStopping) {
    run_with_scrubber([] {
        VexoThread* thread = vexo_thread_alloc_ex("hook", 1024,
                                                  [](void*) -> int32_t {
                                                      // Installed from inside the thread; the trace
                                                      // expects "partial" to reach this callback after
                                                      // Running and before Stopping is reported.
                                                      vexo_thread_set_stdout_callback(
                                                          [](const char* data, size_t size, void*) {
                                                              trace("out:" + std::string(data, size));
                                                          },
                                                          nullptr);
                                                      vexo_thread_stdout_write("partial", 7);
                                                      return 0;
                                                  },
                                                  nullptr);
        vexo_thread_set_state_callback(thread, [](VexoThread* t, VexoThreadState state, void*) {
            trace(state_name(state));
            // Freeing inside the Stopped callback is allowed; after it the thread must not be
            // touched, which is why the scenario neither joins nor frees it.
            if (state == VexoThreadStateStopped) vexo_thread_free(t);
        });
        vexo_thread_start(thread);
        // Gives the thread time to run, stop and be freed, since the scenario has nothing left it
        // could join.
        vTaskDelay(10);
        EXPECT_EQ(trace_joined(), "Starting,Running,out:partial,Stopping,Stopped");
    });
}

TEST(ThreadLifecycle, ManyThreadsEndingAtOnceWaitForTheScrubber) {
    run_with_scrubber([] {
        // Twelve threads at the highest priority finish in a burst; each join must still succeed,
        // and each free comes only after its own join.
        VexoThread* threads[12];
        for (VexoThread*& t : threads) {
            t = vexo_thread_alloc_ex("burst", 1024, [](void*) -> int32_t { return 1; }, nullptr);
            vexo_thread_set_priority(t, VexoThreadPriorityHighest);
        }
        // All are started before any join, so the threads end close together rather than one at a
        // time.
        for (VexoThread* t : threads) vexo_thread_start(t);
        for (VexoThread* t : threads) {
            EXPECT_TRUE(vexo_thread_join(t));
            vexo_thread_free(t);
        }
    });
}

TEST(ThreadIdentity, AppIdsComeFromTheCreator) {
    run_with_scrubber([] {
        VexoThread* self = vexo_thread_get_current();
        EXPECT_STREQ(vexo_thread_get_appid(xTaskGetCurrentTaskHandle()), "driver");  // made before the scheduler
        VexoThread* cli = vexo_thread_alloc_ex("cli", 1024,
                                               [](void*) -> int32_t {
                                                   // A block allocated on the cli thread takes its
                                                   // creator's appid, so the trace shows "child:cli".
                                                   VexoThread* child = vexo_thread_alloc();
                                                   trace(std::string("child:") + child->appid);
                                                   vexo_thread_free(child);
                                                   return 0;
                                               },
                                               nullptr);
        // Set before the start, since configuring a running thread halts (see the misuse table).
        vexo_thread_set_appid(cli, "cli");
        vexo_thread_start(cli);
        (void)vexo_thread_join(cli);
        vexo_thread_free(cli);
        // The idle task and a null handle both report "system".
        EXPECT_STREQ(vexo_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
        EXPECT_STREQ(vexo_thread_get_appid(nullptr), "system");
        // A block allocated on the timer task, through a pended function, gets "unknown" as its
        // appid, while the timer task itself reports "system".
        xTimerPendFunctionCall(
            [](void*, uint32_t) {
                VexoThread* t = vexo_thread_alloc();
                trace(std::string("timer:") + t->appid + ":" +
                      vexo_thread_get_appid(xTaskGetCurrentTaskHandle()));
                vexo_thread_free(t);
            },
            nullptr, 0, portMAX_DELAY);
        // Two ticks let the timer task run the pended function before the trace is read.
        vTaskDelay(2);
        EXPECT_EQ(trace_joined(), "child:cli,timer:unknown:system");
        // The current thread's block is the same before and after the other threads came and went.
        EXPECT_EQ(self, vexo_thread_get_current());
        EXPECT_GT(vexo_thread_get_stack_space(xTaskGetCurrentTaskHandle()), 0u);
        // The current task reports some stack space; a null handle reports zero.
        EXPECT_EQ(vexo_thread_get_stack_space(nullptr), 0u);
    });
}

TEST(ThreadIdentity, KernelNameIsCutTheThreadNameKeptWhole) {
    run_with_scrubber([] {
        const char* long_name = "a-thread-name-of-more-than-thirty-one-characters";
        VexoThread* t = vexo_thread_alloc_ex(long_name, 1024, [](void*) -> int32_t { return 0; }, nullptr);
        vexo_thread_start(t);
        // The thread pointer doubles as a task handle; the kernel copy of the name keeps the first
        // 31 characters, while t->name keeps the whole string.
        EXPECT_STREQ(pcTaskGetName(reinterpret_cast<TaskHandle_t>(t)), "a-thread-name-of-more-than-thir");
        EXPECT_STREQ(t->name, long_name);
        (void)vexo_thread_join(t);
        vexo_thread_free(t);
    });
}

// One misuse case: a label for SCOPED_TRACE, a scenario that must halt, and the text the halt must
// carry.
struct Misuse {
    const char* name;
    void (*body)();
    const char* message;
};

// The sizes accepted in the next test (4, 0x1FFFC, and 0x3FFFC until the heap runs out) are
// multiples of four; 1026 is not, and 0x40000 lies beyond 0x3FFFC.
const Misuse kMisuses[] = {
    {"stack size 0", [] { vexo_thread_set_stack_size(vexo_thread_alloc(), 0); }, "vexo_check failed"},
    {"stack size 1026", [] { vexo_thread_set_stack_size(vexo_thread_alloc(), 1026); }, "vexo_check failed"},
    {"stack size 0x40000", [] { vexo_thread_set_stack_size(vexo_thread_alloc(), 0x40000); }, "vexo_check failed"},
    {"priority 32", [] { vexo_thread_set_priority(vexo_thread_alloc(), static_cast<VexoThreadPriority>(32)); },
     "vexo_check failed"},
    {"start without a callback", [] { vexo_thread_start(vexo_thread_alloc()); }, "vexo_check failed"},
    {"start without a stack",
     [] {
         // A block from vexo_thread_alloc gets only a callback here, so start is called on a
         // thread that was never given a stack.
         VexoThread* t = vexo_thread_alloc();
         vexo_thread_set_callback(t, [](void*) -> int32_t { return 0; });
         vexo_thread_start(t);
     },
     "vexo_check failed"},
    {"configure a running thread", [] { vexo_thread_set_name(vexo_thread_get_current(), "x"); }, "vexo_check failed"},
    {"start a running thread", [] { vexo_thread_start(vexo_thread_get_current()); }, "vexo_check failed"},
    {"join oneself", [] { (void)vexo_thread_join(vexo_thread_get_current()); }, "vexo_check failed"},
    {"free a running thread", [] { vexo_thread_free(vexo_thread_get_current()); }, "vexo_check failed"},
    {"signal callback from another thread",
     [] {
         // Static so the captureless thread callback can reach the scenario's thread; the other
         // thread then sets the signal callback of a thread that is not itself.
         static VexoThread* self;
         self = vexo_thread_get_current();
         VexoThread* t = vexo_thread_alloc_ex("other", 1024,
                                              [](void*) -> int32_t {
                                                  vexo_thread_set_signal_callback(self, nullptr, nullptr);
                                                  return 0;
                                              },
                                              nullptr);
         // High priority lets it run as soon as it is started.
         vexo_thread_set_priority(t, VexoThreadPriorityHigh);
         vexo_thread_start(t);
     },
     "vexo_check failed"},
    {"free a service", [] { vexo_thread_free(vexo_thread_alloc_service("svc", 512, nullptr, nullptr)); },
     "vexo_check failed"},
    {"join a service", [] { (void)vexo_thread_join(vexo_thread_alloc_service("svc", 512, nullptr, nullptr)); },
     "vexo_check failed"},
    {"stack size of a service",
     [] { vexo_thread_set_stack_size(vexo_thread_alloc_service("svc", 512, nullptr, nullptr), 1024); },
     "vexo_check failed"},
    {"a service that returns",
     [] {
         // A service whose callback returns halts with its own message rather than the generic
         // check text.
         VexoThread* s = vexo_thread_alloc_service("svc", 1024, [](void*) -> int32_t { return 0; }, nullptr);
         vexo_thread_set_priority(s, VexoThreadPriorityHigh);
         vexo_thread_start(s);
     },
     "Service threads MUST NOT return"},
    {"a finished thread that runs again",
     [] {
         // The thread runs to its end at High priority; vTaskResume on its handle then wakes the
         // finished task, which halts with the message below.
         static VexoThread* t;
         t = vexo_thread_alloc_ex("zombie", 1024, [](void*) -> int32_t { return 0; }, nullptr);
         vexo_thread_set_priority(t, VexoThreadPriorityHigh);
         vexo_thread_start(t);
         vTaskResume(reinterpret_cast<TaskHandle_t>(t));
     },
     "You are doing it wrong"},
    {"yield in an interrupt",
     [] {
         // The handler runs in interrupt context once IRQ 20 is pended, and a yield there halts.
         simtest::install_irq(20, 10, [] { vexo_thread_yield(); });
         NVIC_SetPendingIRQ(20);
     },
     "vexo_check failed"},
    {"id of null", [] { (void)vexo_thread_get_id(nullptr); }, "vexo_check failed"},
    {"suspend null", [] { vexo_thread_suspend(nullptr); }, "vexo_check failed"},
};

TEST(ThreadMisuse, EveryMisuseStopsTheSystem) {
    for (const Misuse& m : kMisuses) {
        SCOPED_TRACE(m.name);
        // The lambda handed to simtest::run captures nothing, so the current body reaches it
        // through this static; each case gets a fresh run.
        static void (*body)();
        body = m.body;
        EXPECT_SIM_HALTED(simtest::run([] { body(); }), m.message);
    }
}

TEST(ThreadMisuse, TheLargestStackSizeIsAcceptedWhenTheHeapHasRoom) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoThread* t = vexo_thread_alloc();
        // The smallest size and a large one are stored exactly as given.
        vexo_thread_set_stack_size(t, 4);
        EXPECT_EQ(t->stack_size, 4u);
        vexo_thread_set_stack_size(t, 0x1FFFC);
        EXPECT_EQ(t->stack_size, 0x1FFFCu);
        vexo_thread_free(t);
    }));
    // 0x3FFFC bytes pass the checks; this heap cannot hold them.
    EXPECT_SIM_HALTED(simtest::run([] { vexo_thread_set_stack_size(vexo_thread_alloc(), 0x3FFFC); }),
                      "out of memory");
}

TEST(ThreadFlags, SetAndWaitResults) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoThreadId self = vexo_thread_get_current_id();
        // A set on bit 31 is refused with the same value as a set on a null id.
        EXPECT_EQ(vexo_thread_flags_set(self, 0x80000000u), 0xFFFFFFFCu);
        EXPECT_EQ(vexo_thread_flags_set(nullptr, 0x1), 0xFFFFFFFCu);
        // With no flag set and no time to wait, the wait returns at once with its own result,
        // while waiting on bit 31 returns the set's refusal value.
        EXPECT_EQ(vexo_thread_flags_wait(0x1, VexoFlagWaitAny, 0), 0xFFFFFFFDu);
        EXPECT_EQ(vexo_thread_flags_wait(0x80000000u, VexoFlagWaitAny, 0), 0xFFFFFFFCu);
        TickType_t start = xTaskGetTickCount();
        // A ten-tick limit gives a third value, exactly ten ticks later.
        EXPECT_EQ(vexo_thread_flags_wait(0x1, VexoFlagWaitAny, 10), 0xFFFFFFFEu);
        EXPECT_EQ(xTaskGetTickCount() - start, 10u);

        // A successful set returns all flags that are now set.
        EXPECT_EQ(vexo_thread_flags_set(self, 0x1), 0x1u);
        EXPECT_EQ(vexo_thread_flags_wait(0x1, VexoFlagWaitAny | VexoFlagNoClear, 0), 0x1u);
        // The flag stays set; a wait sees it again with the next setting.
        EXPECT_EQ(vexo_thread_flags_set(self, 0x2), 0x3u);
        // Returns every set flag (0x3) but clears only the wanted 0x1, so 0x2 stays.
        EXPECT_EQ(vexo_thread_flags_wait(0x1, VexoFlagWaitAny, 0), 0x3u);
        // Without NoClear the wanted bits are cleared, the others reported and kept.
        EXPECT_EQ(vexo_thread_flags_set(self, 0x4), 0x6u);
        // 0x1 was cleared above, so this zero-time wait gets the same value as the first empty
        // wait.
        EXPECT_EQ(vexo_thread_flags_wait(0x1, VexoFlagWaitAny, 0), 0xFFFFFFFDu);
    }));
}

// A wait for all of two flags that gets one of them on the way keeps its limit across the
// wrap of the tick count: it ends 300 ticks after it began.
TEST(ThreadFlags, ATimedWaitAcrossTheTickWrapEndsAtItsLimit) {
    simtest::Options options;
    // 0xFFFFFF9C is 100 ticks short of the wrap, so a 300-tick wait ends at tick 200 of the next
    // round, and the setter's 150-tick delay ends at tick 50 after the wrap.
    options.initial_tick_count = 0xFFFFFF9Cu;
    EXPECT_SIM_OK(simtest::run(
        [] {
            // Static so the spawned setter's captureless body can reach it.
            static VexoThreadId self;
            self = vexo_thread_get_current_id();
            simtest::spawn("setter", 20, [] {
                vTaskDelay(150);
                vexo_thread_flags_set(self, 0x1);
            });
            const TickType_t start = xTaskGetTickCount();
            // Only 0x1 of the wanted 0x3 arrives, so the wait runs to its limit.
            EXPECT_EQ(vexo_thread_flags_wait(0x3, VexoFlagWaitAll, 300), 0xFFFFFFFEu);
            // The difference is taken in the tick type's width, so it spans the wrap: 200 -
            // 0xFFFFFF9C gives 300.
            EXPECT_EQ(static_cast<TickType_t>(xTaskGetTickCount() - start), 300u);
            EXPECT_EQ(xTaskGetTickCount(), 200u);
        },
        options));
}

TEST(ThreadFlags, WaitAllCollectsOverSeveralSettings) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoThreadId self;
        self = vexo_thread_get_current_id();
        // 0x1 is set before the wait begins; the setter adds 0x2 later and completes the set.
        vexo_thread_flags_set(self, 0x1);
        simtest::spawn("setter", 10, [] { vexo_thread_flags_set(self, 0x2); });
        const TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(vexo_thread_flags_wait(0x3, VexoFlagWaitAll, 100), 0x3u);
        // The wait returns before its limit once both bits are in.
        EXPECT_LT(xTaskGetTickCount() - start, 100u);
        // Both wanted bits were cleared, so a zero-time wait finds nothing.
        EXPECT_EQ(vexo_thread_flags_wait(0x3, VexoFlagWaitAny, 0), 0xFFFFFFFDu);
    }));
}

TEST(ThreadFlags, FromAnInterruptTheyWakeAHigherWaiterAndWaitRefuses) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoThread* waiter;
        waiter = vexo_thread_alloc_ex("waiter", 1024,
                                      [](void*) -> int32_t {
                                          trace("got:" + std::to_string(vexo_thread_flags_wait(
                                                             0x8, VexoFlagWaitAny, VexoWaitForever)));
                                          return 0;
                                      },
                                      nullptr);
        // Highest priority so that, once its flag arrives, it runs before the scenario continues.
        vexo_thread_set_priority(waiter, VexoThreadPriorityHighest);
        vexo_thread_start(waiter);
        simtest::install_irq(20, 6, [] {
            // In the interrupt the set returns 8, the flags still set because the waiter has not
            // run yet; a wait from the interrupt is refused with its own value.
            trace("isr:" + std::to_string(vexo_thread_flags_set(vexo_thread_get_id(waiter), 0x8)));
            trace("wait:" + std::to_string(vexo_thread_flags_wait(0x8, VexoFlagWaitAny, 0)));
        });
        NVIC_SetPendingIRQ(20);
        trace("after");
        // "got:8" comes before "after": the higher waiter runs as soon as the interrupt returns,
        // ahead of the scenario.
        EXPECT_EQ(trace_joined(), "isr:8,wait:" + std::to_string(0xFFFFFFFAu) + ",got:8,after");
    }));
}

}  // namespace
