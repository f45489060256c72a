// Event-loop timers: when one-shot and periodic timers fire, restart, stop and free,
// their order and one per pass, the catch-up of a periodic timer, the loop's tick, and
// the stops for misuse. Callbacks record "<name>@<ticks since the start>".
#include <string>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// Runs each case in a simulated kernel through simtest::run, where callbacks trace their name and
// the ticks since begin(), and compares the joined trace with the expected one. begin() sets the
// shared loop and start_tick, and `subject` holds the timer that a case's lambdas reach after
// arrange returns. run_for spawns a task that stops the loop after a delay, so each run covers a
// fixed span of ticks. The scenario tables run twice, once from the normal tick count and once
// from just before the 32-bit wrap. Each misuse case must halt with "vexo_check failed".
VexoEventLoop* loop;
uint32_t start_tick;

// Casts away const so a string literal fits the void* context; callbacks only read it back through
// text_of.
void* text(const char* name) { return const_cast<char*>(name); }
const char* text_of(void* context) { return static_cast<const char*>(context); }

// Unsigned subtraction keeps the traced times the same across the wrap: start 0xFFFFFFD3 and a
// tick count of 55 give 55 - 0xFFFFFFD3 = 100.
void fired(void* context) { trace(std::string(text_of(context)) + "@" + std::to_string(vexo_get_tick() - start_tick)); }

void noted(void* context) { trace(text_of(context)); }

VexoEventLoopTimer* once(const char* name, VexoEventLoopTimerCallback callback = fired) {
    return vexo_event_loop_timer_alloc(loop, callback, VexoEventLoopTimerTypeOnce, text(name));
}

VexoEventLoopTimer* periodic(const char* name, VexoEventLoopTimerCallback callback = fired) {
    return vexo_event_loop_timer_alloc(loop, callback, VexoEventLoopTimerTypePeriodic, text(name));
}

// Runs the loop from now until `ticks` later, when a thread stops it.
void run_for(uint32_t ticks) {
    spawn("stopper", 20, [ticks] {
        vTaskDelay(ticks);
        vexo_event_loop_stop(loop);
    });
    vexo_event_loop_run(loop);
}

// A fresh loop on "Init"; times count from here.
void begin() {
    loop = vexo_event_loop_alloc();
    // Taken after the loop is allocated, so every traced time and every expected trace counts from
    // this point.
    start_tick = vexo_get_tick();
}

// ---------------------------------------------------------------------------------
// When timers fire.

TEST(EventLoopTimerFiring, AOneShotTimerFiresOnceAtItsTickAndThenStops) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventLoopTimer* timer;
        begin();
        timer = once("T");
        vexo_event_loop_timer_start(timer, 100);
        EXPECT_FALSE(vexo_event_loop_timer_is_running(timer));  // not applied yet
        // Pending callbacks come after the timer requests on the same pass.
        vexo_event_loop_pend_callback(
            loop, [](void*) { trace(vexo_event_loop_timer_is_running(timer) ? "running" : "idle"); }, nullptr);
        // 300 ticks leave room after T@100 to show that the one-shot timer does not fire again.
        run_for(300);
        EXPECT_EQ(trace_joined(), "running,T@100");
        EXPECT_FALSE(vexo_event_loop_timer_is_running(timer));
        // The timer is already stopped, so this free and the loop's free go through, unlike the
        // misuse case that frees a loop with a timer running.
        vexo_event_loop_timer_free(timer);
        vexo_event_loop_free(loop);
    }));
}

TEST(EventLoopTimerFiring, APeriodicTimerFiresAtEachPeriod) {
    EXPECT_SIM_OK(simtest::run([] {
        begin();
        VexoEventLoopTimer* timer = periodic("T");
        vexo_event_loop_timer_start(timer, 100);
        run_for(450);
        // 450 ticks hold four whole periods; the fifth expiry would fall at 500, after the stopper
        // ends the run.
        EXPECT_EQ(trace_joined(), "T@100,T@200,T@300,T@400");
        EXPECT_TRUE(vexo_event_loop_timer_is_running(timer));
        // This free request is still waiting when the loop is freed, which applies it.
        vexo_event_loop_timer_free(timer);
        vexo_event_loop_free(loop);
    }));
}

// arrange runs on the owner thread right after begin(), run_ticks is how long the loop then runs,
// and trace is the expected joined trace.
struct Scenario {
    const char* name;
    void (*arrange)();
    uint32_t run_ticks;
    const char* trace;
};

// Global because the scenario lambdas capture nothing and are stored as plain function pointers.
VexoEventLoopTimer* subject;

const Scenario kScenarios[] = {
    {"a running 1000 ms timer started again after 600 ms counts from the restart",
     [] {
         subject = once("T");
         vexo_event_loop_timer_start(subject, 1000);
         vexo_event_loop_timer_start(once("R", [](void* context) {
                                         fired(context);
                                         // The restart is applied on the pass after R fires at
                                         // 600, so T is due at 600 + 1000 = 1600 instead of at
                                         // 1000.
                                         vexo_event_loop_timer_start(subject, 1000);
                                     }),
                                     600);
     },
     2000, "R@600,T@1600"},
    {"of two starts before the pass the last counts", [] {
         subject = once("T");
         vexo_event_loop_timer_start(subject, 100);
         // The second request replaces the first one, which is still queued, so only the 300-tick
         // interval is ever applied.
         vexo_event_loop_timer_start(subject, 300);
     },
     500, "T@300"},
    {"timers fire in the order of their expiry",
     [] {
         vexo_event_loop_timer_start(once("A"), 300);
         vexo_event_loop_timer_start(once("B"), 100);
         // All three are scheduled on one pass and inserted by remaining time, so the active list
         // reads B, C, A.
         vexo_event_loop_timer_start(once("C"), 200);
     },
     500, "B@100,C@200,A@300"},
    // One timer per pass: the bits raised by the first are handled before the second.
    {"of two due at the same moment the first scheduled fires first, a pass later the other",
     [] {
         vexo_event_loop_timer_start(once("A",
                                          [](void* context) {
                                              fired(context);
                                              vexo_event_loop_pend_callback(loop, noted, text("pending"));
                                          }),
                                     50);
         // B has the same remaining time as A and was scheduled after it, so schedule puts B
         // behind A and A fires first.
         vexo_event_loop_timer_start(once("B"), 50);
     },
     100, "A@50,pending,B@50"},
    {"a one-shot timer started again by its callback fires one interval later",
     [] {
         subject = once("T", [](void* context) {
             fired(context);
             // Restarts after the firings at 30 and 60; at 90 the test 90 < 90 fails, so the trace
             // ends at T@90.
             if (vexo_get_tick() - start_tick < 90) vexo_event_loop_timer_start(subject, 30);
         });
         vexo_event_loop_timer_start(subject, 30);
     },
     200, "T@30,T@60,T@90"},
    {"a one-shot timer of interval 0 fires on the pass that starts it",
     [] { vexo_event_loop_timer_start(once("T"), 0); }, 10, "T@0"},
    // Held up for 350 ms, a 100 ms timer fires once, then keeps its phase.
    {"a periodic timer that fell behind fires once and keeps its phase",
     [] {
         // The pending callback blocks the loop for 350 ticks. At 350, start_time moves on by (350
         // / 100) * 100 = 300, so the timer fires once and is next due at 400.
         vexo_event_loop_timer_start(periodic("T"), 100);
         vexo_event_loop_pend_callback(
             loop,
             [](void*) {
                 vTaskDelay(350);
                 trace("held");
             },
             nullptr);
     },
     520, "held,T@350,T@400,T@500"},
    // Due again at once, it still lets the loop's other work run between its calls.
    {"a periodic timer of interval 0 is due on every pass",
     [] {
         static int calls = 0;
         subject = periodic("T", [](void* context) {
             fired(context);
             vexo_event_loop_pend_callback(loop, noted, text("pending"));
             if (++calls == 3) vexo_event_loop_timer_stop(subject);
         });
         // With interval 0, start_time is never moved on, so remaining_time stays 0 and the timer
         // is due again on each pass.
         vexo_event_loop_timer_start(subject, 0);
     },
     10, "T@0,pending,T@0,pending,T@0,pending"},
};

TEST(EventLoopTimerFiring, RestartsOrderAndCatchUp) {
    for (const Scenario& c : kScenarios) {
        SCOPED_TRACE(c.name);
        // Static so the capture-free lambda handed to simtest::run can reach the case being run.
        static const Scenario* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            begin();
            current->arrange();
            run_for(current->run_ticks);
            EXPECT_EQ(trace_joined(), current->trace);
        }));
    }
}

// The same scenarios with the tick count wrapping 45 ticks after the start.
TEST(EventLoopTimerFiring, RestartsOrderAndCatchUpAcrossTheTickWrap) {
    simtest::Options options;
    options.initial_tick_count = 0xFFFFFFFFu - 44u;
    for (const Scenario& c : kScenarios) {
        SCOPED_TRACE(c.name);
        static const Scenario* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run(
            [] {
                begin();
                // Confirms that the simulation began at the requested tick count, so times count
                // from 45 ticks before the wrap.
                EXPECT_EQ(start_tick, 0xFFFFFFFFu - 44u);
                current->arrange();
                run_for(current->run_ticks);
                EXPECT_EQ(trace_joined(), current->trace);
            },
            options));
    }
}

// ---------------------------------------------------------------------------------
// Stop and free.

const Scenario kStopScenarios[] = {
    {"start then stop before the pass",
     [] {
         subject = once("T");
         vexo_event_loop_timer_start(subject, 10);
         // The stop replaces the start that is still waiting, so the pass applies only the stop
         // and the timer never becomes active.
         vexo_event_loop_timer_stop(subject);
         vexo_event_loop_pend_callback(
             loop, [](void*) { trace(vexo_event_loop_timer_is_running(subject) ? "running" : "idle"); }, nullptr);
     },
     50, "idle"},
    {"stopping a stopped timer", [] { vexo_event_loop_timer_stop(once("T")); }, 50, ""},
    {"a periodic timer stopped by its callback while it is already due again",
     [] {
         subject = periodic("T", [](void* context) {
             fired(context);
             vexo_event_loop_timer_stop(subject);
             // After the 25-tick delay the next expiry at 20 has passed, but the expiry check
             // returns false while a stop is waiting, and the next pass applies the stop.
             vTaskDelay(25);  // past its next expiry before the stop is applied
         });
         vexo_event_loop_timer_start(subject, 10);
     },
     100, "T@10"},
    // The pending callback runs after the requests were applied and before the expired
    // timer is looked at.
    {"a due timer whose stop waits to be applied",
     [] {
         subject = once("T");
         // Interval 0 makes the timer due on the first pass, yet the pending callback's stop is
         // recorded before the expiry check, so T never fires.
         vexo_event_loop_timer_start(subject, 0);
         vexo_event_loop_pend_callback(
             loop,
             [](void*) {
                 trace("stopping");
                 vexo_event_loop_timer_stop(subject);
             },
             nullptr);
     },
     50, "stopping"},
};

TEST(EventLoopTimerStop, AStoppedTimerDoesNotFire) {
    for (const Scenario& c : kStopScenarios) {
        SCOPED_TRACE(c.name);
        static const Scenario* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            begin();
            current->arrange();
            run_for(current->run_ticks);
            EXPECT_EQ(trace_joined(), current->trace);
            if (subject != nullptr) {
                EXPECT_FALSE(vexo_event_loop_timer_is_running(subject));
            }
        }));
    }
}

TEST(EventLoopTimerStop, ATimerFreedByItsOwnCallbackIsReleasedOnTheNextPass) {
    EXPECT_SIM_OK(simtest::run([] {
        static size_t free_before;
        static size_t free_in_callback;
        begin();
        VexoEventLoopTimer* later =
            once("later", [](void*) { trace(memmgr_get_free_heap() == free_before ? "released" : "kept"); });
        vexo_event_loop_timer_start(later, 20);
        spawn("stopper", 20, [] {
            vTaskDelay(50);
            vexo_event_loop_stop(loop);
        });
        // Measured after `later` and the stopper exist, so only subject's allocation separates
        // this level from the one `later` sees.
        free_before = memmgr_get_free_heap();
        subject = vexo_event_loop_timer_alloc(
            loop,
            [](void*) {
                // The periodic timer was already rescheduled before this callback ran; the free is
                // only queued, and the next pass removes the timer from the active list and frees
                // it.
                vexo_event_loop_timer_free(subject);
                free_in_callback = memmgr_get_free_heap();
                trace("freed");
            },
            VexoEventLoopTimerTypePeriodic, nullptr);
        vexo_event_loop_timer_start(subject, 10);
        vexo_event_loop_run(loop);
        EXPECT_EQ(trace_joined(), "freed,released");
        // Inside the callback the memory is still held, because the free is applied only on a
        // later pass.
        EXPECT_LT(free_in_callback, free_before);
        vexo_event_loop_timer_free(later);
        vexo_event_loop_free(loop);
    }));
}

TEST(EventLoopTimerStop, FreeingTheLoopReleasesTheTimersFreedBeforeIt) {
    EXPECT_SIM_OK(simtest::run([] {
        // Taken before begin(), so equality also shows that the loop's own allocation was
        // released.
        const size_t free_before = memmgr_get_free_heap();
        begin();
        VexoEventLoopTimer* started = once("started");
        vexo_event_loop_timer_start(started, 10);
        // Replaces the waiting start before any pass, so the timer is never scheduled and only its
        // free is left for vexo_event_loop_free.
        vexo_event_loop_timer_free(started);
        vexo_event_loop_timer_free(periodic("idle"));
        vexo_event_loop_free(loop);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }));
}

// The stop that ended the first run dropped the timer bit of its wake; the second run
// applies the stop it carried instead of waiting on a due timer it may not fire.
TEST(EventLoopTimerStop, AStopLeftUnappliedByTheLastRunIsAppliedByTheNext) {
    EXPECT_SIM_OK(simtest::run([] {
        begin();
        subject = once("B");
        vexo_event_loop_timer_start(once("A",
                                         [](void* context) {
                                             fired(context);
                                             vexo_event_loop_timer_stop(subject);
                                             vexo_event_loop_stop(loop);
                                         }),
                                    10);
        // Both timers are due at 10, with A ahead of B, so A's callback records B's stop and stops
        // the loop before B can fire.
        vexo_event_loop_timer_start(subject, 10);
        vexo_event_loop_run(loop);
        EXPECT_EQ(vexo_get_tick() - start_tick, 10u);
        // The run ended before a pass applied B's stop, so B is still active and still at the head
        // of the active list.
        EXPECT_TRUE(vexo_event_loop_timer_is_running(subject));  // its stop not yet applied

        // The next run applies the queued stop before it looks at expiries, so B never fires and
        // the clock moves on 50 ticks.
        run_for(50);
        EXPECT_EQ(vexo_get_tick() - start_tick, 60u);
        EXPECT_EQ(trace_joined(), "A@10");
        EXPECT_FALSE(vexo_event_loop_timer_is_running(subject));
    }));
}

// ---------------------------------------------------------------------------------
// The loop's tick.

TEST(EventLoopTick, TheTickRunsEachIntervalOnPassesWithoutATimer) {
    EXPECT_SIM_OK(simtest::run([] {
        begin();
        vexo_event_loop_set_tick(loop, 10, fired, text("tick"));
        vexo_event_loop_timer_start(periodic("T"), 20);
        run_for(45);
        // At 20 and 40 both are due; the timer fires on its own pass and the tick on a later pass,
        // so each T comes before the tick of the same time.
        EXPECT_EQ(trace_joined(), "tick@10,T@20,tick@20,tick@30,T@40,tick@40");

        // A null callback turns the tick off, so the second run traces only the periodic timer, at
        // 60 and 80, counted from the same start_tick.
        vexo_event_loop_set_tick(loop, 10, nullptr, nullptr);
        run_for(45);
        EXPECT_EQ(trace_joined(), "tick@10,T@20,tick@20,tick@30,T@40,tick@40,T@60,T@80");
    }));
}

// ---------------------------------------------------------------------------------
// Misuse.

struct Misuse {
    const char* name;
    void (*body)();
};

void on_other_task(void (*body)()) {
    // Holds the body for the spawned task's capture-free lambda, so the call runs on a thread that
    // does not own the loop.
    static void (*run_body)();
    run_body = body;
    spawn("other", 20, [] { run_body(); });
}

const Misuse kMisuses[] = {
    {"alloc on no loop", [] { vexo_event_loop_timer_alloc(nullptr, fired, VexoEventLoopTimerTypeOnce, nullptr); }},
    {"alloc without a callback",
     [] { vexo_event_loop_timer_alloc(vexo_event_loop_alloc(), nullptr, VexoEventLoopTimerTypeOnce, nullptr); }},
    {"alloc of type 2",
     [] {
         // 2 is neither Once nor Periodic, so alloc's type check halts.
         vexo_event_loop_timer_alloc(vexo_event_loop_alloc(), fired, static_cast<VexoEventLoopTimerType>(2), nullptr);
     }},
    {"alloc from another thread",
     [] {
         begin();
         on_other_task([] { vexo_event_loop_timer_alloc(loop, fired, VexoEventLoopTimerTypeOnce, nullptr); });
     }},
    {"start no timer", [] { vexo_event_loop_timer_start(nullptr, 1); }},
    {"stop no timer", [] { vexo_event_loop_timer_stop(nullptr); }},
    {"free no timer", [] { vexo_event_loop_timer_free(nullptr); }},
    {"is_running of no timer", [] { vexo_event_loop_timer_is_running(nullptr); }},
    {"start from another thread",
     [] {
         begin();
         subject = once("T");
         on_other_task([] { vexo_event_loop_timer_start(subject, 1); });
     }},
    {"start after free",
     [] {
         begin();
         subject = once("T");
         vexo_event_loop_timer_free(subject);
         // The timer's request is Free from here on, which start's check rejects.
         vexo_event_loop_timer_start(subject, 1);
     }},
    {"stop after free",
     [] {
         begin();
         subject = once("T");
         vexo_event_loop_timer_free(subject);
         // request() rejects any new request once Free is queued, so stop halts as well.
         vexo_event_loop_timer_stop(subject);
     }},
    {"free twice",
     [] {
         begin();
         subject = once("T");
         vexo_event_loop_timer_free(subject);
         vexo_event_loop_timer_free(subject);
     }},
    {"free the loop with a timer running",
     [] {
         begin();
         vexo_event_loop_timer_start(once("T"), 10);
         // Expected to halt, so the timer still running when the loop is freed is the misuse this
         // case checks.
         vexo_event_loop_free(loop);
     }},
};

TEST(EventLoopTimerMisuse, Stops) {
    for (const Misuse& c : kMisuses) {
        SCOPED_TRACE(c.name);
        // Each body runs in its own simulation, and that simulation must stop with the check
        // message instead of finishing.
        EXPECT_SIM_HALTED(simtest::run(c.body), "vexo_check failed");
    }
}

}  // namespace
