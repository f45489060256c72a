// The Wi-Fi event callbacks: the owner's registered, a test shell's in place of one group's
// and the owner's again at the give-back, also when the owner registered while the shell
// held the group; the other groups stay the owner's all along.
#include "wifi_callbacks/wifi_callbacks.h"

#include <gtest/gtest.h>

#include "sdk/wifi_events.h"
#include "test/sim_test.h"

namespace {

using sim::sdk::WifiCallback;
using sim::sdk::wifi_registered_callback;

sl_status_t owner_callback(sl_wifi_event_t, void*, uint32_t, void*) { return SL_STATUS_OK; }
sl_status_t new_owner_callback(sl_wifi_event_t, void*, uint32_t, void*) { return SL_STATUS_OK; }
sl_status_t shell_callback(sl_wifi_event_t, void*, uint32_t, void*) { return SL_STATUS_OK; }
int owner;
int shell;

const WifiCallback kOwner{owner_callback, &owner};
const WifiCallback kNewOwner{new_owner_callback, &owner};
const WifiCallback kShell{shell_callback, &shell};
const WifiCallback kNone{};

constexpr sl_wifi_event_group_t kScan = SL_WIFI_SCAN_RESULT_EVENTS;
constexpr sl_wifi_event_group_t kStats = SL_WIFI_STATS_RESPONSE_EVENTS;

TEST(WifiCallbacks, AShellTakesOneGroupAndGivesTheOwnersCallbackBack) {
    EXPECT_SIM_OK(simtest::run([] {
        ASSERT_EQ(wifi_callbacks_register(kScan, owner_callback, &owner), SL_STATUS_OK);
        ASSERT_EQ(wifi_callbacks_register(kStats, owner_callback, &owner), SL_STATUS_OK);
        EXPECT_EQ(wifi_registered_callback(kScan), kOwner);
        ASSERT_EQ(wifi_callbacks_take_over(kStats, shell_callback, &shell), SL_STATUS_OK);
        EXPECT_EQ(wifi_registered_callback(kStats), kShell);
        EXPECT_EQ(wifi_registered_callback(kScan), kOwner);
        ASSERT_EQ(wifi_callbacks_give_back(kStats), SL_STATUS_OK);
        EXPECT_EQ(wifi_registered_callback(kStats), kOwner);
        EXPECT_EQ(wifi_registered_callback(kScan), kOwner);
    }));
}

TEST(WifiCallbacks, AnOwnerThatRegistersWhileAShellHoldsTheGroupWaitsForTheGiveBack) {
    EXPECT_SIM_OK(simtest::run([] {
        ASSERT_EQ(wifi_callbacks_take_over(kScan, shell_callback, &shell), SL_STATUS_OK);
        ASSERT_EQ(wifi_callbacks_register(kScan, new_owner_callback, &owner), SL_STATUS_OK);
        EXPECT_EQ(wifi_registered_callback(kScan), kShell);
        ASSERT_EQ(wifi_callbacks_give_back(kScan), SL_STATUS_OK);
        EXPECT_EQ(wifi_registered_callback(kScan), kNewOwner);
        // Registered anew while nobody holds the group: at once.
        ASSERT_EQ(wifi_callbacks_register(kScan, owner_callback, &owner), SL_STATUS_OK);
        EXPECT_EQ(wifi_registered_callback(kScan), kOwner);
    }));
}

// Whatever was registered for the group before the shell came (here by hand, past the
// record), the give-back registers the owner's: none while it has none.
TEST(WifiCallbacks, WithoutAnOwnerTheGiveBackLeavesTheGroupEmpty) {
    EXPECT_SIM_OK(simtest::run([] {
        ASSERT_EQ(sli_wifi_set_callback(kScan, owner_callback, nullptr, &owner), SL_STATUS_OK);
        ASSERT_EQ(wifi_callbacks_take_over(kScan, shell_callback, &shell), SL_STATUS_OK);
        ASSERT_EQ(wifi_callbacks_give_back(kScan), SL_STATUS_OK);
        EXPECT_EQ(wifi_registered_callback(kScan), kNone);
    }));
}

}  // namespace
