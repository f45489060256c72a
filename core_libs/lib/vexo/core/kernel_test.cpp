// Kernel control: context tests, scheduler lock, ticks and delays, critical sections.
#include "core/kernel.h"

#include "core/check.h"
#include "core/event_flag.h"
#include "core/message_queue.h"
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::install_irq;
using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// The same interrupt line is installed with priority 10 in each test; pending it runs the handler
// before the pending thread's next statement, unless interrupts are held.
constexpr uint32_t kLine = 20;

TEST(KernelContext, TheContextTestsInEveryContext) {
    simtest::Options options;
    options.before_scheduler = [] {
        EXPECT_FALSE(vexo_kernel_is_irq_or_masked());
        EXPECT_FALSE(vexo_kernel_is_running());
        __disable_irq();
        // Before the scheduler starts, masking does not count.
        EXPECT_FALSE(vexo_kernel_is_irq_or_masked());
        EXPECT_TRUE(vexo_kernel_is_masked());
        __enable_irq();
    };
    EXPECT_SIM_OK(simtest::run(
        [] {
            EXPECT_FALSE(vexo_kernel_is_irq_or_masked());
            EXPECT_TRUE(vexo_kernel_is_running());
            __disable_irq();
            // Once the scheduler runs, PRIMASK alone makes thread code count as masked.
            EXPECT_TRUE(vexo_kernel_is_irq_or_masked());
            __enable_irq();
            // BASEPRI is not part of the test.
            __set_BASEPRI(0x14);
            EXPECT_FALSE(vexo_kernel_is_irq_or_masked());
            __set_BASEPRI(0);
            install_irq(kLine, 10, [] {
                trace(vexo_kernel_is_irq_or_masked() && vexo_kernel_is_isr() ? "isr" : "not isr");
                // Prints 1 when the FromISR tick read in the handler agrees with the plain count.
                trace("tick:" + std::to_string(vexo_get_tick() == xTaskGetTickCount()));
            });
            NVIC_SetPendingIRQ(kLine);
            EXPECT_EQ(trace_joined(), "isr,tick:1");
            vTaskSuspendAll();
            // A suspended scheduler does not count as running.
            EXPECT_FALSE(vexo_kernel_is_running());
            xTaskResumeAll();
            EXPECT_EQ(vexo_kernel_get_tick_frequency(), 1000u);
            EXPECT_EQ(vexo_ms_to_ticks(1234), 1234u);
        },
        options));
}

TEST(KernelLock, LockAndRestoreFollowTheirTable) {
    simtest::Options options;
    options.before_scheduler = [] {
        EXPECT_EQ(vexo_kernel_lock(), -1);
        EXPECT_EQ(vexo_kernel_restore_lock(0), -1);
        EXPECT_EQ(vexo_kernel_restore_lock(1), -1);
    };
    EXPECT_SIM_OK(simtest::run(
        [] {
            struct Step {
                const char* call;
                int32_t argument;
                int32_t result;
                BaseType_t state_after;
            };
            // The steps trace nesting: the first lock suspends (0), the second finds it already
            // suspended (1), restore 1 adds a level, the first restore 0 leaves one level held
            // (-1), the second resumes (0), and out-of-range values return -1 with no change.
            const Step steps[] = {
                {"lock", 0, 0, taskSCHEDULER_SUSPENDED},      {"lock", 0, 1, taskSCHEDULER_SUSPENDED},
                {"restore", 1, 1, taskSCHEDULER_SUSPENDED},   {"restore", 0, -1, taskSCHEDULER_SUSPENDED},
                {"restore", 0, 0, taskSCHEDULER_RUNNING},     {"restore", 2, -1, taskSCHEDULER_RUNNING},
                {"restore", -5, -1, taskSCHEDULER_RUNNING},
            };
            for (const Step& step : steps) {
                SCOPED_TRACE(std::string(step.call) + " " + std::to_string(step.argument));
                const int32_t result = std::string(step.call) == "lock" ? vexo_kernel_lock()
                                                                         : vexo_kernel_restore_lock(step.argument);
                EXPECT_EQ(result, step.result);
                EXPECT_EQ(xTaskGetSchedulerState(), step.state_after);
            }
        },
        options));
}

TEST(KernelLock, LockKeepsOtherThreadsOutButNotInterrupts) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLine, 10, [] { trace("isr"); });
        // Lock hides the spawned thread from scheduling, but the pended interrupt still runs at
        // once.
        EXPECT_EQ(vexo_kernel_lock(), 0);
        spawn("other", 20, [] { trace("other"); });
        NVIC_SetPendingIRQ(kLine);
        trace("locked");
        EXPECT_EQ(vexo_kernel_restore_lock(0), 0);
        trace("unlocked");
        // "other" is traced inside the restore call, before "unlocked", because resuming the
        // scheduler lets it run.
        EXPECT_EQ(trace_joined(), "isr,locked,other,unlocked");
    }));
}

struct ContextStop {
    const char* name;
    void (*call)();
};

const ContextStop kContextStops[] = {
    {"lock in an interrupt", [] { (void)vexo_kernel_lock(); }},
    {"restore in an interrupt", [] { (void)vexo_kernel_restore_lock(0); }},
    {"delay_tick in an interrupt", [] { vexo_delay_tick(1); }},
};

// Each call is made twice, once from a handler and once from a thread with PRIMASK set; both must
// halt on vexo_check.
TEST(KernelLock, CallsFromAnInterruptOrMaskedStopTheSystem) {
    for (const ContextStop& c : kContextStops) {
        SCOPED_TRACE(c.name);
        // The lambdas capture nothing, so the call under test is reached through this static.
        static void (*call)();
        call = c.call;
        EXPECT_SIM_HALTED(simtest::run([] {
                              install_irq(kLine, 10, [] { call(); });
                              NVIC_SetPendingIRQ(kLine);
                          }),
                          "vexo_check failed");
        EXPECT_SIM_HALTED(simtest::run([] {
                              __disable_irq();
                              call();
                          }),
                          "vexo_check failed");
    }
}

TEST(KernelDelay, DelayMillisecondsSleepsOneTickMoreInAThread) {
    EXPECT_SIM_OK(simtest::run([] {
        struct Case {
            uint32_t ms;
            uint32_t ticks;
        };
        // Each millisecond delay waits one tick more than asked, as in vexo_delay_ms.
        for (const Case& c : {Case{1, 2}, Case{5, 6}, Case{100, 101}}) {
            const TickType_t start = xTaskGetTickCount();
            vexo_delay_ms(c.ms);
            EXPECT_EQ(xTaskGetTickCount() - start, c.ticks) << c.ms;
        }
        const TickType_t start = xTaskGetTickCount();
        vexo_delay_tick(7);
        // A tick delay adds nothing.
        EXPECT_EQ(xTaskGetTickCount() - start, 7u);
    }));
}

TEST(KernelDelay, DelayOfZeroYieldsOnceToAnEqualThread) {
    EXPECT_SIM_OK(simtest::run([] {
        spawn("peer", 16, [] { trace("peer"); });
        const TickType_t start = xTaskGetTickCount();
        trace("a");
        vexo_delay_ms(0);
        trace("b");
        // A zero delay yields exactly once: the equal-priority peer runs between "a" and "b", and
        // no tick passes.
        EXPECT_EQ(trace_joined(), "a,peer,b");
        EXPECT_EQ(xTaskGetTickCount(), start);
    }));
}

TEST(KernelDelay, DelaysSpinInAnInterruptAndBeforeTheScheduler) {
    simtest::Options options;
    options.before_scheduler = [] {
        const uint64_t start = simtest::now_us();
        vexo_delay_ms(5);
        const uint64_t elapsed = simtest::now_us() - start;
        EXPECT_GE(elapsed, 5000u);
        // The upper bound of 5050 us allows 1% over the five 1000 us spins.
        EXPECT_LT(elapsed, 5050u);
    };
    EXPECT_SIM_OK(simtest::run(
        [] {
            static uint64_t zero_us;
            static uint64_t five_us;
            install_irq(kLine, 10, [] {
                uint64_t start = simtest::now_us();
                vexo_delay_ms(0);
                zero_us = simtest::now_us() - start;
                start = simtest::now_us();
                vexo_delay_ms(5);
                five_us = simtest::now_us() - start;
            });
            const TickType_t start = xTaskGetTickCount();
            NVIC_SetPendingIRQ(kLine);
            // A zero delay in a handler spins no steps, so it takes almost no time.
            EXPECT_LT(zero_us, 10u);
            EXPECT_GE(five_us, 5000u);
            EXPECT_LT(five_us, 5050u);
            // The tick stays pending while the handler spins and is taken once, as on the chip.
            EXPECT_EQ(xTaskGetTickCount() - start, 1u);
        },
        options));
}

TEST(KernelCritical, ThreadSectionsNestAndHoldInterruptsUntilTheLastExit) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLine, 10, [] { trace("isr"); });
        // Three sections nest in thread context through the kernel's own critical nesting.
        __VexoCriticalInfo outer = __vexo_critical_enter();
        __VexoCriticalInfo middle = __vexo_critical_enter();
        __VexoCriticalInfo inner = __vexo_critical_enter();
        EXPECT_FALSE(outer.from_isr);
        EXPECT_TRUE(outer.kernel_running);
        NVIC_SetPendingIRQ(kLine);
        __vexo_critical_exit(inner);
        __vexo_critical_exit(middle);
        // Leaving the inner and middle sections does not release interrupts, so the pended handler
        // waits for the outer exit.
        trace("still held");
        __vexo_critical_exit(outer);
        trace("out");
        EXPECT_EQ(trace_joined(), "still held,isr,out");
    }));
}

TEST(KernelCritical, InterruptSectionsRestoreTheirBasepri) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLine, 10, [] {
            __set_BASEPRI(0x30);
            __VexoCriticalInfo a = __vexo_critical_enter();
            // Entering raises BASEPRI to the system-call limit (20 here) and saves the handler's
            // 0x30 (48).
            trace("in:" + std::to_string(__get_BASEPRI()));
            __VexoCriticalInfo b = __vexo_critical_enter();
            __vexo_critical_exit(b);
            // The nested section restores the 20 set by the outer one, not the handler's 48.
            trace("b:" + std::to_string(__get_BASEPRI()));
            __vexo_critical_exit(a);
            // The outer exit restores 48; a.from_isr is 1 and a.isrm holds the saved 48.
            trace("a:" + std::to_string(__get_BASEPRI()) + ":" + std::to_string(a.from_isr) + ":" +
                  std::to_string(a.isrm));
            __set_BASEPRI(0);
        });
        NVIC_SetPendingIRQ(kLine);
        EXPECT_EQ(trace_joined(), "in:20,b:20,a:48:1:48");
    }));
}

TEST(KernelCritical, BeforeTheSchedulerTheSectionMasksEverything) {
    simtest::Options options;
    options.before_scheduler = [] {
        __VexoCriticalInfo info = __vexo_critical_enter();
        EXPECT_FALSE(info.from_isr);
        EXPECT_FALSE(info.kernel_running);
        // Before the scheduler starts, the section sets PRIMASK, and exit clears it.
        EXPECT_EQ(__get_PRIMASK(), 1u);
        __vexo_critical_exit(info);
        EXPECT_EQ(__get_PRIMASK(), 0u);
    };
    EXPECT_SIM_OK(simtest::run([] {}, options));
}

// Operations that take a critical section inside, made by a caller that holds
// interrupts off (with PRIMASK, or inside an outer section): each returns with them
// still off, before the scheduler starts as in a thread.
struct MaskedCall {
    const char* name;
    void (*call)();
};

// These are allocated again each time check_masked_calls runs, so the calls below use fresh
// objects in both contexts.
VexoMessageQueue* masked_queue;
VexoEventFlag* masked_flag;

const MaskedCall kMaskedCalls[] = {
    {"a nested section",
     [] {
         __VexoCriticalInfo inner = __vexo_critical_enter();
         __vexo_critical_exit(inner);
     }},
    {"a message queue put",
     [] {
         const uint32_t message = 7;
         EXPECT_EQ(vexo_message_queue_put(masked_queue, &message, 0), VexoStatusOk);
     }},
    {"an event flag set", [] { EXPECT_EQ(vexo_event_flag_set(masked_flag, 1), 1u); }},
};

// Runs every call with interrupts off both ways and reports what held.
void check_masked_calls() {
    masked_queue = vexo_message_queue_alloc(8, sizeof(uint32_t));
    masked_flag = vexo_event_flag_alloc();
    for (const MaskedCall& c : kMaskedCalls) {
        SCOPED_TRACE(c.name);
        // First pass: interrupts are held by PRIMASK, which must still be set after the call
        // returns.
        __disable_irq();
        c.call();
        EXPECT_EQ(__get_PRIMASK(), 1u);
        __enable_irq();

        // An interrupt made pending inside the outer section runs only at its exit.
        static std::string order;
        order.clear();
        install_irq(kLine, 10, [] { order += "isr,"; });
        __VexoCriticalInfo outer = __vexo_critical_enter();
        NVIC_SetPendingIRQ(kLine);
        // Second pass: interrupts are held by an outer section, and the call's own section inside
        // it must not release the pended handler.
        c.call();
        order += "still held,";
        __vexo_critical_exit(outer);
        order += "out";
        EXPECT_EQ(order, "still held,isr,out");
        EXPECT_EQ(__get_PRIMASK(), 0u);
    }
}

// The same calls are checked before the scheduler and again in a thread, because the critical
// section uses a different mechanism in each.
TEST(KernelCritical, SectionsNestUnderAMaskingCallerBeforeTheSchedulerAndInAThread) {
    simtest::Options options;
    options.before_scheduler = [] {
        SCOPED_TRACE("before the scheduler");
        check_masked_calls();
    };
    EXPECT_SIM_OK(simtest::run(
        [] {
            SCOPED_TRACE("in a thread");
            check_masked_calls();
        },
        options));
}

}  // namespace
