// The platform runtime in simulated time: system-layer timers and scheduled work, the
// event queue and loop, the hours timer, the stack lock and the clock.
#include <vector>

#include "platform_test_support.h"

namespace {

using namespace platform_test;
using System::Clock::Milliseconds32;

// What the timer callbacks saw: (tag, tick) in order.
struct Fired {
    uintptr_t tag;
    uint32_t tick;
};
// The callbacks' record, a function-local static shared by every test in this program.
std::vector<Fired>& fired() {
    static std::vector<Fired> list;
    return list;
}
// The state pointer is logged as the tag, together with the tick at which the callback ran.
void record(System::Layer*, void* state) { fired().push_back({reinterpret_cast<uintptr_t>(state), vexo_get_tick()}); }
// Callbacks are told apart only by this pointer value.
void* tag(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Starting the same callback and state again replaces the 100 ms deadline with 200 ms. So exactly
// one firing is expected, between 200 and 202 ticks after the start.
TEST(PlatformTimers, RestartingATimerKeepsOnlyTheLaterDeadline) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        uint32_t start = 0;
        on_stack([&] {
            start = vexo_get_tick();
            EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(100), record, tag(1)), CHIP_NO_ERROR);
            EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(200), record, tag(1)), CHIP_NO_ERROR);
        });
        vexo_delay_ms(500);
        ASSERT_EQ(fired().size(), 1u);
        EXPECT_GE(fired()[0].tick - start, 200u);
        EXPECT_LE(fired()[0].tick - start, 202u);
    }));
}

// Five timers fall due at 50 ms and run in start order: 1, 2, 3, then the lambda, which cancels
// tag 4 before its turn in the same pass. That gives {1, 2, 3, 9}.
TEST(PlatformTimers, EqualDeadlinesRunInTheOrderStartedAndACancelledDueTimerDoesNotRun) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            for (uintptr_t n = 1; n <= 3; ++n) {
                EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(50), record, tag(n)), CHIP_NO_ERROR);
            }
            // Due at the same time as the one that cancels it, but started after it.
            EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(50),
                                               [](System::Layer* layer, void*) {
                                                   fired().push_back({9, vexo_get_tick()});
                                                   layer->CancelTimer(record, tag(4));
                                               },
                                               nullptr),
                      CHIP_NO_ERROR);
            EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(50), record, tag(4)), CHIP_NO_ERROR);
        });
        vexo_delay_ms(200);
        std::vector<uintptr_t> order;
        for (const Fired& f : fired()) order.push_back(f.tag);
        EXPECT_EQ(order, (std::vector<uintptr_t>{1, 2, 3, 9}));
    }));
}

// ExtendTimerTo only lengthens. Asking for 100 ms on a 300 ms timer leaves 300, zero is refused,
// and on an inactive pair (tag 2) it starts a new 400 ms timer. So tag 1 fires at 300 and tag 2 at
// 400.
TEST(PlatformTimers, ExtendTimerToOnlyLengthensAndRefusesZero) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        uint32_t start = 0;
        on_stack([&] {
            start = vexo_get_tick();
            EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(300), record, tag(1)), CHIP_NO_ERROR);
            EXPECT_EQ(SystemLayer().ExtendTimerTo(Milliseconds32(100), record, tag(1)), CHIP_NO_ERROR);
            EXPECT_EQ(SystemLayer().ExtendTimerTo(Milliseconds32(0), record, tag(1)), CHIP_ERROR_INVALID_ARGUMENT);
            EXPECT_TRUE(SystemLayer().IsTimerActive(record, tag(1)));
            EXPECT_EQ(SystemLayer().GetRemainingTime(record, tag(1)), Milliseconds32(300));
            EXPECT_EQ(SystemLayer().GetRemainingTime(record, tag(2)), Milliseconds32(0));
            EXPECT_FALSE(SystemLayer().IsTimerActive(record, tag(2)));
            EXPECT_EQ(SystemLayer().ExtendTimerTo(Milliseconds32(400), record, tag(2)), CHIP_NO_ERROR);
        });
        vexo_delay_ms(1000);
        ASSERT_EQ(fired().size(), 2u);
        EXPECT_EQ(fired()[0].tag, 1u);
        EXPECT_EQ(fired()[0].tick - start, 300u);
        EXPECT_EQ(fired()[1].tag, 2u);
        EXPECT_EQ(fired()[1].tick - start, 400u);
    }));
}

// The hours timer holds one of the 32 nodes, so 31 more timers fill the pool. Then both a timer
// and work fail with NO_MEMORY until one timer is cancelled, and the freed node goes to the work
// item.
TEST(PlatformTimers, TimersAndWorkShareThirtyTwoNodes) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            // The hours timer holds one node already.
            const size_t in_use = System::LayerImplVexo::sInstance.NodesInUse();
            EXPECT_EQ(in_use, 1u);
            // 31 iterations: deadlines 1000 to 1030 ms, tags 100 to 130.
            for (uintptr_t n = 0; n < 32 - in_use; ++n) {
                EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(1000 + n), record, tag(100 + n)), CHIP_NO_ERROR);
            }
            EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(10), record, tag(1)), CHIP_ERROR_NO_MEMORY);
            EXPECT_EQ(SystemLayer().ScheduleWork(record, tag(2)), CHIP_ERROR_NO_MEMORY);
            SystemLayer().CancelTimer(record, tag(100));
            EXPECT_EQ(SystemLayer().ScheduleWork(record, tag(3)), CHIP_NO_ERROR);
            // The work item still holds the node freed by the cancel.
            EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(10), record, tag(4)), CHIP_ERROR_NO_MEMORY);
        });
        vexo_delay_ms(5);
        ASSERT_EQ(fired().size(), 1u);
        EXPECT_EQ(fired()[0].tag, 3u);
        // The work has run and released its node, so a timer fits again.
        on_stack([] { EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(10), record, tag(4)), CHIP_NO_ERROR); });
    }));
}

// A layer built here is not initialised: every call is refused until Init, a second Init is
// refused, and Shutdown returns it to the uninitialised state.
TEST(PlatformTimers, BeforeTheLayerIsInitialisedTimersAndWorkAreRefused) {
    EXPECT_SIM_OK(run_device([] {
        System::LayerImplVexo layer;
        EXPECT_EQ(layer.StartTimer(Milliseconds32(10), record, nullptr), CHIP_ERROR_INCORRECT_STATE);
        EXPECT_EQ(layer.ScheduleWork(record, nullptr), CHIP_ERROR_INCORRECT_STATE);
        EXPECT_EQ(layer.HandlePlatformTimer(), CHIP_ERROR_INCORRECT_STATE);
        EXPECT_EQ(layer.Init(), CHIP_NO_ERROR);
        EXPECT_EQ(layer.Init(), CHIP_ERROR_INCORRECT_STATE);
        layer.Shutdown();
        EXPECT_FALSE(layer.IsInitialized());
    }));
}

// The test thread starts a timer without holding the stack lock, so the simulation is expected to
// halt rather than finish.
TEST(PlatformTimers, ATimerCallWithoutTheStackLockStopsTheSystem) {
    const simtest::Outcome outcome = run_device([] {
        boot();
        (void)SystemLayer().StartTimer(Milliseconds32(10), record, nullptr);
    });
    EXPECT_TRUE(outcome.exited && outcome.status == simtest::kExitHalted) << outcome.err;
}

// ---- The event queue and loop.

std::vector<uint32_t>& dispatched_at() {
    static std::vector<uint32_t> ticks;
    return ticks;
}

// Only kServerReady is recorded, with the tick at which it was dispatched.
void on_public_event(const ChipDeviceEvent* event, intptr_t) {
    if (event->Type == DeviceEventType::kServerReady) dispatched_at().push_back(vexo_get_tick());
}

// The loop sleeps with no deadline near. A post wakes it, so the event is dispatched in the same
// tick it was posted, and its log line appears once.
TEST(PlatformEventLoop, AnEventPostedWhileTheLoopSleepsIsDispatchedAtOnce) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] { EXPECT_EQ(PlatformMgr().AddEventHandler(on_public_event), CHIP_NO_ERROR); });
        vexo_delay_ms(1000);
        const uint32_t posted = vexo_get_tick();
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kServerReady;
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        vexo_delay_ms(1);
        ASSERT_EQ(dispatched_at().size(), 1u);
        EXPECT_EQ(dispatched_at()[0], posted);
        EXPECT_EQ(log_count("Platform event of type 32790"), 1u);
    }));
}

// The test thread starts the timer while the loop is blocked on its queue with the old wait.
// _StartChipTimer, called from a thread other than the loop's, posts kNoOp; that wakes the loop to
// recompute its wait, so the timer fires exactly 30 ticks later.
TEST(PlatformEventLoop, ATimerStartedFromAnotherThreadWakesTheLoop) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        vexo_delay_ms(10);
        const uint32_t start = vexo_get_tick();
        // The lock of another thread: the loop is asleep on its queue meanwhile.
        PlatformMgr().LockChipStack();
        EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(30), record, tag(7)), CHIP_NO_ERROR);
        PlatformMgr().UnlockChipStack();
        vexo_delay_ms(100);
        ASSERT_EQ(fired().size(), 1u);
        EXPECT_EQ(fired()[0].tick - start, 30u);
    }));
}

// A lambda blocks the loop on a semaphore, so 64 posts fill the queue. The 65th waits one tick and
// fails with the logged line, and ScheduleWork fails the same way. Once the semaphore is released,
// the loop drains all 64.
TEST(PlatformEventLoop, AFullQueueRefusesThePostAfterOneTickWithTheErrorLine) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        // The loop busy on one work item: nothing is taken from the queue.
        static VexoSemaphore* release_loop = vexo_semaphore_alloc(1, 0);
        EXPECT_EQ(PlatformMgr().ScheduleLambda([] {
            vexo_check(vexo_semaphore_acquire(release_loop, VexoWaitForever) == VexoStatusOk);
        }), CHIP_NO_ERROR);
        vexo_delay_ms(1);
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR) << i;
        const uint32_t before = vexo_get_tick();
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_ERROR_OS(0xFFFFFE));
        // Shows that the put waited exactly one tick for room.
        EXPECT_EQ(vexo_get_tick() - before, 1u);
        EXPECT_EQ(log_count("Failed to post event to CHIP Platform event queue"), 1u);
        EXPECT_EQ(PlatformMgr().ScheduleWork([](intptr_t) {}), CHIP_ERROR_OS(0xFFFFFE));
        EXPECT_EQ(log_count("Failed to schedule work: 1fffffe"), 1u);
        vexo_check(vexo_semaphore_release(release_loop) == VexoStatusOk);
        vexo_delay_ms(1);
        EXPECT_EQ(PlatformMgrImpl().QueuedEvents(), 0u);
    }));
}

// The flag is already true, so this call from the test thread logs and returns at once instead of
// blocking.
TEST(PlatformEventLoop, ASecondRunOfTheLoopIsRefused) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        PlatformMgr().RunEventLoop();
        EXPECT_EQ(log_count("Error trying to run the event loop while it is already running"), 1u);
        // The running loop still serves.
        bool ran = false;
        // on_stack returning with ran set shows that the first loop still dispatches work.
        on_stack([&] { ran = true; });
        EXPECT_TRUE(ran);
    }));
}

// Without boot there is no queue and no loop thread.
TEST(PlatformEventLoop, PostingBeforeTheQueueExistsIsAnInternalError) {
    EXPECT_SIM_OK(run_device([] {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_ERROR_INTERNAL);
        // With no loop thread yet every thread counts as holding the lock.
        EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
    }));
}

// At first the test thread holds nothing, while the loop thread holds the lock as it runs the
// work. After LockChipStack the test thread holds it, and TryLockChipStack succeeds once it is
// free.
TEST(PlatformStackLock, OnlyTheHolderOwnsTheLock) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        EXPECT_FALSE(PlatformMgr().IsChipStackLockedByCurrentThread());
        bool on_loop = false;
        on_stack([&] { on_loop = PlatformMgr().IsChipStackLockedByCurrentThread(); });
        EXPECT_TRUE(on_loop);
        PlatformMgr().LockChipStack();
        EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
        PlatformMgr().UnlockChipStack();
        EXPECT_TRUE(PlatformMgr().TryLockChipStack());
        PlatformMgr().UnlockChipStack();
    }));
}

// ---- Operational hours.

TEST(PlatformHours, EveryFullHourSinceStartAddsOneHour) {
    // The count is set to 5 right after boot. At 3599 s it is unchanged, at 3601 s the first
    // hourly firing has made it 6, and one hour later it is 7. The 8,000,000 ms limit covers the
    // 7,201,000 ms of delays.
    EXPECT_SIM_OK(run_device(
        [] {
            boot();
            on_stack([] { EXPECT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, uint32_t{5}), CHIP_NO_ERROR); });
            vexo_delay_ms(3'599'000);
            EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_TotalOperationalHours), 5u);
            vexo_delay_ms(2'000);
            EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_TotalOperationalHours), 6u);
            vexo_delay_ms(3'600'000);
            EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_TotalOperationalHours), 7u);
        },
        simtest::Options{.sim_time_limit_ms = 8'000'000}));
}

// A two-byte value under the 32-bit key fails the size check in read_number, so the first firing
// logs the read error and stores nothing. After the key is cleared, the next firing is expected to
// store 1.
TEST(PlatformHours, AnUnreadableCountIsLoggedAndTheTimerGoesOn) {
    EXPECT_SIM_OK(run_device(
        [] {
            boot();
            on_stack([] {
                EXPECT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, uint16_t{5}), CHIP_NO_ERROR);
            });
            vexo_delay_ms(3'601'000);
            EXPECT_EQ(log_count("Failed to get total operational hours of the Node"), 1u);
            on_stack([] { EXPECT_EQ(SilabsConfig::ClearConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours), CHIP_NO_ERROR); });
            vexo_delay_ms(3'600'000);
            EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_TotalOperationalHours), 1u);
        },
        simtest::Options{.sim_time_limit_ms = 8'000'000}));
}

// ---- The clock.

TEST(PlatformClock, RealTimeStartsAt2000AndAnEarlierSettingUnsetsIt) {
    // 1234 ms pass before boot, and real time then counts from 2000-01-01 at the stack's start. So
    // after 500 ms it lies between that epoch plus 500 ms and that epoch plus the time since
    // started_ms.
    EXPECT_SIM_OK(run_device([] {
        vexo_delay_ms(1234);
        const uint64_t started_ms = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
        boot();
        vexo_delay_ms(500);
        System::Clock::Milliseconds64 now;
        ASSERT_EQ(System::Clock::SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
        const uint64_t uptime_ms = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
        EXPECT_GE(started_ms, 1234u);
        // 2000-01-01 from the stack's start on.
        EXPECT_GE(now.count(), 946684800000u + 500u);
        EXPECT_LE(now.count(), 946684800000u + (uptime_ms - started_ms));
        System::Clock::Microseconds64 us;
        EXPECT_EQ(System::Clock::SystemClock().GetClock_RealTime(us), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        // A setting of 1000 µs, before 2000, leaves real time unset.
        EXPECT_EQ(System::Clock::SystemClock().SetClock_RealTime(System::Clock::Microseconds64(1000)), CHIP_NO_ERROR);
        EXPECT_EQ(System::Clock::SystemClock().GetClock_RealTimeMS(now), CHIP_ERROR_REAL_TIME_NOT_SYNCED);
        EXPECT_EQ(System::Clock::GetClock_Monotonic().count(),
                  System::Clock::SystemClock().GetMonotonicMicroseconds64().count());
    }));
}

// The tick counter starts 256 ticks before its 32-bit wrap, and the 0x200 ms timer crosses that
// wrap. The test expects the 64-bit monotonic time to pass 0xFFFFFFFF and the timer to fire 0x200
// ticks after the start, by unsigned difference.
TEST(PlatformClock, MonotonicTimeAndTimersCrossTheTickCounterWrap) {
    simtest::Options options;
    options.initial_tick_count = 0xFFFFFF00u;
    EXPECT_SIM_OK(run_device(
        [] {
            boot();
            const uint64_t before = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
            uint32_t start = 0;
            on_stack([&] {
                start = vexo_get_tick();
                EXPECT_EQ(SystemLayer().StartTimer(Milliseconds32(0x200), record, tag(1)), CHIP_NO_ERROR);
            });
            vexo_delay_ms(0x400);
            const uint64_t after = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
            EXPECT_GT(after, uint64_t{0xFFFFFFFFu});
            EXPECT_GE(after - before, 0x400u);
            ASSERT_EQ(fired().size(), 1u);
            EXPECT_EQ(static_cast<uint32_t>(fired()[0].tick - start), 0x200u);
        },
        options));
}

TEST(PlatformLog, MatterLinesGoToTheCoreLogUnderTheirLevel) {
    EXPECT_SIM_OK(run_device([] {
        ChipLogError(DeviceLayer, "an error %d", 1);
        ChipLogProgress(DeviceLayer, "some progress");
        ChipLogDetail(DeviceLayer, "a detail");
        EXPECT_EQ(log_count("[E][Matter] \x08[DL] an error 1"), 1u);
        EXPECT_EQ(log_count("[I][Matter] \x08[DL] some progress"), 1u);
        EXPECT_EQ(log_count("[D][Matter] \x08[DL] a detail"), 1u) << simtest::collected_log();
    }));
}

}  // namespace
