// The stack's test platform keeps time across the 32-bit tick's wrap (49.7 days after
// boot): its monotonic clock goes on counting, a timer armed before the wrap fires on
// time after it, an exchange's retransmissions and a subscription's reports go on.
#include "matter_testing/core_platform.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/kernel.h"
#include "matter/app/data_model.h"
#include "matter/system/layer.h"
#include "matter/system/clock.h"
#include "matter_testing/im_world.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using matter_testing::ImClient;
using matter_testing::ImWorld;

// The run starts 1.5 s before the tick counter wraps.
simtest::Options before_the_wrap() {
    simtest::Options options;
    options.initial_tick_count = 0xFFFFFFFFu - 1500u;
    return options;
}

uint64_t monotonic_ms() { return System::Clock::SystemClock().GetMonotonicMilliseconds64().count(); }

app::AttributePathIB on_off() { return app::AttributePathIB::Concrete(app::ConcreteAttributePath(1, 0x0006, 0x0000)); }

TEST(StackClockAcrossTheTickWrap, TheClockAndATimerGoOnPastTheWrap) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            ImWorld world;
            uint64_t armed_at = 0;
            uint64_t fired_at = 0;
            world.OnStack([&] {
                armed_at = monotonic_ms();
                ASSERT_EQ(DeviceLayer::SystemLayer().StartTimer(
                              System::Clock::Milliseconds32(3000),
                              [](System::Layer*, void* at) { *static_cast<uint64_t*>(at) = monotonic_ms(); }, &fired_at),
                          CHIP_NO_ERROR);
            });
            EXPECT_GE(armed_at, uint64_t{0xFFFFFFFFu} - 1500u);
            vexo_delay_ms(3500);
            // The tick has wrapped; the clock has not.
            EXPECT_LT(vexo_get_tick(), 3000u);
            EXPECT_GE(monotonic_ms(), armed_at + 3500);
            EXPECT_GE(fired_at, armed_at + 3000);
            EXPECT_LE(fired_at, armed_at + 3010);
        },
        before_the_wrap()));
}

TEST(StackClockAcrossTheTickWrap, RetransmissionsAndSubscriptionReportsGoOnPastTheWrap) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            ImWorld world;
            // A subscription with a keep-alive every second, across the wrap.
            const ImClient::Result subscribed =
                world.Run([&](ImClient& c) { return c.Subscribe({on_off()}, 0, 1); });
            ASSERT_TRUE(subscribed.has_subscribe_response);
            world.Wait(4000);
            size_t keep_alives = 0;
            world.OnStack([&] {
                keep_alives = world.client->GetReports().size();
                world.client->ClearReports();
            });
            EXPECT_GE(keep_alives, 3u);

            // A read whose answer is lost at first: the device retransmits it after the
            // wrap until it is acknowledged.
            uint32_t before = 0;
            world.OnStack([&] { before = world.pair->Device().GetCounters().retransmissions; });
            world.pair->DropFromDevice(true);
            world.OnStack([&] {
                ASSERT_EQ(world.client->Read({on_off()}), CHIP_NO_ERROR);
                world.pair->Pump();
            });
            world.Wait(1500);
            world.pair->DropFromDevice(false);
            world.Carry(10000);
            world.OnStack([&] {
                EXPECT_GT(world.pair->Device().GetCounters().retransmissions, before);
                const ImClient::Result read = world.client->GetResult();
                EXPECT_TRUE(read.done);
                EXPECT_EQ(read.error, CHIP_NO_ERROR);
            });
            // The subscription still reports.
            world.Wait(2100);
            world.OnStack([&] { EXPECT_GE(world.client->GetReports().size(), 1u); });
            EXPECT_GT(vexo_get_tick(), 5000u);
            EXPECT_LT(vexo_get_tick(), 0x80000000u);
        },
        before_the_wrap()));
}

}  // namespace
