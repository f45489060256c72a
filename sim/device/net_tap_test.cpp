// The booted device with the run command's TAP bridge on the LAN (a datagram socket in
// place of the TAP device, read here as the host's side of it, in simulated time): a host
// beyond the TAP pings the device's link-local address and lwIP answers, resolving the
// host's address through the TAP; the main processor's frames on channel 2 go out on the
// TAP unchanged; frames from the TAP that are not IPv6 reach the main processor on
// channel 2 and IPv6 ones only the local stack; frames for other hosts stay on the TAP's
// side.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board/net_tap.h"
#include "device/booted_device.h"
#include "nwp/inet_bytes.h"
#include "nwp/ipv6_host.h"

namespace {

using sim::mainproc::WifiReply;
using sim::nwp::Frame;
using sim::nwp::Ipv6Address;
using sim::nwp::Mac;

// The host beyond the TAP, and an address nothing has.
constexpr Mac kOutside{0x02, 0x4B, 0x4F, 0x55, 0x54, 0x02};
constexpr Mac kNobody{0x02, 0x4B, 0x00, 0x00, 0x00, 0x98};

constexpr uint8_t kIcmp6 = 58;
constexpr uint8_t kEchoRequest = 128;
constexpr uint8_t kEchoReply = 129;
constexpr uint8_t kNeighbourSolicitation = 135;
constexpr uint8_t kNeighbourAdvertisement = 136;

// The TAP's two ends: the bridge's, and the host's side that the test reads.
int g_host_end = -1;
sim::board::NetTap* g_tap = nullptr;

void attach_tap() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return;
    g_host_end = fds[1];
    g_tap = new sim::board::NetTap(fds[0], "kvtap0", nullptr);
    g_tap->attach();
}

// What came out of the TAP since the last call.
std::vector<Frame> tap_out() {
    std::vector<Frame> frames;
    uint8_t buffer[2048];
    for (ssize_t n; (n = recv(g_host_end, buffer, sizeof buffer, 0)) > 0;) frames.emplace_back(buffer, buffer + n);
    return frames;
}

// An ICMPv6 message from the host beyond the TAP, its checksum filled in.
Frame icmp_frame(const Mac& to_mac, const Ipv6Address& from, const Ipv6Address& to, uint8_t hop_limit,
                 std::vector<uint8_t> message) {
    sim::nwp::put_be16(&message[2], sim::nwp::ipv6_upper_checksum(from, to, kIcmp6, message.data(), message.size()));
    Frame frame(14 + 40, 0);
    std::memcpy(&frame[0], to_mac.data(), 6);
    std::memcpy(&frame[6], kOutside.data(), 6);
    frame[12] = 0x86;
    frame[13] = 0xDD;
    frame[14] = 0x60;
    sim::nwp::put_be16(&frame[18], static_cast<uint16_t>(message.size()));
    frame[20] = kIcmp6;
    frame[21] = hop_limit;
    std::memcpy(&frame[22], from.data(), 16);
    std::memcpy(&frame[38], to.data(), 16);
    // Room for the message first: g++ 12 at -O2 warns falsely when a vector grows by an
    // insert of a range.
    frame.reserve(frame.size() + message.size());
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

// The ICMPv6 type of an IPv6 frame (0 for anything else).
uint8_t icmp_type(const Frame& frame) {
    if (frame.size() < 14 + 40 + 4 || sim::nwp::be16(&frame[12]) != 0x86DD || frame[20] != kIcmp6) return 0;
    return frame[54];
}

Ipv6Address address_at(const Frame& frame, size_t at) {
    Ipv6Address address{};
    std::memcpy(address.data(), &frame[at], 16);
    return address;
}

Frame plain_frame(const Mac& to, const Mac& from, uint16_t type, size_t size, uint8_t first) {
    Frame frame(size, 0);
    std::memcpy(&frame[0], to.data(), 6);
    std::memcpy(&frame[6], from.data(), 6);
    sim::nwp::put_be16(&frame[12], type);
    for (size_t i = 14; i < size; ++i) frame[i] = static_cast<uint8_t>(first + i);
    return frame;
}

TEST(NetTapOnTheBootedDevice, AHostBeyondTheTapPingsTheDeviceAndChannel2FramesCrossIt) {
    booted::Options options;
    options.before_boot = attach_tap;
    booted::expect_healthy(booted::run(
        [](booted::Device& d) {
            ASSERT_NE(g_tap, nullptr);
            ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
            ASSERT_TRUE(d.wifi.wait_announced(2, 5000));
            d.wifi.init();
            const auto init = d.wifi.wait_reply(5000, [](const WifiReply& r) { return r.type == 0; });
            ASSERT_TRUE(init.has_value());
            const Mac station = init->mac();
            d.wifi.connect("KovaHome", "kovalume-demo", 2);
            const auto joined = d.wifi.wait_reply(20000, [](const WifiReply& r) { return r.type == 2; });
            ASSERT_TRUE(joined.has_value());
            ASSERT_EQ(joined->status, 0);
            booted::sleep_ms(100);
            tap_out();  // what the device said on joining (its address's checks)
            const size_t channel2_before = d.wifi.frames().size();

            // An echo request to the device's link-local address: lwIP asks for the
            // host's address through the TAP, then answers.
            const Ipv6Address device = sim::nwp::link_local_address(station);
            const Ipv6Address host = sim::nwp::link_local_address(kOutside);
            std::vector<uint8_t> echo = {kEchoRequest, 0, 0, 0, 0x4B, 0x56, 0x00, 0x01};
            for (const char c : std::string("through the TAP")) echo.push_back(static_cast<uint8_t>(c));
            g_tap->from_tap(icmp_frame(station, host, device, 64, echo));
            booted::sleep_ms(50);
            std::vector<Frame> out = tap_out();
            ASSERT_EQ(out.size(), 1u);
            ASSERT_EQ(icmp_type(out[0]), kNeighbourSolicitation);
            EXPECT_EQ(out[0][0], 0x33);  // to the host's solicited-node group
            EXPECT_TRUE(std::equal(station.begin(), station.end(), out[0].begin() + 6));
            EXPECT_EQ(address_at(out[0], 14 + 40 + 8), host);  // its target

            std::vector<uint8_t> advert(32, 0);
            advert[0] = kNeighbourAdvertisement;
            advert[4] = 0x60;  // solicited, override
            std::memcpy(&advert[8], host.data(), 16);
            advert[24] = 2;  // the target's link-layer address
            advert[25] = 1;
            std::memcpy(&advert[26], kOutside.data(), 6);
            g_tap->from_tap(icmp_frame(station, host, device, 255, advert));
            booted::sleep_ms(50);
            out = tap_out();
            ASSERT_EQ(out.size(), 1u);
            const Frame& reply = out[0];
            ASSERT_EQ(icmp_type(reply), kEchoReply);
            EXPECT_TRUE(std::equal(kOutside.begin(), kOutside.end(), reply.begin()));
            EXPECT_EQ(address_at(reply, 22), device);
            EXPECT_EQ(address_at(reply, 38), host);
            EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 58, reply.end()),
                      std::vector<uint8_t>(echo.begin() + 4, echo.end()));
            EXPECT_EQ(sim::nwp::ipv6_upper_checksum(device, host, kIcmp6, &reply[54], reply.size() - 54), 0);
            // IPv6 from the TAP went to the local stack only.
            EXPECT_EQ(d.wifi.frames().size(), channel2_before);

            // The main processor's frame for the host beyond the TAP goes out unchanged.
            const Frame mine = plain_frame(kOutside, station, 0x0800, 1000, 0x21);
            d.wifi.send_frame(mine);
            booted::sleep_ms(50);
            EXPECT_EQ(tap_out(), std::vector<Frame>{mine});

            // Frames from the TAP that are not IPv6 reach the main processor on
            // channel 2, for the station or for every host; one for another host stays.
            const Frame broadcast = plain_frame(Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kOutside, 0x0806, 60, 1);
            const Frame for_station = plain_frame(station, kOutside, 0x88B5, 200, 2);
            g_tap->from_tap(plain_frame(kNobody, kOutside, 0x0800, 60, 3));
            g_tap->from_tap(broadcast);
            g_tap->from_tap(for_station);
            ASSERT_TRUE(d.wifi.wait_frames(channel2_before + 2, 1000));
            booted::sleep_ms(50);
            const std::vector<Frame>& frames = d.wifi.frames();
            ASSERT_EQ(frames.size(), channel2_before + 2);
            EXPECT_EQ(frames[channel2_before], broadcast);
            EXPECT_EQ(frames[channel2_before + 1], for_station);
            EXPECT_EQ(g_tap->counts().for_other_hosts, 1u);
            EXPECT_EQ(g_tap->counts().junk, 0u);
            EXPECT_TRUE(booted::error_lines().empty());
        },
        options));
}

}  // namespace
