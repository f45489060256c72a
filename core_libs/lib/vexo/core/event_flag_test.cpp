// Event flags: waits for all or any bits, set and clear results, interrupts handing
// their work to the timer task, the link notifications and the stops.
#include <string>

#include "FreeRTOS.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core_cm4.h"
#include "sync_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;
using synctest::notified;

// The bits as they are now (a clear of nothing returns them).
uint32_t bits_of(VexoEventFlag* flag) { return vexo_event_flag_clear(flag, 0); }

// One zero-timeout wait: `set` is applied to a fresh flag, then `wanted` is waited for with
// `options`; `result` is the expected return.
struct WaitCase {
    const char* name;
    uint32_t set;
    uint32_t wanted;
    uint32_t options;
    uint32_t result;
    uint32_t left;  // the bits after the wait
};

// For example, all of 0x3 with 0x7 set returns the bits from before the clear, 0x7, and leaves 0x7
// minus 0x3, which is 0x4.
const WaitCase kWaitCases[] = {
    {"all of 0x3 with 0x1 set", 0x1, 0x3, VexoFlagWaitAll, VexoFlagErrorResource, 0x1},
    {"any of 0x3 with 0x1 set clears it", 0x1, 0x3, VexoFlagWaitAny, 0x1, 0x0},
    {"any of 0x3 without clearing", 0x1, 0x3, VexoFlagWaitAny | VexoFlagNoClear, 0x1, 0x1},
    {"all of 0x3 with 0x7 set clears only 0x3", 0x7, 0x3, VexoFlagWaitAll, 0x7, 0x4},
    {"all without clearing", 0x3, 0x3, VexoFlagWaitAll | VexoFlagNoClear, 0x3, 0x3},
    {"any of none set", 0x4, 0x3, VexoFlagWaitAny, VexoFlagErrorResource, 0x4},
    {"bit 23", 0x800000, 0x800000, VexoFlagWaitAll, 0x800000, 0x0},
};

TEST(EventFlagWaits, AllOrAnyBitsWithOrWithoutClearing) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const WaitCase& c : kWaitCases) {
            SCOPED_TRACE(c.name);
            // A fresh flag per case keeps one case's leftover bits out of the next.
            VexoEventFlag* flag = vexo_event_flag_alloc();
            EXPECT_EQ(bits_of(flag), 0u);
            EXPECT_EQ(vexo_event_flag_set(flag, c.set), c.set);
            // The zero timeout makes an unsatisfied wait return VexoFlagErrorResource instead of
            // blocking.
            EXPECT_EQ(vexo_event_flag_wait(flag, c.wanted, c.options, 0), c.result);
            EXPECT_EQ(bits_of(flag), c.left);
            vexo_event_flag_free(flag);
        }
    }));
}

TEST(EventFlagWaits, AWaitEndsWithASetOrAfterItsTicks) {
    EXPECT_SIM_OK(simtest::run([] {
        // Static, so the capture-less lambdas below can reach it.
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        uint32_t start = vexo_get_tick();
        EXPECT_EQ(vexo_event_flag_wait(flag, 0x3, VexoFlagWaitAny, 5), VexoFlagErrorTimeout);
        // In the simulation a timed-out wait lasts exactly its tick count.
        EXPECT_EQ(vexo_get_tick() - start, 5u);
        EXPECT_EQ(vexo_event_flag_set(flag, 0x1), 0x1u);
        start = vexo_get_tick();
        EXPECT_EQ(vexo_event_flag_wait(flag, 0x3, VexoFlagWaitAll, 4), VexoFlagErrorTimeout);
        EXPECT_EQ(vexo_get_tick() - start, 4u);

        spawn("setter", 10, [] {
            vexo_delay_tick(3);
            EXPECT_EQ(vexo_event_flag_set(flag, 0x2), 0x0u);  // the woken waiter cleared both
        });
        start = vexo_get_tick();
        // 0x1 is still set from the earlier set, so the setter's 0x2 at tick 3 completes the pair.
        EXPECT_EQ(vexo_event_flag_wait(flag, 0x3, VexoFlagWaitAll, VexoWaitForever), 0x3u);
        EXPECT_EQ(vexo_get_tick() - start, 3u);
        EXPECT_EQ(bits_of(flag), 0u);
        vexo_event_flag_free(flag);
    }));
}

// A wait for all of two bits that sees one of them set on the way keeps its limit across
// the wrap of the tick count: it ends 300 ticks after it began.
TEST(EventFlagWaits, ATimedWaitAcrossTheTickWrapEndsAtItsLimit) {
    simtest::Options options;
    // 0xFFFFFF9C is 100 ticks short of the 32-bit wrap, so a 300-tick wait ends at tick 200.
    options.initial_tick_count = 0xFFFFFF9Cu;
    EXPECT_SIM_OK(simtest::run(
        [] {
            static VexoEventFlag* flag;
            flag = vexo_event_flag_alloc();
            spawn("setter", 20, [] {
                // 150 ticks in (tick 50 after the wrap) only 0x1 of the wanted 0x3 arrives, so the
                // waiter keeps blocking.
                vexo_delay_tick(150);
                vexo_event_flag_set(flag, 0x1);
            });
            const uint32_t start = vexo_get_tick();
            EXPECT_EQ(vexo_event_flag_wait(flag, 0x3, VexoFlagWaitAll, 300), VexoFlagErrorTimeout);
            // The unsigned subtraction spans the wrap: 200 minus 0xFFFFFF9C is 300 modulo 2^32.
            EXPECT_EQ(vexo_get_tick() - start, 300u);
            EXPECT_EQ(vexo_get_tick(), 200u);
            vexo_event_flag_free(flag);
        },
        options));
}

// A woken waiter of higher priority has cleared its bits by the time the set returns.
TEST(EventFlagResults, SetReturnsTheBitsAfterItAndClearTheBitsBefore) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        spawn("waiter", 20, [] {
            EXPECT_EQ(vexo_event_flag_wait(flag, 0x1, VexoFlagWaitAny, VexoWaitForever), 0x5u);
            trace("woken");
        });
        // The waiter wants 0x1, so 0x4 wakes nobody and is returned as set.
        EXPECT_EQ(vexo_event_flag_set(flag, 0x4), 0x4u);
        // The waiter saw 0x5, took 0x1 and left 0x4, all before this set returned.
        EXPECT_EQ(vexo_event_flag_set(flag, 0x1), 0x4u);
        trace("set returned");
        EXPECT_EQ(trace_joined(), "woken,set returned");
        // 0x30 joins the remaining 0x4, giving 0x34.
        EXPECT_EQ(vexo_event_flag_set(flag, 0x30), 0x34u);
        // A thread clear returns the bits from before it: 0x34, leaving 0x20.
        EXPECT_EQ(vexo_event_flag_clear(flag, 0x14), 0x34u);
        // Only 0x20 is set now, so the same clear matches nothing and changes nothing.
        EXPECT_EQ(vexo_event_flag_clear(flag, 0x14), 0x20u);
        EXPECT_EQ(bits_of(flag), 0x20u);
        vexo_event_flag_free(flag);
    }));
}

// With the scheduler suspended the timer task cannot run: the bits change only once it
// is resumed.
TEST(EventFlagInterrupts, SetsAndClearsFromAnInterruptArriveThroughTheTimerTask) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        EXPECT_EQ(vexo_event_flag_set(flag, 0x10), 0x10u);
        synctest::suspended([] {
            synctest::in_interrupt([] {
                // The set is queued to the timer task, which cannot run yet; the request is echoed
                // back.
                EXPECT_EQ(vexo_event_flag_set(flag, 0x6), 0x6u);
                // The queued 0x6 is not yet applied, so only 0x10 is read.
                EXPECT_EQ(vexo_event_flag_clear(flag, 0x10), 0x10u);  // the bits as they are now
            });
            EXPECT_EQ(bits_of(flag), 0x10u);
        });
        // On resume the timer task applies the queued commands in order: set 0x6 gives 0x16, then
        // clear 0x10 gives 0x6.
        EXPECT_EQ(bits_of(flag), 0x6u);
        vexo_event_flag_free(flag);
    }));
}

TEST(EventFlagInterrupts, ASetFromAnInterruptWakesTheWaiter) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        spawn("waiter", 20, [] {
            EXPECT_EQ(vexo_event_flag_wait(flag, 0x8, VexoFlagWaitAll, VexoWaitForever), 0x8u);
            // pcTaskGetName with a null handle names the running task, which shows the wake ran on
            // the waiter's thread.
            trace("woken on " + std::string(pcTaskGetName(nullptr)));
        });
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_event_flag_set(flag, 0x8), 0x8u);
            trace("isr");
        });
        trace("thread");
        // The interrupt finishes first, then the timer task's set wakes the waiter before the main
        // thread continues.
        EXPECT_EQ(trace_joined(), "isr,woken on waiter,thread");
        vexo_event_flag_free(flag);
    }));
}

// The timer task's queue holds configTIMER_QUEUE_LENGTH commands and cannot drain
// during one interrupt. A refused set or clear notifies nothing.
TEST(EventFlagInterrupts, AFullTimerQueueRefusesTheSetAndTheClear) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        synctest::in_interrupt([] {
            // Each queued set occupies one command slot; 1u << i stays a legal bit only while the
            // queue length is at most 24.
            for (uint32_t i = 0; i < configTIMER_QUEUE_LENGTH; ++i) {
                EXPECT_EQ(vexo_event_flag_set(flag, 1u << i), 1u << i);
            }
            // Attached only after the queue is full, so any notification could come only from the
            // refused calls below.
            synctest::attach(&flag->event_loop_link);
            EXPECT_EQ(vexo_event_flag_set(flag, 0x1), VexoFlagErrorResource);
            EXPECT_EQ(vexo_event_flag_clear(flag, 0x1), VexoFlagErrorResource);
            // Both refusals returned the error value, which is excluded from notifying.
            EXPECT_EQ(notified(), "");
            synctest::detach(&flag->event_loop_link);
        });
        // The queued sets apply after the interrupt: bits 0 to length minus 1, for example 0xF for
        // a length of 4.
        EXPECT_EQ(bits_of(flag), (1u << configTIMER_QUEUE_LENGTH) - 1u);
        vexo_event_flag_free(flag);
    }));
}

TEST(EventFlagLink, SetNotifiesInClearAndAWaitOut) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        synctest::attach(&flag->event_loop_link);
        EXPECT_EQ(vexo_event_flag_set(flag, 0x3), 0x3u);
        // The zero-timeout wait succeeds on 0x1, returns 0x3 and clears 0x1, notifying Out.
        EXPECT_EQ(vexo_event_flag_wait(flag, 0x1, VexoFlagWaitAny, 0), 0x3u);
        // The result 0x2 is the bits before the clear, which share 0x2 with the request, so it
        // notifies Out.
        EXPECT_EQ(vexo_event_flag_clear(flag, 0x2), 0x2u);
        EXPECT_EQ(notified(), "In,Out,Out");
        // Nothing notifies when the result has none of the bits asked for, or the wait fails.
        EXPECT_EQ(vexo_event_flag_clear(flag, 0x2), 0x0u);
        // A set of no bits returns 0x0, which shares nothing with the request, so it does not
        // notify.
        EXPECT_EQ(vexo_event_flag_set(flag, 0), 0x0u);
        EXPECT_EQ(vexo_event_flag_wait(flag, 0x4, VexoFlagWaitAny, 0), VexoFlagErrorResource);
        EXPECT_EQ(vexo_event_flag_wait(flag, 0x4, VexoFlagWaitAny, 1), VexoFlagErrorTimeout);
        EXPECT_EQ(notified(), "");
        synctest::in_interrupt([] {
            // An interrupt set returns the request, so it notifies In at once.
            EXPECT_EQ(vexo_event_flag_set(flag, 0x8), 0x8u);
            // The clear reads 0x0 and shares no bits with 0x8, so no Out is raised.
            EXPECT_EQ(vexo_event_flag_clear(flag, 0x8), 0x0u);  // the set is not applied yet
            EXPECT_EQ(notified(), "In");
        });
        EXPECT_EQ(bits_of(flag), 0x0u);  // set, then cleared, by the timer task in order
        synctest::detach(&flag->event_loop_link);
        vexo_event_flag_free(flag);
    }));
}

// A waiter that takes the bits at once leaves none of them in the set's result.
TEST(EventFlagLink, ASetWhoseBitsAWaiterTookAtOnceDoesNotNotify) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        spawn("waiter", 20, [] { vexo_event_flag_wait(flag, 0x1, VexoFlagWaitAny, VexoWaitForever); });
        synctest::attach(&flag->event_loop_link);
        // The waiter runs and clears 0x1 before the set returns, so the result shares no bits with
        // 0x1 and no In is raised.
        EXPECT_EQ(vexo_event_flag_set(flag, 0x1), 0x0u);
        EXPECT_EQ(notified(), "Out");  // the waiter's successful wait
        synctest::detach(&flag->event_loop_link);
        vexo_event_flag_free(flag);
    }));
}

// A misuse to run in its own simulation, paired with the halt message it must end with.
struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

const StopCase kStopCases[] = {
    {"alloc in an interrupt", [] { synctest::in_interrupt([] { vexo_event_flag_alloc(); }); }, "vexo_check failed"},
    {"alloc masked", [] { synctest::masked([] { vexo_event_flag_alloc(); }); }, "vexo_check failed"},
    {"free of null", [] { vexo_event_flag_free(nullptr); }, "vexo_check failed"},
    {"free in an interrupt",
     [] {
         static VexoEventFlag* flag;
         flag = vexo_event_flag_alloc();
         synctest::in_interrupt([] { vexo_event_flag_free(flag); });
     },
     "vexo_check failed"},
    {"free masked",
     [] {
         static VexoEventFlag* flag;
         flag = vexo_event_flag_alloc();
         synctest::masked([] { vexo_event_flag_free(flag); });
     },
     "vexo_check failed"},
    {"free subscribed for In",
     [] {
         VexoEventFlag* flag = vexo_event_flag_alloc();
         // Per the case names, the two flags choose which of the link's slots is filled, so each
         // slot alone blocks a free.
         synctest::attach(&flag->event_loop_link, true, false);
         vexo_event_flag_free(flag);
     },
     "vexo_check failed"},
    {"free subscribed for Out",
     [] {
         VexoEventFlag* flag = vexo_event_flag_alloc();
         synctest::attach(&flag->event_loop_link, false, true);
         vexo_event_flag_free(flag);
     },
     "vexo_check failed"},
    {"set on null", [] { vexo_event_flag_set(nullptr, 0x1); }, "vexo_check failed"},
    {"clear on null", [] { vexo_event_flag_clear(nullptr, 0x1); }, "vexo_check failed"},
    {"wait on null", [] { vexo_event_flag_wait(nullptr, 0x1, VexoFlagWaitAny, 0); }, "vexo_check failed"},
    {"set of bit 24", [] { vexo_event_flag_set(vexo_event_flag_alloc(), 0x1000000); }, "vexo_check failed"},
    {"clear of bit 31", [] { vexo_event_flag_clear(vexo_event_flag_alloc(), 0x80000001u); }, "vexo_check failed"},
    {"wait for bit 24",
     [] { vexo_event_flag_wait(vexo_event_flag_alloc(), 0x1000001, VexoFlagWaitAny, 0); },
     "vexo_check failed"},
    {"set of bit 24 from an interrupt",
     [] {
         static VexoEventFlag* flag;
         flag = vexo_event_flag_alloc();
         synctest::in_interrupt([] { vexo_event_flag_set(flag, 0x1000000); });
     },
     "vexo_check failed"},
    {"wait in an interrupt",
     [] {
         static VexoEventFlag* flag;
         flag = vexo_event_flag_alloc();
         synctest::in_interrupt([] { vexo_event_flag_wait(flag, 0x1, VexoFlagWaitAny, 0); });
     },
     "vexo_check failed"},
    {"wait masked",
     [] {
         static VexoEventFlag* flag;
         flag = vexo_event_flag_alloc();
         synctest::masked([] { vexo_event_flag_wait(flag, 0x1, VexoFlagWaitAny, 0); });
     },
     "vexo_check failed"},
};

// Each case must halt its simulation with its expected message; the scoped trace names the failing
// case.
TEST(EventFlagStops, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
