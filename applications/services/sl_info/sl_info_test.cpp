// The chip information report on the board, end to end through the main processor's
// stand-in on channel 9: the 26 frames once, in order, with the exact texts; sent only
// once the main processor has announced the channel; cut texts; a silent network
// processor; nothing heard from the other direction.
#include "sl_info/sl_info.h"

#include <string>
#include <vector>

#include "core/record.h"
#include "flash/flash.h"
#include "intercom/intercom.h"
#include "mainproc/device_services.h"
#include "nwp/nwp.h"
#include "test/device_services_board.h"
#include "test/sim_test.h"
#include "version/version.h"

namespace {

using devicetest::kChipInfo;
using sim::mainproc::ChipProperty;

constexpr uint32_t kReportMs = 3000;

// The 26 pairs are in the order the report must send them. The firmware rows come from the version
// module, the three chip-specific texts from the caller, and the rest are fixed.
std::vector<std::pair<std::string, std::string>> expected_report(const char* wifi_mac, const char* ble_mac,
                                                                 const char* nwp_firmware) {
    const Version* v = version_get();
    return {
        {"sl_firmware_commit", version_get_githash(v)},
        {"sl_firmware_commit_dirty", version_get_dirty_flag(v) ? "true" : "false"},
        {"sl_firmware_branch", version_get_gitbranch(v)},
        {"sl_firmware_version", version_get_version(v)},
        {"sl_firmware_builddate", version_get_builddate(v)},
        {"sl_firmware_target", std::to_string(version_get_target(v))},
        {"sl_firmware_api_major", "0"},
        {"sl_firmware_api_minor", "0"},
        {"sl_firmware_origin_fork", version_get_firmware_origin(v)},
        {"sl_firmware_origin_git", version_get_git_origin(v)},
        {"sl_wifi_mac", wifi_mac},
        {"sl_ble_mac", ble_mac},
        {"sl_nwp_firmware", nwp_firmware},
        {"sl_nwp_antirollback", "false"},
        {"sl_nwp_signature", "false"},
        {"sl_nwp_encrypt", "none"},
        {"sl_nwp_secureboot", "false"},
        {"sl_m4_antirollback", "false"},
        {"sl_m4_signature", "false"},
        {"sl_m4_encrypt", "false"},
        {"sl_m4_secureboot", "false"},
        {"sl_m4_encryptionmode", "none"},
        {"sl_m4_accessfromtass", "true"},
        {"sl_m4_debug", "true"},
        {"sl_nwp_debug", "true"},
        {"sl_mbr_variant", "00"},
    };
}

// ASSERT on the count stops the test before the loop could index past either list. Each frame must
// then match its key and value, have both texts terminated inside their fields, and carry is_last
// exactly on the final one.
void expect_report(const std::vector<ChipProperty>& got,
                   const std::vector<std::pair<std::string, std::string>>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(got[i].key, expected[i].first);
        EXPECT_EQ(got[i].value, expected[i].second);
        EXPECT_TRUE(got[i].key_terminated);
        EXPECT_TRUE(got[i].value_terminated);
        EXPECT_EQ(got[i].is_last, i + 1 == got.size() ? 1 : 0);
    }
}

TEST(ChipInfoReport, TheMainProcessorGetsEveryPropertyOnceInOrder) {
    sim::flash::use_fresh_image();
    devicetest::expect_ok_within_stacks(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kChipInfo).services;
        // The test first waits for 26 frames. It then waits one more second with a predicate that
        // never holds, so any extra or repeated frame arrives before expect_report insists on
        // exactly 26.
        ASSERT_TRUE(services.wait(kReportMs, [&] { return services.chip_properties().size() >= 26; }));
        services.wait(1000, [] { return false; });
        // The Wi-Fi service's boot gives the station its MAC; the model's BLE address, reversed.
        const sim::nwp::Mac mac = sim::nwp::model().station_mac();
        // 18 bytes hold six two-digit hex bytes, five colons and the terminating zero.
        char wifi_mac[18];
        snprintf(wifi_mac, sizeof wifi_mac, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
        expect_report(services.chip_properties(), expected_report(wifi_mac, "02:4b:56:00:00:02", "917.2.10.1.0.0.5"));
        // Every frame on channel 9 must have decoded without a payload error.
        EXPECT_EQ(services.bad_payloads(9), 0u);
        EXPECT_TRUE(devicetest::log_has("[D][SlInfo] Sending info ..."));
        EXPECT_TRUE(devicetest::log_has("[D][SlInfo] Info sent"));
    }, devicetest::options()));
}

TEST(ChipInfoReport, NothingIsSentUntilTheMainProcessorAnnouncesTheChannel) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& board = devicetest::start(kChipInfo, {});
        auto& services = *board.services;
        // The test runs three seconds with nothing happening, to show the report does not start on
        // its own.
        services.wait(3000, [] { return false; });
        EXPECT_TRUE(services.chip_announced(9));
        EXPECT_TRUE(services.chip_properties().empty());
        EXPECT_FALSE(devicetest::log_has("[D][SlInfo] Info sent"));
        services.announce(9);
        ASSERT_TRUE(services.wait(kReportMs, [&] { return services.chip_properties().size() >= 26; }));
        EXPECT_EQ(services.chip_properties().back().key, "sl_mbr_variant");
        EXPECT_EQ(services.chip_properties().back().is_last, 1);
    }, devicetest::options()));
}

TEST(ChipInfoReport, ASilentNetworkProcessorStillGivesEveryFrameWithUnknownRows) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        // The Wi-Fi service reads no BLE address: every attempt fails there.
        sim::nwp::model().fail_command(sim::nwp::Command::BleAddress, 0x10003, 10);
        auto& services = *devicetest::start(kChipInfo).services;
        ASSERT_TRUE(services.wait(kReportMs, [&] { return services.chip_properties().size() >= 26; }));
        expect_report(services.chip_properties(), expected_report("unknown", "unknown", "917.2.10.1.0.0.5"));
        EXPECT_TRUE(devicetest::log_has("[E][VexoHalInfo] Failed to get NWP info"));
    }, devicetest::options()));
}

TEST(ChipInfoReport, TextsAreCutTo128CharactersAndTerminated) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(0).services;
        auto* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
        // The channel is opened directly and frames are built through the callback, so the cut can
        // be tested without the full report.
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
        // Both texts are over 128 characters: 200 and 129 each become 128 characters plus the
        // zero.
        const std::string long_key(200, 'k');
        const std::string long_value(129, 'v');
        sl_info_property_callback(long_key.c_str(), long_value.c_str(), true, channel);
        // A key of exactly 128 characters fits whole, and an empty value arrives as an empty,
        // terminated text.
        sl_info_property_callback(std::string(128, 'a').c_str(), "", false, channel);
        ASSERT_TRUE(services.wait(1000, [&] { return services.chip_properties().size() == 2; }));
        const ChipProperty& cut = services.chip_properties()[0];
        EXPECT_EQ(cut.key, std::string(128, 'k'));
        EXPECT_EQ(cut.value, std::string(128, 'v'));
        EXPECT_TRUE(cut.key_terminated);
        EXPECT_TRUE(cut.value_terminated);
        EXPECT_EQ(cut.is_last, 1);
        const ChipProperty& whole = services.chip_properties()[1];
        EXPECT_EQ(whole.key, std::string(128, 'a'));
        EXPECT_EQ(whole.value, "");
        EXPECT_EQ(whole.is_last, 0);
    }, devicetest::options()));
}

TEST(ChipInfoReport, FramesTowardsTheDeviceOnChannelNineAreIgnored) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& board = devicetest::start(kChipInfo);
        auto& services = *board.services;
        ASSERT_TRUE(services.wait(kReportMs, [&] { return services.chip_properties().size() >= 26; }));
        // The peer sends four frames of 0, 1, 259 and 1019 bytes. Each must produce one warning
        // and no report frame.
        for (size_t size : {0u, 1u, 259u, 1019u}) board.peer->send_frame(9, std::vector<uint8_t>(size, 0x41));
        services.wait(500, [] { return false; });
        EXPECT_EQ(services.chip_properties().size(), 26u);
        EXPECT_EQ(devicetest::log_count("[W][IntercomChannel] Receive callback is NOT set, but other side is sending data"),
                  4u);
        // The link is still up and the channel still carries the chip's frames.
        auto* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
        // A frame sent after the ignored ones still arrives as the 27th, so the incoming traffic
        // neither broke the link nor blocked the channel.
        sl_info_property_callback("after", "frames", true, channel);
        ASSERT_TRUE(services.wait(1000, [&] { return services.chip_properties().size() == 27; }));
    }, devicetest::options()));
}

}  // namespace
