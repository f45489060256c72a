// Software timers: callbacks on the timer task at their tick, once and periodic timers,
// restarts and stops, free and flush waiting for the timer task, and the stops.
#include <string>

#include "core/kernel.h"
#include "core/semaphore.h"
#include "core/timer.h"
#include "core_cm4.h"
#include "sync_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// Tick at which the current test started its timer; each test sets it right before
// vexo_timer_start, so traces count ticks from the start.
uint32_t start_tick;

// Traces the callback's context, the thread it runs on and its tick from `start_tick`.
void traced_callback(void* context) {
    // pcTaskGetName(nullptr) names the task running the callback, so "TimersSrv" in a trace shows
    // it ran on the timer task.
    trace(std::string(static_cast<const char*>(context)) + "@" + std::to_string(vexo_get_tick() - start_tick) +
          " on " + pcTaskGetName(nullptr));
}

// For timers whose firing is not traced.
void untraced_callback(void*) {}

TEST(TimerExpiry, ACallbackRunsOnTheTimerTaskAtItsTick) {
    EXPECT_SIM_OK(simtest::run([] {
        static char name[] = "once";
        VexoTimer* timer = vexo_timer_alloc(traced_callback, VexoTimerTypeOnce, name);
        start_tick = vexo_get_tick();
        EXPECT_EQ(vexo_timer_start(timer, 5), VexoStatusOk);
        // Twenty ticks leave room for a late or repeated firing; only the one at tick 5 may show.
        vexo_delay_tick(20);
        EXPECT_EQ(trace_joined(), "once@5 on TimersSrv");
        vexo_timer_free(timer);
    }));
}

TEST(TimerExpiry, OneTickFiresAtTheNextTick) {
    EXPECT_SIM_OK(simtest::run([] {
        static char name[] = "t";
        VexoTimer* timer = vexo_timer_alloc(traced_callback, VexoTimerTypeOnce, name);
        start_tick = vexo_get_tick();
        EXPECT_EQ(vexo_timer_start(timer, 1), VexoStatusOk);
        vexo_delay_tick(3);
        EXPECT_EQ(trace_joined(), "t@1 on TimersSrv");
        vexo_timer_free(timer);
    }));
}

TEST(TimerExpiry, AStartedOnceTimerStartedAgainIsPostponed) {
    EXPECT_SIM_OK(simtest::run([] {
        static char name[] = "once";
        VexoTimer* timer = vexo_timer_alloc(traced_callback, VexoTimerTypeOnce, name);
        start_tick = vexo_get_tick();
        EXPECT_EQ(vexo_timer_start(timer, 10), VexoStatusOk);
        // Six ticks in, the timer is still pending; the second start restarts it from now, so it
        // fires at 6 + 10 = 16.
        vexo_delay_tick(6);
        EXPECT_EQ(vexo_timer_start(timer, 10), VexoStatusOk);  // now due at 16, not 10
        vexo_delay_tick(30);
        EXPECT_EQ(trace_joined(), "once@16 on TimersSrv");
        // Dormant again after it fired: a start arms it once more.
        start_tick = vexo_get_tick();
        EXPECT_EQ(vexo_timer_start(timer, 3), VexoStatusOk);
        vexo_delay_tick(10);
        // The first entry stays in the trace, and the new one counts from the fresh start_tick.
        EXPECT_EQ(trace_joined(), "once@16 on TimersSrv,once@3 on TimersSrv");
        vexo_timer_free(timer);
    }));
}

TEST(TimerExpiry, APeriodicTimerFiresEveryPeriodUntilStopped) {
    EXPECT_SIM_OK(simtest::run([] {
        static char name[] = "p";
        // Any type other than Once is periodic.
        for (VexoTimerType type : {VexoTimerTypePeriodic, static_cast<VexoTimerType>(7)}) {
            // The type goes into the trace so the two runs can be told apart.
            simtest::trace("type" + std::to_string(type));
            VexoTimer* timer = vexo_timer_alloc(traced_callback, type, name);
            start_tick = vexo_get_tick();
            EXPECT_EQ(vexo_timer_start(timer, 10), VexoStatusOk);
            // Thirty-five ticks give firings at 10, 20 and 30; the stop at 35 comes before the one
            // at 40.
            vexo_delay_tick(35);
            EXPECT_EQ(vexo_timer_stop(timer), VexoStatusOk);
            // Thirty more ticks would hold three more firings had the stop not taken hold.
            vexo_delay_tick(30);
            vexo_timer_free(timer);
        }
        EXPECT_EQ(trace_joined(),
                  "type1,p@10 on TimersSrv,p@20 on TimersSrv,p@30 on TimersSrv,"
                  "type7,p@10 on TimersSrv,p@20 on TimersSrv,p@30 on TimersSrv");
    }));
}

TEST(TimerExpiry, AStoppedOrFreedTimerDoesNotFire) {
    EXPECT_SIM_OK(simtest::run([] {
        static char name[] = "never";
        VexoTimer* stopped = vexo_timer_alloc(traced_callback, VexoTimerTypeOnce, name);
        VexoTimer* freed = vexo_timer_alloc(traced_callback, VexoTimerTypePeriodic, name);
        EXPECT_EQ(vexo_timer_stop(stopped), VexoStatusOk);  // dormant already
        EXPECT_EQ(vexo_timer_start(stopped, 5), VexoStatusOk);
        EXPECT_EQ(vexo_timer_start(freed, 5), VexoStatusOk);
        // Two ticks in, both are still three ticks from firing; one is stopped and the other
        // freed.
        vexo_delay_tick(2);
        EXPECT_EQ(vexo_timer_stop(stopped), VexoStatusOk);
        vexo_timer_free(freed);
        vexo_delay_tick(20);
        // Neither timer fired in the next 20 ticks.
        EXPECT_EQ(trace_joined(), "");
        vexo_timer_free(stopped);
    }));
}

// The callback waits on a semaphore, so the thread runs meanwhile and frees the timer.
TEST(TimerFree, FreeReturnsOnlyAfterTheRunningCallbackFinished) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoSemaphore* go;
        // The callback's acquire does not return until the releaser releases "go", so the callback
        // blocks on the timer task.
        go = vexo_semaphore_alloc(1, 0);
        VexoTimer* timer = vexo_timer_alloc(
            [](void*) {
                trace("callback:start");
                EXPECT_EQ(vexo_semaphore_acquire(go, VexoWaitForever), VexoStatusOk);
                trace("callback:end");
            },
            VexoTimerTypeOnce, nullptr);
        EXPECT_EQ(vexo_timer_start(timer, 2), VexoStatusOk);
        // Three ticks let the timer fire at tick 2 and its callback start and block.
        vexo_delay_tick(3);
        // The releaser releases five ticks later, while the scenario is still inside
        // vexo_timer_free.
        spawn("releaser", 10, [] {
            vexo_delay_tick(5);
            trace("release");
            EXPECT_EQ(vexo_semaphore_release(go), VexoStatusOk);
        });
        trace("free");
        // Blocks until the callback ends: vexo_timer_free flushes, and the flush's pended call
        // runs on the timer task only after the blocked callback returns.
        vexo_timer_free(timer);
        trace("freed");
        vexo_delay_tick(10);
        // "freed" follows "callback:end", not "free".
        EXPECT_EQ(trace_joined(), "callback:start,free,release,callback:end,freed");
        vexo_semaphore_free(go);
    }));
}

// A flush from above the timer task's priority still waits for the timer task.
TEST(TimerFlush, FlushReturnsAfterEverythingQueuedBefore) {
    EXPECT_SIM_OK(simtest::run([] {
        static char name[] = "t";
        static VexoTimer* timer;
        timer = vexo_timer_alloc(traced_callback, VexoTimerTypeOnce, name);
        for (UBaseType_t priority : {UBaseType_t{10}, UBaseType_t{31}}) {
            spawn("flusher", priority, [] {
                // The stop is queued before the 4-tick timer can expire, so nothing fires and only
                // the flush marks appear.
                EXPECT_EQ(vexo_timer_start(timer, 4), VexoStatusOk);
                EXPECT_EQ(vexo_timer_stop(timer), VexoStatusOk);
                // The flush waits on an event group, so even a flusher above the timer task blocks
                // and lets the timer task work through the start, the stop and the pended call.
                vexo_timer_flush();
                trace("flushed");
            });
            // Ten ticks let each flusher finish before the next one starts or the trace is
            // checked.
            vexo_delay_tick(10);
        }
        EXPECT_EQ(trace_joined(), "flushed,flushed");
        vexo_timer_flush();
        // vexo_timer_free flushes as well.
        vexo_timer_free(timer);
    }));
}

TEST(TimerStops, APeriodOfZeroStopsOnTheTimerTask) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        VexoTimer* timer = vexo_timer_alloc(untraced_callback, VexoTimerTypeOnce, nullptr);
        // vexo_timer_start rejects only VexoWaitForever, so a period of 0 passes here and fails
        // later when the timer task applies it.
        EXPECT_EQ(vexo_timer_start(timer, 0), VexoStatusOk);  // refused only when applied
        vexo_delay_tick(5);
    });
    EXPECT_SIM_HALTED(outcome, "FreeRTOS Assert");
    // The crash line names TimersSrv, showing the assert came from the timer task and not from the
    // scenario.
    EXPECT_NE(outcome.capture.find("[CRASH][TimersSrv] FreeRTOS Assert"), std::string::npos) << outcome.capture;
}

struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A dormant once timer whose callback does nothing.
VexoTimer* a_timer() { return vexo_timer_alloc(untraced_callback, VexoTimerTypeOnce, nullptr); }

// In the interrupt and masked cases the timer is made beforehand in thread context, so the halt
// comes from the call under test and not from vexo_timer_alloc.
const StopCase kStopCases[] = {
    {"alloc without a callback", [] { vexo_timer_alloc(nullptr, VexoTimerTypeOnce, nullptr); }, "vexo_check failed"},
    {"alloc in an interrupt", [] { synctest::in_interrupt([] { a_timer(); }); }, "vexo_check failed"},
    {"alloc masked", [] { synctest::masked([] { a_timer(); }); }, "vexo_check failed"},
    {"start for ever", [] { (void)vexo_timer_start(a_timer(), VexoWaitForever); }, "vexo_check failed"},
    {"start of null", [] { (void)vexo_timer_start(nullptr, 1); }, "vexo_check failed"},
    {"stop of null", [] { (void)vexo_timer_stop(nullptr); }, "vexo_check failed"},
    {"free of null", [] { vexo_timer_free(nullptr); }, "vexo_check failed"},
    {"start in an interrupt",
     [] {
         // Static because the lambda given to in_interrupt or masked captures nothing.
         static VexoTimer* timer;
         timer = a_timer();
         synctest::in_interrupt([] { (void)vexo_timer_start(timer, 1); });
     },
     "vexo_check failed"},
    {"start masked",
     [] {
         static VexoTimer* timer;
         timer = a_timer();
         synctest::masked([] { (void)vexo_timer_start(timer, 1); });
     },
     "vexo_check failed"},
    {"stop in an interrupt",
     [] {
         static VexoTimer* timer;
         timer = a_timer();
         synctest::in_interrupt([] { (void)vexo_timer_stop(timer); });
     },
     "vexo_check failed"},
    {"stop masked",
     [] {
         static VexoTimer* timer;
         timer = a_timer();
         synctest::masked([] { (void)vexo_timer_stop(timer); });
     },
     "vexo_check failed"},
    {"free in an interrupt",
     [] {
         static VexoTimer* timer;
         timer = a_timer();
         synctest::in_interrupt([] { vexo_timer_free(timer); });
     },
     "vexo_check failed"},
    {"free masked",
     [] {
         static VexoTimer* timer;
         timer = a_timer();
         synctest::masked([] { vexo_timer_free(timer); });
     },
     "vexo_check failed"},
};

TEST(TimerStops, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own simulation, which must halt with the given text.
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
