// Link channel 8 on the booted device, where the Matter service meets the link and the
// Wi-Fi service: a main processor that never announces the channel, a link that has
// ended, and a Commission after a start that had no Initialization. The Matter thread
// holds the stack lock while it sends, and the Wi-Fi service takes that lock for every
// state it publishes, so a send that waited for good would stop both.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "matter/app/clusters.h"
#include "matter_testing/driver.h"
#include "nwp/air.h"
#include "cpu/cpu.h"

namespace {

using chip::Protocols::InteractionModel::Status;
using sim::mainproc::MatterType;
using sim::mainproc::WifiReply;
namespace OnOff = chip::app::Clusters::OnOff;

constexpr uint8_t kWpa2 = 2;
constexpr uint8_t kWifiInit = 0;
constexpr uint8_t kWifiConnect = 2;
constexpr uint8_t kWifiDisconnect = 3;
constexpr uint8_t kPairingCodes = static_cast<uint8_t>(MatterType::PairingCodes);

// The Matter thread's lines for the Wi-Fi state it hears and for the event it dispatches.
std::string wifi_event_line(int state) {
    return "[D][Matter] \b[DL] ConnectivityManagerImpl::WifiEvent(" + std::to_string(state) + ")";
}
const std::string kConnectivityDispatched = "[D][Matter] \b[DL] Platform event of type 32768";

std::optional<WifiReply> wifi_request(booted::Device& d, uint8_t type, uint32_t timeout_ms = 5000) {
    if (type == kWifiConnect) {
        d.wifi.connect("KovaHome", "kovalume-demo", kWpa2);
    } else {
        d.wifi.request(type);
    }
    return d.wifi.wait_reply(timeout_ms, [type](const WifiReply& r) { return r.type == type; });
}

uint32_t now_ms() { return static_cast<uint32_t>(sim::cpu::now_us() / 1000); }

// The tick of the first line from index `from` on whose text is `text` (0 when none).
uint32_t tick_of(const std::string& text, size_t from = 0) {
    const std::vector<booted::LogLine> lines = booted::log_lines();
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].text == text) return lines[i].tick;
    }
    return 0;
}

TEST(MatterChannel, AMainProcessorThatNeverAnnouncesChannel8HoldsUpNeitherMatterNorWifi) {
    booted::Options options;
    options.announce = {0, 1, 2, 3, 4, 5, 6, 7, 9};
    booted::expect_healthy(booted::run([](booted::Device& d) {
        // The start's three frames, after the main processor's Initialization, are
        // dropped each with its line, and the Matter thread goes on to its loop.
        EXPECT_TRUE(booted::wait_log("[W][MatterSrv] Frame of type 1 dropped: channel not announced", 10000));
        EXPECT_TRUE(booted::log_has("[W][MatterSrv] Frame of type 2 dropped: channel not announced"));
        EXPECT_TRUE(booted::log_has("[W][MatterSrv] Frame of type 8 dropped: channel not announced"));

        // Wi-Fi's states reach the Matter thread, which handles them, and both requests
        // are answered.
        ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
        ASSERT_TRUE(wifi_request(d, kWifiInit).has_value());
        const auto connected = wifi_request(d, kWifiConnect, 30000);
        ASSERT_TRUE(connected.has_value());
        EXPECT_EQ(connected->status, 0);
        EXPECT_TRUE(booted::wait_log(wifi_event_line(1), 1000));
        EXPECT_TRUE(booted::wait_log(kConnectivityDispatched, 1000));
        const auto disconnected = wifi_request(d, kWifiDisconnect);
        ASSERT_TRUE(disconnected.has_value());
        EXPECT_EQ(disconnected->status, 0);
        EXPECT_TRUE(booted::wait_log(wifi_event_line(0), 1000));
        booted::sleep_ms(100);
        EXPECT_EQ(booted::log_count(kConnectivityDispatched), 2u);

        // Nothing was sent on the channel the main processor never opened; announced at
        // last, it is served.
        d.matter.poll();
        EXPECT_TRUE(d.matter.messages().empty());
        d.matter.announce();
        booted::sleep_ms(20);
        d.matter.commission();
        const auto codes = d.matter.wait_type(MatterType::PairingCodes, 1000);
        ASSERT_TRUE(codes.has_value());
        EXPECT_EQ(codes->manual_code().size(), 13u);
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }, options));
}

TEST(MatterChannel, AfterTheLinkEndsMatterDropsItsFramesAndKeepsServing) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
        ASSERT_TRUE(wifi_request(d, kWifiInit).has_value());
        ASSERT_TRUE(wifi_request(d, kWifiConnect, 30000).has_value());
        d.matter.commission();
        ASSERT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
        matter_testing::EdgeDriver controller;
        ASSERT_NE(controller.Commission(0xFAB1, 0x1234), chip::kUndefinedFabricIndex);
        ASSERT_TRUE(d.matter.wait_type(MatterType::FabricCountUpdate, 1000).has_value());

        // The main processor stops reading: the first switch state goes into a frame that
        // never leaves, the second waits for the transmit slot until the link gives up.
        d.peer.set_reading(false);
        EXPECT_EQ(controller.Invoke(1, OnOff::Id, OnOff::Commands::On::Id, matter_testing::NoFields()).status,
                  Status::Success);
        EXPECT_EQ(controller.Invoke(1, OnOff::Id, OnOff::Commands::Off::Id, matter_testing::NoFields()).status,
                  Status::Success);
        const std::string dropped = "[W][MatterSrv] Frame of type 2 dropped: link not Ok";
        EXPECT_EQ(booted::log_count(dropped), 1u);
        const uint32_t link_ended = tick_of("[E][Intercom] Other side is not responding");
        ASSERT_NE(link_ended, 0u);
        EXPECT_GE(tick_of(dropped), link_ended);

        // From then on a frame is dropped at once, without waiting for the slot.
        const size_t from = booted::log_lines().size();
        const uint32_t before = now_ms();
        EXPECT_EQ(controller.Invoke(1, OnOff::Id, OnOff::Commands::Toggle::Id, matter_testing::NoFields()).status,
                  Status::Success);
        EXPECT_EQ(tick_of(dropped, from), before);
        EXPECT_EQ(now_ms(), before);

        // The Wi-Fi service's next state still reaches the Matter thread, which handles it.
        const size_t away = booted::log_lines().size();
        sim::nwp::air().set_present(static_cast<size_t>(sim::nwp::air().find("KovaHome")), false);
        EXPECT_TRUE(booted::wait_log(wifi_event_line(2), 15000));
        booted::sleep_ms(10);
        EXPECT_NE(tick_of(kConnectivityDispatched, away), 0u);
        // And the Matter thread still answers its controller.
        bool on = false;
        EXPECT_EQ(controller.Read(chip::app::ConcreteAttributePath(1, OnOff::Id, OnOff::Attributes::OnOff::Id), on),
                  CHIP_NO_ERROR);
        EXPECT_TRUE(on);
        EXPECT_EQ(booted::log_count(dropped), 2u);
    }));
}

// No Initialization within 5 s: the start fails, the setup data is never installed, and
// a Commission is answered all the same, with both codes empty and a line saying why.
TEST(MatterChannel, ACommissionAfterAFailedStartIsAnsweredWithEmptyCodes) {
    booted::Options options;
    options.matter_initialization = false;
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(booted::wait_log("[E][MatterSrv] Failed to start: 0x32", 10000));
        d.matter.commission();
        const auto codes = d.matter.wait_type(MatterType::PairingCodes, 1000);
        ASSERT_TRUE(codes.has_value());
        std::vector<uint8_t> expected(sim::mainproc::kMatterFrameBytes, 0);
        expected[0] = kPairingCodes;
        EXPECT_EQ(codes->bytes, expected);
        EXPECT_EQ(booted::log_count("[W][MatterSrv] Pairing codes empty: the Matter stack did not start"), 1u);
        d.matter.poll();
        for (const auto& message : d.matter.messages()) EXPECT_EQ(message.type, kPairingCodes);
    }, options));
}

}  // namespace
