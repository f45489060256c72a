// The main processor's IPv4 through the booted device: its ARP request and echo request
// on channel 2 go out on the air through the device's station, and the answers of the
// LAN's IPv4 host (192.0.2.1/24) come back to it on channel 2, through whichever access
// point the device joined.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "nwp/inet_bytes.h"
#include "nwp/ipv4_frames.h"
#include "nwp/ipv4_host.h"
#include "nwp/nwp.h"

namespace {

using sim::mainproc::WifiReply;
using sim::nwp::Frame;
using sim::nwp::Mac;

// Checks that the device's station carries raw IPv4 frames both ways once it has joined a network.
// The test registers a LAN IPv4 host before boot and waits for two announcements. It then sends
// init, whose type 0 reply gives the station's own MAC. For each of two networks, one open and one
// with security 2 and a passphrase, it connects, sends an ARP request and an ICMP echo request,
// and checks each answer byte by byte, then disconnects before the next network. `next_frame`
// indexes the growing list of received frames with the `seen` count, which is shared across
// networks.
auto of_type(uint8_t type) {
    return [type](const WifiReply& r) { return r.type == type; };
}

// The main processor's address on the network.
constexpr sim::nwp::Ipv4Address kOwnIp{192, 0, 2, 50};

// The next frame on channel 2 after the first `seen`, within a second.
std::optional<Frame> next_frame(booted::Device& d, size_t seen) {
    // frames() keeps every frame received so far, so waiting for `seen + 1` of them and taking
    // index `seen` yields the first frame not yet checked; a timeout gives nullopt.
    if (!d.wifi.wait_frames(seen + 1, 1000)) return std::nullopt;
    return d.wifi.frames()[seen];
}

TEST(WifiIpv4, TheMainProcessorsArpAndEchoAreAnsweredOnChannel2) {
    booted::Options options;
    // The host is registered in before_boot, so it already exists when the device comes up.
    options.before_boot = [] { sim::nwp::add_lan_ipv4_host(); };
    booted::expect_healthy(booted::run(
        [](booted::Device& d) {
            ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
            ASSERT_TRUE(d.wifi.wait_announced(2, 5000));
            d.wifi.init();
            // The MAC in the init reply is the source of every frame sent and the expected
            // destination of every answer.
            const std::optional<WifiReply> init = d.wifi.wait_reply(5000, of_type(0));
            ASSERT_TRUE(init.has_value());
            const Mac own = init->mac();
            const struct {
                const char* ssid;
                const char* passphrase;
                uint8_t security;
            } networks[] = {{"KovaCafe", "", 0}, {"KovaHome", "kovalume-demo", 2}};
            // Neither counter is reset per network: the second network's ARP answer is frame 2 and
            // its echo answer is frame 3, and the sequence numbers sent are 1 and then 2.
            size_t seen = 0;
            uint16_t sequence = 0;
            for (const auto& network : networks) {
                SCOPED_TRACE(network.ssid);
                d.wifi.connect(network.ssid, network.passphrase, network.security);
                const std::optional<WifiReply> joined = d.wifi.wait_reply(20000, of_type(2));
                ASSERT_TRUE(joined.has_value());
                ASSERT_EQ(joined->status, 0);

                // A broadcast request with an all-zero target MAC that asks who holds the host's
                // address.
                d.wifi.send_frame(sim::nwp::arp_frame(sim::nwp::kArpRequest, sim::nwp::kBroadcastMac, own, kOwnIp,
                                                      Mac{}, sim::nwp::kLanIpv4HostAddress));
                const std::optional<Frame> arp = next_frame(d, seen++);
                ASSERT_TRUE(arp.has_value());
                // ARP over Ethernet is 14 + 28 = 42 bytes, and the answer is padded to the 60-byte
                // Ethernet minimum.
                ASSERT_EQ(arp->size(), 60u);
                EXPECT_TRUE(std::equal(own.begin(), own.end(), arp->begin()));
                // The offsets follow Ethernet then ARP: ethertype at 12, opcode at 20 (2 = reply),
                // sender MAC at 22, sender IP at 28, target MAC at 32, target IP at 38.
                EXPECT_EQ(sim::nwp::be16(&(*arp)[12]), 0x0806);
                EXPECT_EQ(sim::nwp::be16(&(*arp)[20]), 2);
                const Mac host(sim::nwp::kLanIpv4HostMac);
                EXPECT_TRUE(std::equal(host.begin(), host.end(), arp->begin() + 22));
                EXPECT_TRUE(std::equal(arp->begin() + 28, arp->begin() + 32, sim::nwp::kLanIpv4HostAddress.begin()));
                EXPECT_TRUE(std::equal(own.begin(), own.end(), arp->begin() + 32));
                EXPECT_TRUE(std::equal(kOwnIp.begin(), kOwnIp.end(), arp->begin() + 38));

                const std::string data = "kovalume ping " + std::string(network.ssid);
                d.wifi.send_frame(sim::nwp::echo_frame(sim::nwp::kIcmpEchoRequest, host, own, kOwnIp,
                                                       sim::nwp::kLanIpv4HostAddress, 0x4B56, ++sequence,
                                                       reinterpret_cast<const uint8_t*>(data.data()), data.size()));
                const std::optional<Frame> echo = next_frame(d, seen++);
                ASSERT_TRUE(echo.has_value());
                // 14 bytes of Ethernet, a 20-byte IPv4 header with no options, an 8-byte ICMP
                // header and the payload. An 8-character SSID gives a 22-byte payload and 64 bytes
                // in all.
                ASSERT_EQ(echo->size(), 14u + 20 + 8 + data.size());
                EXPECT_TRUE(std::equal(own.begin(), own.end(), echo->begin()));
                EXPECT_TRUE(std::equal(host.begin(), host.end(), echo->begin() + 6));
                EXPECT_EQ(sim::nwp::be16(&(*echo)[12]), 0x0800);
                // A checksum taken over a header that includes its own checksum field comes to 0
                // when the header is valid; the same holds for the ICMP message at 34.
                EXPECT_EQ(sim::nwp::ipv4_checksum(&(*echo)[14], 20), 0);
                EXPECT_TRUE(std::equal(echo->begin() + 26, echo->begin() + 30, sim::nwp::kLanIpv4HostAddress.begin()));
                EXPECT_TRUE(std::equal(kOwnIp.begin(), kOwnIp.end(), echo->begin() + 30));
                // The ICMP type is at 34, the identifier at 38, the sequence at 40 and the payload
                // from 42.
                EXPECT_EQ((*echo)[34], 0);  // echo reply
                EXPECT_EQ(sim::nwp::ipv4_checksum(&(*echo)[34], 8 + data.size()), 0);
                EXPECT_EQ(sim::nwp::be16(&(*echo)[38]), 0x4B56);
                EXPECT_EQ(sim::nwp::be16(&(*echo)[40]), sequence);
                EXPECT_EQ(std::string(echo->begin() + 42, echo->end()), data);

                d.wifi.disconnect();
                // The type 3 reply confirms the disconnect before the loop connects to the next
                // network.
                ASSERT_TRUE(d.wifi.wait_reply(5000, of_type(3)));
            }
            // One answered echo per network is expected, so two in all.
            EXPECT_EQ(sim::nwp::add_lan_ipv4_host().echo_requests_answered(), 2u);
            EXPECT_TRUE(booted::error_lines().empty());
        },
        options));
}

}  // namespace
