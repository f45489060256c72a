// Semaphores: counts and space, waits, interrupts, the event-loop contract, the link
// notifications and the stops.
#include <string>

#include "core/kernel.h"
#include "core/semaphore.h"
#include "core_cm4.h"
#include "sync_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;
using synctest::notified;

// One configuration for the count test; initial_count never exceeds max_count, or alloc would
// stop.
struct CountCase {
    uint32_t max_count;
    uint32_t initial_count;
};

// Covers a one-slot semaphore empty and full, a counting one empty and full, and a counting one
// part full. For {5, 2}: count 2 and space 3, three gives fill it and a fourth is refused, five
// takes empty it and a sixth is refused.
const CountCase kCountCases[] = {{1, 0}, {1, 1}, {3, 0}, {3, 3}, {5, 2}};

TEST(SemaphoreCounts, CountAndSpaceFollowTakesAndGives) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const CountCase& c : kCountCases) {
            // Labels failures as "max/initial", so "5/2" names the part-full case.
            SCOPED_TRACE(std::to_string(c.max_count) + "/" + std::to_string(c.initial_count));
            VexoSemaphore* semaphore = vexo_semaphore_alloc(c.max_count, c.initial_count);
            EXPECT_EQ(vexo_semaphore_get_count(semaphore), c.initial_count);
            EXPECT_EQ(vexo_semaphore_get_space(semaphore), c.max_count - c.initial_count);
            // Fill it up, then one more give is refused.
            for (uint32_t i = c.initial_count; i < c.max_count; ++i) {
                EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
            }
            // A give to a full semaphore is refused with ErrorResource and leaves the count at
            // max_count.
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusErrorResource);
            EXPECT_EQ(vexo_semaphore_get_count(semaphore), c.max_count);
            EXPECT_EQ(vexo_semaphore_get_space(semaphore), 0u);
            // Empty it, then one more take is refused.
            for (uint32_t i = 0; i < c.max_count; ++i) EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusOk);
            // With timeout 0 an empty semaphore gives ErrorResource, not ErrorTimeout.
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusErrorResource);
            EXPECT_EQ(vexo_semaphore_get_count(semaphore), 0u);
            EXPECT_EQ(vexo_semaphore_get_space(semaphore), c.max_count);
            vexo_semaphore_free(semaphore);
        }
    }));
}

TEST(SemaphoreWaits, AWaitEndsWithAGiveOrAfterItsTicks) {
    EXPECT_SIM_OK(simtest::run([] {
        // Static so the captureless lambda handed to spawn can reach it.
        static VexoSemaphore* semaphore;
        semaphore = vexo_semaphore_alloc(1, 0);
        uint32_t start = vexo_get_tick();
        // Nothing gives, so the wait ends in ErrorTimeout after exactly its 5 ticks.
        EXPECT_EQ(vexo_semaphore_acquire(semaphore, 5), VexoStatusErrorTimeout);
        EXPECT_EQ(vexo_get_tick() - start, 5u);

        // The giver sleeps 3 ticks and then gives, so the forever wait below ends 3 ticks after it
        // began.
        spawn("giver", 10, [] {
            vexo_delay_tick(3);
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
        });
        start = vexo_get_tick();
        EXPECT_EQ(vexo_semaphore_acquire(semaphore, VexoWaitForever), VexoStatusOk);
        EXPECT_EQ(vexo_get_tick() - start, 3u);
        vexo_semaphore_free(semaphore);
    }));
}

// The already-given release is an ordinary result: the system goes on.
TEST(SemaphoreWaits, ReleasingAGivenOneSlotSemaphoreIsAResultNotAStop) {
    EXPECT_SIM_OK(simtest::run([] {
        // Starts full, so both gives are refused, the count stays 1, and one take still succeeds.
        VexoSemaphore* semaphore = vexo_semaphore_alloc(1, 1);
        EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusErrorResource);
        EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusErrorResource);
        EXPECT_EQ(vexo_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusOk);
        vexo_semaphore_free(semaphore);
    }));
}

TEST(SemaphoreInterrupts, AGiveFromAnInterruptWakesTheWaiterAtItsEnd) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoSemaphore* semaphore;
        // A counting semaphore, so the handler's give goes through the counting path rather than
        // the one-slot one.
        semaphore = vexo_semaphore_alloc(3, 0);
        spawn("waiter", 20, [] {
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, VexoWaitForever), VexoStatusOk);
            trace("woken");
        });
        // The handler's give wakes the waiter, but the trace shows the waiter runs only after the
        // handler's last line and before this thread goes on.
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
            trace("isr:end");
        });
        trace("thread");
        EXPECT_EQ(trace_joined(), "isr:end,woken,thread");
        vexo_semaphore_free(semaphore);
    }));
}

TEST(SemaphoreInterrupts, AnInterruptTakesOnlyWithoutWaiting) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoSemaphore* semaphore;
        // Trace of the handler body: count 0, so the first take fails. The give brings the count
        // to 1. Both waiting takes are refused with ErrorParameter and take nothing. The second
        // give fills it to 2, a third is refused, and the last take leaves 1, which the thread
        // then sees.
        semaphore = vexo_semaphore_alloc(2, 0);
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusErrorResource);
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 10), VexoStatusErrorParameter);
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, VexoWaitForever), VexoStatusErrorParameter);
            EXPECT_EQ(vexo_semaphore_get_count(semaphore), 1u);  // the refused takes took nothing
            EXPECT_EQ(vexo_semaphore_get_space(semaphore), 1u);
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusErrorResource);
            EXPECT_EQ(vexo_semaphore_get_space(semaphore), 0u);
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusOk);
        });
        EXPECT_EQ(vexo_semaphore_get_count(semaphore), 1u);
        vexo_semaphore_free(semaphore);
    }));
}

TEST(SemaphoreInterrupts, AMaskedOrSuspendedThreadTakesGivesAndCounts) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoSemaphore* semaphore;
        // Each context starts at count 1 and ends at 1: the give makes 2 with space 4 - 2 = 2, and
        // the take returns to 1 with space 3. The second pass through the loop therefore expects
        // the same numbers.
        semaphore = vexo_semaphore_alloc(4, 1);
        for (auto context : {synctest::masked, synctest::suspended}) {
            context([] {
                EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
                EXPECT_EQ(vexo_semaphore_get_count(semaphore), 2u);
                EXPECT_EQ(vexo_semaphore_get_space(semaphore), 2u);
                EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusOk);
                EXPECT_EQ(vexo_semaphore_get_space(semaphore), 3u);
            });
        }
        vexo_semaphore_free(semaphore);
    }));
}

TEST(SemaphoreContract, TheLinkAndTheLevels) {
    EXPECT_SIM_OK(simtest::run([] {
        // The contract must point at these exact functions, since an event loop calls only through
        // it.
        const VexoEventLoopContract& contract = vexo_semaphore_event_loop_contract;
        EXPECT_EQ(contract.get_link, &vexo_semaphore_event_loop_get_link);
        EXPECT_EQ(contract.get_level, &vexo_semaphore_event_loop_get_level);
        // Max 2, initial 0. Empty: In false, Out true. After one give both are true. After the
        // second, full: In true, Out false.
        VexoSemaphore* semaphore = vexo_semaphore_alloc(2, 0);
        EXPECT_EQ(contract.get_link(semaphore), &semaphore->event_loop_link);

        EXPECT_FALSE(contract.get_level(semaphore, VexoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(semaphore, VexoEventLoopEventOut));
        (void)vexo_semaphore_release(semaphore);
        EXPECT_TRUE(contract.get_level(semaphore, VexoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(semaphore, VexoEventLoopEventOut));
        (void)vexo_semaphore_release(semaphore);
        EXPECT_TRUE(contract.get_level(semaphore, VexoEventLoopEventIn));
        EXPECT_FALSE(contract.get_level(semaphore, VexoEventLoopEventOut));
        vexo_semaphore_free(semaphore);
    }));
}

TEST(SemaphoreLink, ReleaseNotifiesInAndAcquireOutFromEveryContext) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoSemaphore* semaphore;
        semaphore = vexo_semaphore_alloc(2, 0);
        // Puts the probe in both slots, so every notify of either direction is recorded.
        synctest::attach(&semaphore->event_loop_link);
        EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
        EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusOk);
        // A give notifies In and a take notifies Out. notified() also forgets what it returns, so
        // each later check sees only its own context's pair.
        EXPECT_EQ(notified(), "In,Out");
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusOk);
        });
        EXPECT_EQ(notified(), "In,Out");
        synctest::masked([] {
            EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusOk);
        });
        EXPECT_EQ(notified(), "In,Out");
        synctest::detach(&semaphore->event_loop_link);
        vexo_semaphore_free(semaphore);
    }));
}

TEST(SemaphoreLink, FailedOperationsDoNotNotify) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoSemaphore* semaphore;
        // One-slot and empty, so every take below fails.
        semaphore = vexo_semaphore_alloc(1, 0);
        synctest::attach(&semaphore->event_loop_link);
        EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusErrorResource);
        // The 2-tick wait runs out and gives ErrorTimeout, yet sends no Out notification.
        EXPECT_EQ(vexo_semaphore_acquire(semaphore, 2), VexoStatusErrorTimeout);
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 0), VexoStatusErrorResource);
            // A waiting take in an interrupt is refused outright, so it never reaches a notify
            // either.
            EXPECT_EQ(vexo_semaphore_acquire(semaphore, 1), VexoStatusErrorParameter);
        });
        EXPECT_EQ(notified(), "");
        EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
        // Only the successful give is recorded; it leaves the semaphore full, so both gives after
        // it are refused and record nothing.
        EXPECT_EQ(notified(), "In");
        EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusErrorResource);
        synctest::in_interrupt([] { EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusErrorResource); });
        EXPECT_EQ(notified(), "");
        synctest::detach(&semaphore->event_loop_link);
        vexo_semaphore_free(semaphore);
    }));
}

// One misuse: its trace name, a body run in a fresh simulation, and the text the halt must report.
struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A valid (2, 1) semaphore for the cases where the misuse needs an existing one.
VexoSemaphore* a_semaphore() { return vexo_semaphore_alloc(2, 1); }

const StopCase kStopCases[] = {
    {"maximum 0", [] { vexo_semaphore_alloc(0, 0); }, "vexo_check failed"},
    {"maximum below the initial count", [] { vexo_semaphore_alloc(2, 3); }, "vexo_check failed"},
    {"one slot initially 2", [] { vexo_semaphore_alloc(1, 2); }, "vexo_check failed"},
    {"alloc in an interrupt", [] { synctest::in_interrupt([] { a_semaphore(); }); }, "vexo_check failed"},
    {"alloc masked", [] { synctest::masked([] { a_semaphore(); }); }, "vexo_check failed"},
    {"free of null", [] { vexo_semaphore_free(nullptr); }, "vexo_check failed"},
    {"free in an interrupt",
     [] {
         // Static so the captureless lambda run in the interrupt can reach it.
         static VexoSemaphore* semaphore;
         semaphore = a_semaphore();
         synctest::in_interrupt([] { vexo_semaphore_free(semaphore); });
     },
     "vexo_check failed"},
    {"free masked",
     [] {
         static VexoSemaphore* semaphore;
         semaphore = a_semaphore();
         synctest::masked([] { vexo_semaphore_free(semaphore); });
     },
     "vexo_check failed"},
    {"free subscribed for In",
     [] {
         VexoSemaphore* semaphore = a_semaphore();
         // Subscribes only the In slot, so free's check on item_in alone must stop it; the Out
         // case below checks item_out the same way.
         synctest::attach(&semaphore->event_loop_link, true, false);
         vexo_semaphore_free(semaphore);
     },
     "vexo_check failed"},
    {"free subscribed for Out",
     [] {
         VexoSemaphore* semaphore = a_semaphore();
         synctest::attach(&semaphore->event_loop_link, false, true);
         vexo_semaphore_free(semaphore);
     },
     "vexo_check failed"},
    {"acquire of null", [] { (void)vexo_semaphore_acquire(nullptr, 0); }, "vexo_check failed"},
    {"release of null", [] { (void)vexo_semaphore_release(nullptr); }, "vexo_check failed"},
    {"release of null in an interrupt", [] { synctest::in_interrupt([] { (void)vexo_semaphore_release(nullptr); }); },
     "vexo_check failed"},
    {"count of null", [] { vexo_semaphore_get_count(nullptr); }, "vexo_check failed"},
    {"space of null", [] { vexo_semaphore_get_space(nullptr); }, "vexo_check failed"},
    {"link of null", [] { vexo_semaphore_event_loop_get_link(nullptr); }, "vexo_assert failed"},
    {"level of no direction", [] { vexo_semaphore_event_loop_get_level(a_semaphore(), 0); }, "Fatal Error"},
    {"level of both directions",
     [] { vexo_semaphore_event_loop_get_level(a_semaphore(), VexoEventLoopEventMask); }, "Fatal Error"},
    {"level with a flag",
     [] { vexo_semaphore_event_loop_get_level(a_semaphore(), VexoEventLoopEventIn | VexoEventLoopEventFlagEdge); },
     "Fatal Error"},
};

// Each case runs in its own simulation run, because a halt ends that run.
TEST(SemaphoreStops, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
