// The IPv4 host on the simulated network: its ARP and echo replies byte for byte, the
// requests it leaves unanswered, and the LAN behind every access point, which the
// station reaches through whichever access point it is associated with.
#include "nwp/ipv4_host.h"

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "nwp/air.h"
#include "nwp/inet_bytes.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using sim::nwp::Air;
using sim::nwp::Frame;
using sim::nwp::Ipv4Host;
using sim::nwp::Mac;

// Forwards to sim::nwp::air() so the tests can call air() unqualified.
sim::nwp::Air& air() { return sim::nwp::air(); }

constexpr Mac kAsker{0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};

// Two access points, each with a network of its own.
void two_networks() {
    sim::nwp::AccessPoint ap;
    ap.ssid = "One";
    air().add_access_point(ap);
    ap.ssid = "Two";
    air().add_access_point(ap);
}

// A host that asks: what it hears, frame by frame.
struct Asker {
    explicit Asker(size_t network, const Mac& mac = kAsker)
        : handle(air().attach_host(network, mac, [this](const Frame& f) { heard.push_back(f); })) {}
    ~Asker() { air().detach_host(handle); }
    // Sends `frame` and returns what came back within a few milliseconds.
    std::vector<Frame> ask(const Frame& frame) {
        heard.clear();
        air().host_send(handle, frame);
        // Blocks the test task for two ticks so the air can deliver the frame and any answer; the
        // callback fills `heard` meanwhile.
        vTaskDelay(2);
        return heard;
    }
    size_t handle;
    std::vector<Frame> heard;
};

Frame arp_request(const uint8_t (&target)[4], uint16_t operation = 1) {
    Frame f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x4B, 0x56, 0x00, 0x00, 0x01, 0x08, 0x06,
               0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x4B, 0x56, 0x00, 0x00, 0x01,
               192,  0,    2,    50,   0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    f.insert(f.end(), target, target + 4);
    // The ARP operation sits at frame offset 20 (14 + 6).
    sim::nwp::put_be16(&f[20], operation);
    return f;
}

// An echo request from 192.0.2.50 to 192.0.2.1, identifier 7, sequence 1, "ping".
Frame echo_request() {
    // Both checksums are already right, so the frame is answered as it stands; with_checksums
    // redoes them after an edit.
    return Frame{0x02, 0x4B, 0x48, 0x34, 0x00, 0x01, 0x02, 0x4B, 0x56, 0x00, 0x00, 0x01, 0x08, 0x00,
                 0x45, 0x00, 0x00, 0x20, 0x12, 0x34, 0x00, 0x00, 0x40, 0x01, 0xE4, 0x75, 192,  0,
                 2,    50,   192,  0,    2,    1,    0x08, 0x00, 0x19, 0x27, 0x00, 0x07, 0x00, 0x01,
                 'p',  'i',  'n',  'g'};
}

// Puts the IPv4 header's and the ICMP message's checksums right after a change.
Frame with_checksums(Frame f, size_t header = 20) {
    // The header checksum is at frame offset 24 (14 + 10). It is zeroed first so its old value
    // does not enter the sum.
    sim::nwp::put_be16(&f[24], 0);
    sim::nwp::put_be16(&f[24], sim::nwp::ipv4_checksum(&f[14], header));
    const size_t total = sim::nwp::be16(&f[16]);
    // The ICMP checksum is redone only when the total length leaves a message that fits in the
    // frame. Cases with a broken total get only the header checksum fixed.
    if (total > header && 14 + total <= f.size()) {
        sim::nwp::put_be16(&f[14 + header + 2], 0);
        sim::nwp::put_be16(&f[14 + header + 2], sim::nwp::ipv4_checksum(&f[14 + header], total - header));
    }
    return f;
}

Frame padded(Frame f) {
    f.resize(60, 0);
    return f;
}

TEST(Ipv4Host, AnswersArpRequestsForItsAddress) {
    EXPECT_SIM_OK(simtest::run([] {
        two_networks();
        const Ipv4Host host(0, sim::nwp::kLanIpv4HostMac, sim::nwp::kLanIpv4HostAddress, 24);
        Asker asker(0);
        const uint8_t own[4] = {192, 0, 2, 1};
        const Frame reply = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01, 0x02, 0x4B, 0x48, 0x34, 0x00, 0x01, 0x08, 0x06,
                             0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02, 0x02, 0x4B, 0x48, 0x34, 0x00, 0x01,
                             192,  0,    2,    1,    0x02, 0x4B, 0x56, 0x00, 0x00, 0x01, 192,  0,    2,    50};
        const std::vector<Frame> answered = asker.ask(arp_request(own));
        ASSERT_EQ(answered.size(), 1u);
        // The 42-byte reply arrives padded with zeros to 60, which padded mirrors.
        EXPECT_EQ(answered[0], padded(reply));
        EXPECT_EQ(host.arp_requests_answered(), 1u);

        const uint8_t other[4] = {192, 0, 2, 2};
        Frame short_frame = arp_request(own);
        // 41 bytes is one short of the 42 an ARP body needs.
        short_frame.resize(41);
        Frame hardware = arp_request(own);
        // Byte 15 is the low byte of the hardware type.
        hardware[15] = 6;  // IEEE 802 hardware
        Frame protocol = arp_request(own);
        protocol[17] = 0xDD;  // IPv6
        Frame lengths = arp_request(own);
        // Byte 19 is the protocol address length, which must be 4.
        lengths[19] = 16;
        const struct {
            const char* what;
            Frame frame;
        } unanswered[] = {
            {"another address", arp_request(other)},
            {"a reply", arp_request(own, 2)},
            {"a frame too short for its body", short_frame},
            {"another hardware type", hardware},
            {"another protocol", protocol},
            {"other address lengths", lengths},
        };
        // ask clears what was heard before sending, so an empty result means this frame alone got
        // no reply.
        for (const auto& c : unanswered) {
            SCOPED_TRACE(c.what);
            EXPECT_TRUE(asker.ask(c.frame).empty());
        }
        EXPECT_EQ(host.arp_requests_answered(), 1u);
    }));
}

TEST(Ipv4Host, AnswersEchoRequestsFromItsSubnet) {
    EXPECT_SIM_OK(simtest::run([] {
        two_networks();
        const Ipv4Host host(0, sim::nwp::kLanIpv4HostMac, sim::nwp::kLanIpv4HostAddress, 24);
        Asker asker(0);
        const Frame reply = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01, 0x02, 0x4B, 0x48, 0x34, 0x00, 0x01, 0x08, 0x00,
                             0x45, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x40, 0x01, 0xF6, 0xA8, 192,  0,
                             2,    1,    192,  0,    2,    50,   0x00, 0x00, 0x21, 0x27, 0x00, 0x07, 0x00, 0x01,
                             'p',  'i',  'n',  'g'};
        std::vector<Frame> answered = asker.ask(echo_request());
        ASSERT_EQ(answered.size(), 1u);
        // The 46-byte reply is padded to 60.
        EXPECT_EQ(answered[0], padded(reply));

        // A long one (no padding), with an option in its header: the reply has a header
        // of 20 bytes and the whole data.
        Frame long_one = echo_request();
        long_one.insert(long_one.begin() + 34, {0x01, 0x01, 0x01, 0x00});  // no-operations, end of options
        // A header length of 6 words makes a 24-byte header, so the four bytes inserted at offset
        // 34 lie between the addresses and the ICMP message.
        long_one[14] = 0x46;
        long_one.insert(long_one.end(), 1400, 0x5A);
        // 24 header bytes + 8 ICMP header bytes + "ping" + 1400 fill bytes = 1436.
        sim::nwp::put_be16(&long_one[16], static_cast<uint16_t>(24 + 8 + 4 + 1400));
        // Told that the header is 24 bytes, with_checksums sums the options and finds the message
        // at 14 + 24.
        answered = asker.ask(with_checksums(long_one, 24));
        ASSERT_EQ(answered.size(), 1u);
        // At 1446 bytes no padding applies. The reply's 20-byte header makes it 4 bytes shorter
        // than the request.
        ASSERT_EQ(answered[0].size(), 14u + 20 + 8 + 4 + 1400);
        EXPECT_EQ(sim::nwp::be16(&answered[0][16]), 20 + 8 + 4 + 1400);
        // The first reply used identification 1.
        EXPECT_EQ(sim::nwp::be16(&answered[0][18]), 2);  // the next identification
        EXPECT_EQ(sim::nwp::ipv4_checksum(&answered[0][14], 20), 0);
        EXPECT_EQ(sim::nwp::ipv4_checksum(&answered[0][34], 8 + 4 + 1400), 0);
        // Offset 38 in the reply and offset 42 in the request both start at the ICMP identifier,
        // so this compares the identifier, the sequence number and all the data.
        EXPECT_EQ(Frame(answered[0].begin() + 38, answered[0].end()), Frame(long_one.begin() + 42, long_one.end()));
        EXPECT_EQ(host.echo_requests_answered(), 2u);

        // Edits a fresh echo_request and by default redoes both checksums, so only the edit
        // matters. Passing false keeps a checksum the edit broke.
        const auto changed = [](const std::function<void(Frame&)>& change, bool fix_checksums = true) {
            Frame f = echo_request();
            change(f);
            return fix_checksums ? with_checksums(f) : f;
        };
        // Frame offsets used below: 25 and 37 are the low bytes of the header and message
        // checksums. 28, 29 and 33 are address bytes, 20–21 the flags and fragment offset, 23 the
        // protocol, 34–35 the ICMP type and code, and 14 the version and header length. 17 is the
        // low byte of the total: 0x21 = 33, one past the 32 IPv4 bytes; 0x10 = 16, below the
        // header; 0x1B = 27, leaving 7 ICMP bytes.
        const struct {
            const char* what;
            Frame frame;
        } unanswered[] = {
            {"a wrong header checksum", changed([](Frame& f) { f[25] ^= 1; }, false)},
            {"a wrong message checksum", changed([](Frame& f) { f[37] ^= 1; }, false)},
            {"another destination", changed([](Frame& f) { f[33] = 2; })},
            {"the subnet's broadcast address", changed([](Frame& f) { f[33] = 255; })},
            {"a sender outside the subnet", changed([](Frame& f) { f[28] = 3; })},
            {"its own address as the sender", changed([](Frame& f) { f[29] = 1; })},
            {"the broadcast address as the sender", changed([](Frame& f) { f[29] = 255; })},
            {"a first fragment", changed([](Frame& f) { f[20] = 0x20; })},
            {"a later fragment", changed([](Frame& f) { f[21] = 0x08; })},
            {"another protocol", changed([](Frame& f) { f[23] = 17; })},
            {"a timestamp request", changed([](Frame& f) { f[34] = 13; })},
            {"a code other than 0", changed([](Frame& f) { f[35] = 1; })},
            {"a total length past the frame", changed([](Frame& f) { f[17] = 0x21; })},
            {"a total length shorter than the header", changed([](Frame& f) { f[17] = 0x10; })},
            {"a header shorter than 20 bytes", changed([](Frame& f) { f[14] = 0x44; })},
            {"version 6", changed([](Frame& f) { f[14] = 0x65; })},
            {"a frame too short for a header", changed([](Frame& f) { f.resize(30); }, false)},
            {"a message shorter than its header", changed([](Frame& f) { f[17] = 0x1B; })},
        };
        for (const auto& c : unanswered) {
            SCOPED_TRACE(c.what);
            EXPECT_TRUE(asker.ask(c.frame).empty());
        }
        // Still 2: none of the cases above raised the counter.
        EXPECT_EQ(host.echo_requests_answered(), 2u);
    }));
}

// On the LAN the host hears the hosts of every access point's network and the station
// through the access point it is associated with (while that one is in range), and the
// station hears its answers.
TEST(Ipv4Host, OnTheLanBehindEveryAccessPoint) {
    EXPECT_SIM_OK(simtest::run([] {
        two_networks();
        // This host is on Air::kLan rather than on one access point's network.
        const Ipv4Host host(Air::kLan, sim::nwp::kLanIpv4HostMac, sim::nwp::kLanIpv4HostAddress, 24);
        const uint8_t own[4] = {192, 0, 2, 1};
        Asker first(0);
        Asker second(1);
        // Askers on two different networks both get an ARP reply, so the LAN host hears each
        // network.
        EXPECT_EQ(first.ask(arp_request(own)).size(), 1u);
        EXPECT_EQ(second.ask(arp_request(own)).size(), 1u);

        std::vector<Frame> station_heard;
        // The echo request names kAsker as its source, so the reply is addressed to the MAC given
        // to the station here.
        air().set_station([&station_heard](const Frame& f) { station_heard.push_back(f); });
        air().set_station_mac(kAsker);
        for (size_t network : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(network);
            // Associates the station with each network in turn.
            air().set_station_network(static_cast<int>(network));
            station_heard.clear();
            air().station_send(echo_request());
            vTaskDelay(2);
            ASSERT_EQ(station_heard.size(), 1u);
            EXPECT_EQ(sim::nwp::be16(&station_heard[0][12]), 0x0800);
            // Byte 34 is the ICMP type.
            EXPECT_EQ(station_heard[0][34], 0);  // an echo reply
        }
        // The loop left the station on network 1. With that access point not present, the same
        // request gets no answer.
        air().set_present(1, false);
        station_heard.clear();
        air().station_send(echo_request());
        vTaskDelay(2);
        EXPECT_TRUE(station_heard.empty());
        // Undoes the association and drops the callback, since station_heard is captured by
        // reference and is about to go out of scope.
        air().set_station_network(-1);
        air().set_station(nullptr);
        EXPECT_EQ(host.echo_requests_answered(), 3u);
    }));
}

}  // namespace
