// A main processor that sends requests on a channel before it announces that channel:
// on each of channels 0 to 9 in turn, with every other channel announced at once. The
// chip's answers to the early requests have nowhere to go; whatever becomes of them,
// the device stays hearing: once the channel is announced, a light command changes the
// light, the remote shell answers, and a request on the channel itself is answered as
// usual.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "soc/status_light.h"

namespace {

namespace mp = sim::mainproc;

constexpr int kEarlyRequests = 5;
constexpr uint8_t kStaticColor = 1;
constexpr uint32_t kOrange = 0xFFFF8010;
constexpr sim::light::Rgb kOrangeShown{255, 128, 16};

// Whether the chip has announced `channel`, from the frames it sent.
bool chip_announced(booted::Device& d, uint8_t channel) {
    for (const mp::Frame& frame : d.peer.frames()) {
        if (frame.is_meta(mp::MetaType::ChannelReady, channel)) return true;
    }
    return false;
}

struct EarlyCase {
    uint8_t channel;
    // The requests sent before the channel's announcement.
    std::function<void(booted::Device&)> early;
    // After the announcement: a request on the channel answered as usual (none where the
    // main processor does not ask on it).
    std::function<void(booted::Device&)> answered_after;
    // The log line an early answer leaves where it is dropped at once (empty: none).
    const char* dropped_line;
};

size_t init_replies(booted::Device& d) {
    size_t count = 0;
    for (const mp::WifiReply& reply : d.wifi.replies()) count += reply.type == 0 ? 1 : 0;
    return count;
}

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << "channel " << static_cast<int>(c.channel); }

void repeat(const std::function<void()>& send) {
    for (int i = 0; i < kEarlyRequests; ++i) send();
}

const std::vector<uint8_t> kEthernetFrame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x99, 0, 0, 0, 7,
                                             0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 1, 0, 0};

const EarlyCase kCases[] = {
    {0, [](booted::Device& d) { repeat([&] { d.peer.send_frame(0, {0, 0, 0, 0}); }); }, nullptr, ""},
    {1, [](booted::Device& d) { repeat([&] { d.wifi.init(); }); },
     [](booted::Device& d) {
         const size_t before = init_replies(d);
         d.wifi.init();
         const auto reply =
             d.wifi.wait_reply(5000, [](const mp::WifiReply& r) { return r.type == 0; });
         ASSERT_TRUE(reply.has_value());
         EXPECT_EQ(reply->status, 0);
         // The early ones went nowhere: the one answer is this request's.
         EXPECT_EQ(init_replies(d), before + 1);
     },
     "[W][Wifi] Response of type 0 dropped: channel 1 not announced"},
    {2, [](booted::Device& d) { repeat([&] { d.wifi.send_frame(kEthernetFrame); }); }, nullptr, ""},
    {3, [](booted::Device& d) { repeat([&] { d.light_input.set_brightness(10); }); }, nullptr, ""},
    {4,
     [](booted::Device& d) {
         d.shell.spawn();
         repeat([&] { d.shell.type("free\r"); });
     },
     nullptr, ""},
    {5, [](booted::Device& d) { repeat([&] { d.ble.init(); }); },
     [](booted::Device& d) {
         d.ble.init();
         EXPECT_TRUE(d.ble.wait_reply(mp::kBleInit, 5000).has_value());
     },
     ""},
    {6,
     [](booted::Device& d) {
         d.services.backup_command(mp::kBackupRead);
         repeat([&] { d.services.backup_command(mp::kBackupNwpInit); });
     },
     [](booted::Device& d) {
         EXPECT_EQ(d.services.backup_exchange(mp::kBackupNwpInit), mp::kBackupAsk);
         // A whole Read: its acknowledgement and the area's 40 packets, and nothing of
         // the early ones.
         EXPECT_TRUE(d.services.backup_region().has_value());
         EXPECT_EQ(d.services.backup_messages().size(), 1u + 1u + 40u);
     },
     "[W][CryptoBackupServer] Reply 5 dropped: channel 6 not announced"},
    {7, [](booted::Device& d) { repeat([&] { d.services.get_certificate(7, 1); }); },
     [](booted::Device& d) {
         d.services.get_certificate(100, 1);
         const auto answer = d.services.wait_tls(0, 5000);
         ASSERT_TRUE(answer.has_value());
         EXPECT_EQ(answer->id, 100);
         EXPECT_EQ(d.services.tls_answers().size(), 1u);
     },
     "[W][TlsCrypto] Response to GetCertificate (7) dropped: channel 7 not announced"},
    {8, [](booted::Device& d) { repeat([&] { d.matter.switch_state(1); }); }, nullptr, ""},
    {9, [](booted::Device& d) { repeat([&] { d.peer.send_frame(9, std::vector<uint8_t>(259, 0)); }); },
     [](booted::Device& d) {
         // The chip information, held until the announcement, follows it whole.
         EXPECT_TRUE(d.services.wait(10000, [&] {
             return !d.services.chip_properties().empty() && d.services.chip_properties().back().is_last;
         }));
     },
     ""},
};

class EarlyRequests : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyRequests, LeaveTheDeviceHearingOnceTheChannelIsAnnounced) {
    const EarlyCase& c = GetParam();
    booted::Options options;
    options.announce.clear();
    for (uint8_t channel = 0; channel <= 9; ++channel) {
        if (channel != c.channel) options.announce.push_back(channel);
    }
    // A device gone deaf ends the run here rather than after hours.
    options.sim_time_limit_ms = 240'000;
    booted::expect_healthy(booted::run(
        [&](booted::Device& d) {
            ASSERT_TRUE(booted::wait_log("[I][Brimble] Startup complete", 20000));
            ASSERT_TRUE(mp::poll_until(20000, [] {}, [&] { return chip_announced(d, c.channel); }));
            c.early(d);
            booted::sleep_ms(500);
            d.peer.announce(c.channel);

            d.light_input.set_brightness(100);
            d.light_input.run_preset(kStaticColor, kOrange);
            EXPECT_TRUE(mp::poll_until(15000, [] {}, [] { return sim::light::now() == kOrangeShown; }))
                << "the light shows " << sim::light::now().hex();
            ASSERT_TRUE(booted::shell_open(15000));
            EXPECT_NE(booted::shell_command("help").find("Available commands:"), std::string::npos);

            if (c.answered_after) c.answered_after(d);
            if (c.dropped_line[0] != '\0') {
                EXPECT_GE(booted::log_count(c.dropped_line), 1u) << c.dropped_line;
            }
        },
        options));
}

std::string case_name(const ::testing::TestParamInfo<EarlyCase>& info) {
    return "Channel" + std::to_string(info.param.channel);
}

INSTANTIATE_TEST_SUITE_P(EveryChannel, EarlyRequests, ::testing::ValuesIn(kCases), case_name);

}  // namespace
