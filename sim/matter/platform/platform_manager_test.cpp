// The platform manager's share of the stack on a platform of the core runtime: the
// event queue's order, work scheduling, the dispatch of public and internal events, the
// handler list, the stack initialisation, and the stop when a post must not fail.
#include "matter/platform/platform_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "core/kernel.h"
#include "core/log.h"
#include "matter/platform/connectivity_manager.h"
#include "matter_testing/core_platform.h"
#include "matter_testing/printers.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using matter_testing::CorePlatform;

// The shared record of what ran, as comma-separated entries; work items and handlers append to it,
// and the tests compare it whole.
std::string& trace() {
    static auto* text = new std::string();
    return *text;
}

// Commas go only between entries, so two notes read "w1,lambda" with nothing trailing.
void note(const std::string& what) {
    if (!trace().empty()) trace() += ",";
    trace() += what;
}

void work(intptr_t arg) { note("w" + std::to_string(arg)); }

// A value-initialized event that carries only a type.
ChipDeviceEvent event_of(uint16_t type) {
    ChipDeviceEvent event{};
    event.Type = type;
    return event;
}

// Formats the type in lower-case hex into one shared buffer, so each result must be used before
// the next call; the handlers append it at once.
char hex_type[8];
const char* type_text(uint16_t type) {
    snprintf(hex_type, sizeof(hex_type), "%x", type);
    return hex_type;
}

// handler_a records its argument, so its registrations with 1 and 2 show up separately, as in
// "a2:8013".
void handler_a(const ChipDeviceEvent* event, intptr_t arg) { note(std::string("a") + std::to_string(arg) + ":" + type_text(event->Type)); }
void handler_b(const ChipDeviceEvent* event, intptr_t) { note(std::string("b:") + type_text(event->Type)); }
// Removes itself while dispatch is running, which works because the dispatcher reads the next node
// before calling the handler.
void handler_leaving(const ChipDeviceEvent* event, intptr_t) {
    note(std::string("leaving:") + type_text(event->Type));
    PlatformMgr().RemoveEventHandler(handler_leaving);
}

// RunOnStackThread's item queues behind the three posted ones, so by the time it returns all four
// entries are in the trace in posting order.
TEST(PlatformManagerQueue, WorkAndLambdasRunOnTheStackThreadInTheOrderPosted) {
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        platform.StartLoopThread();
        // Posted from the test's thread; the stack's thread runs them in turn.
        ASSERT_EQ(PlatformMgr().ScheduleWork(work, 1), CHIP_NO_ERROR);
        ASSERT_EQ(PlatformMgr().ScheduleLambda([] { note("lambda"); }), CHIP_NO_ERROR);
        ASSERT_EQ(PlatformMgr().ScheduleWork(work, 2), CHIP_NO_ERROR);
        ASSERT_EQ(SystemLayer().IsInitialized(), true);
        matter_testing::RunOnStackThread([] {
            note("sync");
            EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
        });
        EXPECT_EQ(trace(), "w1,lambda,w2,sync");
        // The stack lock is held only inside the function run on the stack's thread, not by the
        // test's thread afterwards.
        EXPECT_FALSE(PlatformMgr().IsChipStackLockedByCurrentThread());
    }));
}

TEST(PlatformManagerQueue, APostFromAnotherThreadIsDispatchedAtOnceWhileTheLoopWaits) {
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        platform.StartLoopThread();
        vexo_delay_ms(500);  // the loop waits without a timer
        static uint32_t posted_at, ran_at;
        posted_at = vexo_get_tick();
        ASSERT_EQ(PlatformMgr().ScheduleLambda([] { ran_at = vexo_get_tick(); }), CHIP_NO_ERROR);
        matter_testing::RunOnStackThread([] {});
        // Equal ticks mean the lambda ran in the same tick it was posted, so the idle loop was
        // woken by the post rather than by a timeout.
        EXPECT_EQ(ran_at, posted_at);
    }));
}

// Handlers are registered as a1, b, a1 (ignored), a2, so dispatch runs a2, b, a1. Events 0x8013
// and 0x800F are public and reach every handler. 0x0005 reaches only the connectivity hook. kNoOp
// stops in the switch, so the connectivity hook records three events.
TEST(PlatformManagerDispatch, PublicEventsReachTheHandlersLatestFirstAndEveryOtherEventOnlyTheConnectivityHook) {
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        platform.StartLoopThread();
        matter_testing::RunOnStackThread([] {
            ASSERT_EQ(PlatformMgr().AddEventHandler(handler_a, 1), CHIP_NO_ERROR);
            ASSERT_EQ(PlatformMgr().AddEventHandler(handler_b), CHIP_NO_ERROR);
            // The same handler and argument again changes nothing; another argument is another handler.
            ASSERT_EQ(PlatformMgr().AddEventHandler(handler_a, 1), CHIP_NO_ERROR);
            ASSERT_EQ(PlatformMgr().AddEventHandler(handler_a, 2), CHIP_NO_ERROR);
        });
        const ChipDeviceEvent events[] = {event_of(DeviceEventType::kDnssdRestartNeeded), event_of(0x0005),
                                          event_of(DeviceEventType::kNoOp),
                                          event_of(DeviceEventType::kCommissioningComplete)};
        for (const ChipDeviceEvent& event : events) ASSERT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        matter_testing::RunOnStackThread([] {});
        EXPECT_EQ(trace(), "a2:8013,b:8013,a1:8013,a2:800f,b:800f,a1:800f");
        EXPECT_EQ(platform.connectivity.events, (std::vector<uint16_t>{0x8013, 0x0005, 0x800F}));

        trace().clear();
        matter_testing::RunOnStackThread([] {
            PlatformMgr().RemoveEventHandler(handler_a, 2);
            // handler_leaving is the newest handler, so it runs first on the first event and
            // removes itself; the second event no longer reaches it.
            ASSERT_EQ(PlatformMgr().AddEventHandler(handler_leaving), CHIP_NO_ERROR);
            const ChipDeviceEvent first = event_of(DeviceEventType::kFailSafeTimerExpired);
            PlatformMgr().DispatchEvent(&first);
            const ChipDeviceEvent second = event_of(DeviceEventType::kSecureSessionEstablished);
            PlatformMgr().DispatchEvent(&second);
        });
        // A handler that removes itself sees its event, the others still see theirs.
        EXPECT_EQ(trace(), "leaving:8010,b:8010,a1:8010,b:8018,a1:8018");
    }));
}

TEST(PlatformManagerInit, TheStackInitialisationRunsOnceInItsOrder) {
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        vexo_hal_random_init();
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        EXPECT_TRUE(SystemLayer().IsInitialized());
        EXPECT_EQ(platform.connectivity.inits, 1);
        // The configuration manager's start stored a unique id of 32 hexadecimal digits.
        char unique_id[33];
        ASSERT_EQ(ConfigurationMgr().GetUniqueId(unique_id, sizeof(unique_id)), CHIP_NO_ERROR);
        EXPECT_EQ(strlen(unique_id), 32u);
        EXPECT_EQ(strspn(unique_id, "0123456789ABCDEF"), 32u);
        const std::string first(unique_id);
        // Once only.
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        EXPECT_EQ(platform.connectivity.inits, 1);
        // Running the configuration manager's Init again keeps the stored id, which is checked
        // against the first read.
        ASSERT_EQ(ConfigurationMgr().Init(), CHIP_NO_ERROR);
        ASSERT_EQ(ConfigurationMgr().GetUniqueId(unique_id, sizeof(unique_id)), CHIP_NO_ERROR);
        EXPECT_EQ(first, unique_id);
    }));
}

TEST(PlatformManagerInit, TheFirstFailingStepEndsTheInitialisation) {
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        vexo_hal_random_init();
        simtest::collect_log();
        // With the system layer already started, the stack's own Init of it fails with
        // CHIP_ERROR_INCORRECT_STATE. The configuration and connectivity steps therefore never
        // run: no connectivity init, no unique id, and the log names the failing step.
        ASSERT_EQ(SystemLayer().Init(), CHIP_NO_ERROR);  // a second Init fails
        EXPECT_EQ(PlatformMgr().InitChipStack(), CHIP_ERROR_INCORRECT_STATE);
        EXPECT_FALSE(PlatformMgr().IsInitialized());
        EXPECT_EQ(platform.connectivity.inits, 0);
        char unique_id[33];
        EXPECT_NE(ConfigurationMgr().GetUniqueId(unique_id, sizeof(unique_id)), CHIP_NO_ERROR);
        EXPECT_NE(simtest::collected_log().find("System layer initialisation failed"), std::string::npos);
    }));
}

// No loop thread is started, so nothing drains the queue. It takes 64 events; the 65th post waits
// one tick for room and then fails with a timeout, which ScheduleWork logs in hex.
TEST(PlatformManagerQueue, AFullQueueRefusesWorkWithTheLogLine) {
    EXPECT_SIM_OK(simtest::run([] {
        CorePlatform& platform = CorePlatform::Install();
        vexo_hal_random_init();
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        simtest::collect_log();
        for (int i = 0; i < 64; ++i) ASSERT_EQ(PlatformMgr().ScheduleWork(work, i), CHIP_NO_ERROR);
        EXPECT_EQ(platform.manager.QueuedEvents(), 64u);
        const uint32_t before = vexo_get_tick();
        const CHIP_ERROR err = PlatformMgr().ScheduleWork(work, 64);
        EXPECT_EQ(err, CHIP_ERROR_OS(static_cast<uint32_t>(VexoStatusErrorTimeout)));
        EXPECT_EQ(vexo_get_tick() - before, 1u);  // one tick of waiting for room
        EXPECT_NE(simtest::collected_log().find("Failed to schedule work: 1fffffe"), std::string::npos)
            << simtest::collected_log();
    }));
}

// The same full queue reached through PostEventOrDie: the 65th post stops the simulated system in
// its abort handler, so the ADD_FAILURE line is never reached.
TEST(PlatformManagerQueue, PostEventOrDieStopsTheSystemWhenTheQueueRefuses) {
    const simtest::Outcome outcome = simtest::run([] {
        CorePlatform::Install();
        vexo_hal_random_init();
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        const ChipDeviceEvent event = event_of(DeviceEventType::kDnssdRestartNeeded);
        for (int i = 0; i < 64; ++i) PlatformMgr().PostEventOrDie(&event);
        PlatformMgr().PostEventOrDie(&event);
        ADD_FAILURE() << "the 65th post returned";
    });
    EXPECT_SIM_HALTED(outcome, "AbortHandler");
}

}  // namespace
