// Mutexes: priority inheritance, recursion, the results of every context, the link
// notifications and the stops.
#include <string>

#include "core/kernel.h"
#include "core/mutex.h"
#include "core_cm4.h"
#include "sync_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;
using synctest::notified;

// Spins over reads of the cycle counter; the medium task counts 3000 reads as three ticks of work.
void busy(int reads) {
    for (int i = 0; i < reads; ++i) (void)static_cast<uint32_t>(DWT->CYCCNT);
}

// Priority inheritance: low (5) holds the mutex, high (15) waits for it, and medium (10) becomes
// ready in between.
TEST(MutexPriorityInheritance, ALowHolderIsLiftedOverAMediumTask) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMutex* mutex;
        mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
        spawn("low", 5, [] {
            EXPECT_EQ(vexo_mutex_acquire(mutex, VexoWaitForever), VexoStatusOk);
            trace("low:took");
            vexo_delay_tick(2);  // the high task now waits for the mutex
            // Reads 15: while high waits, low runs with high's priority, so medium, ready since
            // tick 2, cannot preempt it.
            trace("low:prio" + std::to_string(uxTaskPriorityGet(nullptr)));
            busy(3);
            // The release hands the mutex to high at once, before low traces again.
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
            trace("low:gave:prio" + std::to_string(uxTaskPriorityGet(nullptr)));
        });
        spawn("medium", 10, [] {
            vexo_delay_tick(2);
            busy(3000);  // three ticks of work, ready all along
            trace("medium:done");
        });
        spawn("high", 15, [] {
            vexo_delay_tick(1);
            trace("high:wait");
            EXPECT_EQ(vexo_mutex_acquire(mutex, VexoWaitForever), VexoStatusOk);
            trace("high:took");
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
        });
        vexo_delay_tick(20);
        // High takes the mutex before medium finishes, and low traces its restored priority 5 only
        // after medium is done.
        EXPECT_EQ(trace_joined(), "low:took,high:wait,low:prio15,high:took,medium:done,low:gave:prio5");
        vexo_mutex_free(mutex);
    }));
}

TEST(MutexRecursion, ARecursiveMutexNeedsOneReleasePerAcquire) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMutex* mutex;
        mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
        const VexoThreadId self = xTaskGetCurrentTaskHandle();
        // Zero timeouts succeed because the caller already holds this recursive mutex.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusOk);
        EXPECT_EQ(vexo_mutex_get_owner(mutex), self);

        spawn("other", 20, [] {
            // Neither a release nor a take by another thread while it is held.
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusErrorResource);
            EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusErrorResource);
            // Blocks until the main thread's third release; the trace puts "other:took" right
            // after "last release".
            EXPECT_EQ(vexo_mutex_acquire(mutex, VexoWaitForever), VexoStatusOk);
            trace("other:took");
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
        });
        for (int i = 0; i < 2; ++i) EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
        // After two of the three releases the main thread is still the holder.
        EXPECT_EQ(vexo_mutex_get_owner(mutex), self);
        trace("last release");
        EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
        EXPECT_EQ(trace_joined(), "last release,other:took");
        // The other thread has already taken and released it, so nobody holds it.
        EXPECT_EQ(vexo_mutex_get_owner(mutex), nullptr);
        // One release too many on a recursive mutex fails with VexoStatusErrorResource rather than
        // halting.
        EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusErrorResource);
        vexo_mutex_free(mutex);
    }));
}

TEST(MutexResults, TakenAndFreeMutexesInAThread) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoMutex* mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
        EXPECT_EQ(vexo_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusErrorResource);  // nobody holds it
        EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusOk);
        // Right after the take, the owner is the current thread's handle.
        EXPECT_EQ(vexo_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
        // A normal mutex is not taken twice, not even by its holder.
        EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusErrorResource);
        const uint32_t start = vexo_get_tick();
        // The timed retry waits exactly 5 ticks before giving up.
        EXPECT_EQ(vexo_mutex_acquire(mutex, 5), VexoStatusErrorTimeout);
        EXPECT_EQ(vexo_get_tick() - start, 5u);
        EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
        // A second release of a normal mutex, which nobody holds now, fails.
        EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusErrorResource);
        vexo_mutex_free(mutex);
    }));
}

TEST(MutexResults, AnInterruptIsRefusedButMaySeeTheOwner) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMutex* mutexes[2];
        mutexes[0] = vexo_mutex_alloc(VexoMutexTypeNormal);
        mutexes[1] = vexo_mutex_alloc(VexoMutexTypeRecursive);
        static VexoThreadId self;
        self = xTaskGetCurrentTaskHandle();
        // The main thread holds both types before the interrupt runs.
        for (VexoMutex* mutex : mutexes) EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusOk);
        synctest::in_interrupt([] {
            for (VexoMutex* mutex : mutexes) {
                EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusErrorISR);
                // A timeout makes no difference: any acquire from an interrupt is refused before
                // it reaches the kernel.
                EXPECT_EQ(vexo_mutex_acquire(mutex, 10), VexoStatusErrorISR);
                EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusErrorISR);
                // The owner query is the one call an interrupt may make.
                EXPECT_EQ(vexo_mutex_get_owner(mutex), self);
            }
        });
        for (VexoMutex* mutex : mutexes) {
            EXPECT_EQ(vexo_mutex_get_owner(mutex), self);
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
            vexo_mutex_free(mutex);
        }
    }));
}

// Only an interrupt is refused: a thread with interrupts masked or the scheduler
// suspended takes and gives a free mutex as usual.
TEST(MutexResults, AMaskedOrSuspendedThreadIsNotRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMutex* mutex;
        mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
        // The recursive type is used here, but each round takes it once and gives it once, so it
        // is free again for the next context.
        for (auto context : {synctest::masked, synctest::suspended}) {
            context([] {
                EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusOk);
                EXPECT_EQ(vexo_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
                EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
            });
        }
        vexo_mutex_free(mutex);
    }));
}

TEST(MutexLink, AcquireNotifiesOutAndReleaseIn) {
    EXPECT_SIM_OK(simtest::run([] {
        for (VexoMutexType type : {VexoMutexTypeNormal, VexoMutexTypeRecursive}) {
            // The trace shows which type failed: 0 is normal, 1 is recursive.
            SCOPED_TRACE(static_cast<int>(type));
            VexoMutex* mutex = vexo_mutex_alloc(type);
            synctest::attach(&mutex->event_loop_link);
            // Releasing a free mutex fails and notifies nothing, for both types.
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusErrorResource);
            EXPECT_EQ(notified(), "");
            EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusOk);
            EXPECT_EQ(notified(), "Out");
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
            EXPECT_EQ(notified(), "In");
            synctest::detach(&mutex->event_loop_link);
            vexo_mutex_free(mutex);
        }
    }));
}

TEST(MutexLink, FailedOperationsDoNotNotify) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMutex* mutex;
        mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
        EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusOk);
        synctest::attach(&mutex->event_loop_link);
        // This thread already holds the mutex, so both takes fail, the timed one after 2 ticks.
        EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusErrorResource);
        EXPECT_EQ(vexo_mutex_acquire(mutex, 2), VexoStatusErrorTimeout);
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_mutex_acquire(mutex, 0), VexoStatusErrorISR);
            EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusErrorISR);
        });
        EXPECT_EQ(notified(), "");
        // Detach before the release so only the failures are recorded, and before free, which
        // halts on a subscribed link.
        synctest::detach(&mutex->event_loop_link);
        EXPECT_EQ(vexo_mutex_release(mutex), VexoStatusOk);
        vexo_mutex_free(mutex);
    }));
}

// One misuse: `body` runs in a fresh simulation that must halt with `message`.
struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

VexoMutex* a_mutex() { return vexo_mutex_alloc(VexoMutexTypeNormal); }

// Type 2 is neither normal nor recursive, so alloc reaches its fatal stop.
const StopCase kStopCases[] = {
    {"alloc of an unknown type", [] { vexo_mutex_alloc(static_cast<VexoMutexType>(2)); }, "Fatal Error"},
    {"alloc in an interrupt", [] { synctest::in_interrupt([] { a_mutex(); }); }, "vexo_check failed"},
    {"alloc masked", [] { synctest::masked([] { a_mutex(); }); }, "vexo_check failed"},
    {"free of null", [] { vexo_mutex_free(nullptr); }, "vexo_check failed"},
    {"free in an interrupt",
     [] {
         static VexoMutex* mutex;
         mutex = a_mutex();
         synctest::in_interrupt([] { vexo_mutex_free(mutex); });
     },
     "vexo_check failed"},
    {"free masked",
     [] {
         static VexoMutex* mutex;
         mutex = a_mutex();
         synctest::masked([] { vexo_mutex_free(mutex); });
     },
     "vexo_check failed"},
    {"free subscribed for In",
     [] {
         VexoMutex* mutex = a_mutex();
         synctest::attach(&mutex->event_loop_link, true, false);
         vexo_mutex_free(mutex);
     },
     "vexo_check failed"},
    {"free subscribed for Out",
     [] {
         VexoMutex* mutex = a_mutex();
         synctest::attach(&mutex->event_loop_link, false, true);
         vexo_mutex_free(mutex);
     },
     "vexo_check failed"},
    {"acquire of null", [] { (void)vexo_mutex_acquire(nullptr, 0); }, "vexo_check failed"},
    {"release of null", [] { (void)vexo_mutex_release(nullptr); }, "vexo_check failed"},
    {"owner of null", [] { vexo_mutex_get_owner(nullptr); }, "vexo_check failed"},
    {"acquire of null in an interrupt", [] { synctest::in_interrupt([] { (void)vexo_mutex_acquire(nullptr, 0); }); },
     "vexo_check failed"},
    {"release of a normal mutex held by another thread",
     [] {
         static VexoMutex* mutex;
         mutex = a_mutex();
         // Priority 20 lets the holder take the mutex before the main thread goes on; it then
         // sleeps, so it still holds the mutex.
         simtest::spawn("holder", 20, [] {
             (void)vexo_mutex_acquire(mutex, 0);
             vexo_delay_tick(100);  // holds it while the test goes on
         });
         (void)vexo_mutex_release(mutex);
     },
     "FreeRTOS Assert"},
    {"waiting for a held mutex with the scheduler suspended",
     [] {
         static VexoMutex* mutex;
         mutex = a_mutex();
         simtest::spawn("holder", 20, [] {
             (void)vexo_mutex_acquire(mutex, 0);
             vexo_delay_tick(100);  // holds it while the test goes on
         });
         // With the scheduler suspended, a wait for a mutex held elsewhere halts on the kernel's
         // assert rather than timing out.
         synctest::suspended([] { (void)vexo_mutex_acquire(mutex, 10); });
     },
     "FreeRTOS Assert"},
};

// Each case names itself in the report through SCOPED_TRACE.
TEST(MutexStops, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
