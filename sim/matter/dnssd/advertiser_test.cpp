// The device on its network, through lwIP (the test network): the operational port and
// the mDNS responder bound while the interface has its address, the group ff02::fb
// joined, the commissionable node announced twice a second apart while the window is
// open and said goodbye to when it closes, queries answered to the group or to the
// querier, bad input dropped and counted, a commissioner that reaches only a device on
// its network, and each committed fabric's operational instance announced, answered and
// said goodbye to when the fabric goes. What the device sends is read back with the simulated network's own
// querier (sim/nwp/mdns_querier.h).
#include "matter/dnssd/advertiser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "matter/app/server.h"
#include "matter_testing/driver.h"
#include "matter_testing/operational_fabric.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "nwp/mdns_querier.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using matter_testing::RunOnStackThread;
using matter_testing::SentDatagram;
using matter_testing::TestNetwork;
namespace q = sim::nwp::mdns;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

const matter_testing::Ipv6Bytes kGroup{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB};
const matter_testing::MacAddress kGroupMac{0x33, 0x33, 0, 0, 0, 0xFB};
constexpr const char* kService = "_matterc._udp.local";
constexpr const char* kHost = "024B56102030.local";

CHIP_ERROR open_window() {
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] { result = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(); });
    return result;
}

void close_window() {
    RunOnStackThread([] { Server::GetInstance().GetCommissioningWindowManager().CloseCommissioningWindow(); });
}

std::string instance() {
    std::string name;
    RunOnStackThread([&] { name = Server::GetInstance().GetAdvertiser().InstanceName(); });
    return name;
}

Dnssd::Advertiser::Counters counters() {
    Dnssd::Advertiser::Counters c;
    RunOnStackThread([&] { c = Server::GetInstance().GetAdvertiser().GetCounters(); });
    return c;
}

bool bound() {
    bool b = false;
    RunOnStackThread([&] { b = Server::GetInstance().IsOperationalPortBound() && Server::GetInstance().GetAdvertiser().IsOpen(); });
    return b;
}

// The device's mDNS datagrams from the `from`th frame it sent on.
std::vector<SentDatagram> mdns_sent(const TestNetwork& network, size_t from = 0) {
    std::vector<SentDatagram> found;
    for (const SentDatagram& d : network.Datagrams()) {
        if (d.source_port == 5353) found.push_back(d);
    }
    return std::vector<SentDatagram>(found.begin() + static_cast<long>(std::min(from, found.size())), found.end());
}

Texts described(const std::vector<q::Record>& records) {
    Texts texts;
    for (const q::Record& r : records) texts.push_back(r.describe());
    return texts;
}

q::Message decoded(const SentDatagram& datagram) {
    const auto message = q::decode(datagram.payload);
    EXPECT_TRUE(message.has_value());
    return message.value_or(q::Message{});
}

// The records of the stand-in's example device (vendor 0xFFF1, product 0x8000) on the test
// network, with lifetimes `service` and `host`.
Texts records(const std::string& name, uint32_t service, uint32_t host) {
    const std::string inst = name + "._matterc._udp.local";
    const std::string s = " ttl " + std::to_string(service);
    const std::string h = " ttl " + std::to_string(host);
    return Texts{
        "PTR _matterc._udp.local -> " + inst + s,
        "PTR _L3840._sub._matterc._udp.local -> " + inst + s,
        "PTR _S15._sub._matterc._udp.local -> " + inst + s,
        "PTR _CM._sub._matterc._udp.local -> " + inst + s,
        "SRV " + inst + " -> " + kHost + ":5540 priority 0 weight 0" + h + " flush",
        "TXT " + inst + " \"D=3840\" \"CM=1\" \"VP=65521+32768\" \"SII=500\" \"SAI=300\"" + s + " flush",
        std::string("AAAA ") + kHost + " fe80:0:0:0:4b:56ff:fe10:2030" + h + " flush",
    };
}

bool is_instance_name(const std::string& name) {
    if (name.size() != 16) return false;
    for (const char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
    }
    return true;
}

TEST(DnssdOnTheNetwork, TheNodeIsAnnouncedTwiceASecondApartWhileTheWindowIsOpenAndSaidGoodbyeTo) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        // The window open before the device is on a network: nothing to advertise on.
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        EXPECT_FALSE(bound());
        EXPECT_EQ(instance(), "");
        close_window();

        TestNetwork& network = TestNetwork::Join();
        EXPECT_TRUE(bound());
        vexo_delay_ms(1000);
        // The group's membership is reported (MLD, ICMPv6 type 131, to the group).
        bool reported = false;
        for (const Bytes& frame : network.Frames()) {
            if (frame.size() >= 14 + 40 + 8 + 24 && frame[20] == 0 /* hop-by-hop */ && frame[54 + 8] == 131 &&
                Bytes(frame.begin() + 54 + 8 + 8, frame.begin() + 54 + 8 + 24) == Bytes(kGroup.begin(), kGroup.end())) {
                reported = true;
            }
        }
        EXPECT_TRUE(reported);
        EXPECT_TRUE(mdns_sent(network).empty());

        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        const uint32_t opened = vexo_get_tick();
        const std::string name = instance();
        EXPECT_TRUE(is_instance_name(name)) << name;
        ASSERT_EQ(mdns_sent(network).size(), 1u);
        vexo_delay_ms(10'000);
        const std::vector<SentDatagram> announced = mdns_sent(network);
        ASSERT_EQ(announced.size(), 2u);
        EXPECT_EQ(announced[0].tick, opened);
        EXPECT_EQ(announced[1].tick, opened + 1000);
        for (const SentDatagram& d : announced) {
            EXPECT_EQ(d.destination_mac, kGroupMac);
            EXPECT_EQ(d.destination, kGroup);
            EXPECT_EQ(d.source, network.DeviceAddress());
            EXPECT_EQ(d.hop_limit, 255);
            EXPECT_EQ(d.destination_port, 5353);
            const q::Message m = decoded(d);
            EXPECT_EQ(m.id, 0);
            EXPECT_EQ(m.flags, 0x8400);
            EXPECT_TRUE(m.questions.empty());
            EXPECT_EQ(described(m.answers), records(name, 4500, 120));
        }
        EXPECT_EQ(announced[0].payload, announced[1].payload);
        EXPECT_EQ(counters().announcements, 2u);

        // The window closes: one goodbye, every record with lifetime 0, and no answers.
        close_window();
        const std::vector<SentDatagram> after = mdns_sent(network, 2);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].destination, kGroup);
        EXPECT_EQ(described(decoded(after[0]).answers), records(name, 0, 0));
        EXPECT_EQ(counters().goodbyes, 1u);
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{kService, q::kTypePtr}}));
        vexo_delay_ms(2000);
        EXPECT_EQ(mdns_sent(network, 2).size(), 1u);
        EXPECT_EQ(counters().nothing_to_answer, 1u);

        // A new window: a new instance name.
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        EXPECT_TRUE(is_instance_name(instance()));
        EXPECT_NE(instance(), name);
        ASSERT_EQ(mdns_sent(network, 3).size(), 1u);
        EXPECT_EQ(described(decoded(mdns_sent(network, 3)[0]).answers), records(instance(), 4500, 120));
    }));
}

TEST(DnssdOnTheNetwork, QueriesAreAnsweredToTheGroupOrToTheQuerier) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        TestNetwork& network = TestNetwork::Join();
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        vexo_delay_ms(2000);  // past the announcements and their second
        const std::string inst = instance() + "._matterc._udp.local";
        const Texts all = records(instance(), 4500, 120);
        const Texts additional{all[4], all[5], all[6]};
        const auto answer_of = [&](size_t from) -> std::vector<SentDatagram> { return mdns_sent(network, from); };
        size_t mark = mdns_sent(network).size();

        // To the group: the long discriminator's subtype, as a commissioner looks for it.
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{"_L3840._sub._matterc._udp.local", q::kTypePtr}}));
        std::vector<SentDatagram> replies = answer_of(mark);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].destination, kGroup);
        EXPECT_EQ(described(decoded(replies[0]).answers), Texts{all[1]});
        EXPECT_EQ(described(decoded(replies[0]).additionals), additional);
        mark += replies.size();

        // The unicast-response bit: to the querier's address and port.
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{"_S15._sub._matterc._udp.local", q::kTypePtr, true}}));
        replies = answer_of(mark);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].destination, TestNetwork::PeerAddress());
        EXPECT_EQ(replies[0].destination_mac, TestNetwork::kPeerMac);
        EXPECT_EQ(replies[0].destination_port, 5353);
        EXPECT_EQ(replies[0].hop_limit, 255);
        EXPECT_EQ(described(decoded(replies[0]).answers), Texts{all[2]});
        mark += replies.size();

        // A one-shot querier on another port: its id and question back, short lifetimes.
        network.SendUdp(kGroup, 49152, 5353, q::encode_query(0x4B56, {q::Question{inst, q::kTypeTxt}}));
        const std::vector<SentDatagram> all_sent = network.Datagrams();
        ASSERT_FALSE(all_sent.empty());
        const SentDatagram& one_shot = all_sent.back();
        EXPECT_EQ(one_shot.source_port, 5353);
        EXPECT_EQ(one_shot.destination_port, 49152);
        EXPECT_EQ(one_shot.destination, TestNetwork::PeerAddress());
        const q::Message conventional = decoded(one_shot);
        EXPECT_EQ(conventional.id, 0x4B56);
        ASSERT_EQ(conventional.questions.size(), 1u);
        EXPECT_EQ(conventional.questions[0].name, inst);
        EXPECT_EQ(described(conventional.answers),
                  Texts{"TXT " + inst + " \"D=3840\" \"CM=1\" \"VP=65521+32768\" \"SII=500\" \"SAI=300\" ttl 10"});
        mark = mdns_sent(network).size();

        // To the device's own address: to the querier.
        network.SendUdp(network.DeviceAddress(), 5353, 5353, q::encode_query(0, {q::Question{kHost, q::kTypeAaaa}}));
        replies = answer_of(mark);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].destination, TestNetwork::PeerAddress());
        EXPECT_EQ(described(decoded(replies[0]).answers), Texts{all[6]});

        const Dnssd::Advertiser::Counters c = counters();
        EXPECT_EQ(c.queries_answered, 4u);
        EXPECT_EQ(c.multicast_replies, 1u);
        EXPECT_EQ(c.unicast_replies, 3u);
        EXPECT_EQ(c.port.received, 4u);
    }));
}

// A frame from the peer holding an IPv6 UDP datagram of `payload_length` zero bytes to the
// group, longer than a link's MTU (the interface takes it as its driver hands it over).
Bytes jumbo_datagram(size_t payload_length) {
    const size_t udp_length = 8 + payload_length;
    Bytes frame(14 + 40 + udp_length, 0);
    const Bytes head{0x33, 0x33, 0, 0, 0, 0xFB, 0x02, 0x4B, 0x56, 0x99, 0x88, 0x77, 0x86, 0xDD};
    std::copy(head.begin(), head.end(), frame.begin());
    frame[14] = 0x60;
    frame[18] = static_cast<uint8_t>(udp_length >> 8);
    frame[19] = static_cast<uint8_t>(udp_length);
    frame[20] = 17;
    frame[21] = 255;
    const matter_testing::Ipv6Bytes source = TestNetwork::PeerAddress();
    std::copy(source.begin(), source.end(), frame.begin() + 22);
    std::copy(kGroup.begin(), kGroup.end(), frame.begin() + 38);
    uint8_t* udp = &frame[54];
    udp[0] = 0x14;
    udp[1] = 0xE9;
    udp[2] = 0x14;
    udp[3] = 0xE9;
    udp[4] = static_cast<uint8_t>(udp_length >> 8);
    udp[5] = static_cast<uint8_t>(udp_length);
    // The checksum: 0 is not allowed over IPv6, so it is computed.
    uint32_t sum = 17 + static_cast<uint32_t>(udp_length);
    for (size_t i = 22; i < 54; i += 2) sum += uint32_t{frame[i]} << 8 | frame[i + 1];
    for (size_t i = 54; i + 1 < frame.size(); i += 2) sum += uint32_t{frame[i]} << 8 | frame[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    udp[6] = static_cast<uint8_t>(checksum >> 8);
    udp[7] = static_cast<uint8_t>(checksum);
    return frame;
}

TEST(DnssdOnTheNetwork, BadInputIsDroppedAndCountedAndTheResponderGoesOn) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        TestNetwork& network = TestNetwork::Join();
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        vexo_delay_ms(2000);
        const size_t announced = mdns_sent(network).size();
        const Bytes junk = {0xDE, 0xAD, 0xBE, 0xEF};
        const Bytes loop = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 12, 0, 1};
        Bytes truncated = q::encode_query(0, {q::Question{kService, q::kTypePtr}});
        truncated.resize(truncated.size() - 3);
        for (const Bytes& bad : {junk, loop, truncated, Bytes{}}) network.SendUdp(kGroup, 5353, 5353, bad);
        EXPECT_EQ(counters().dropped_malformed, 4u);

        // Longer than one message: the port drops it before the responder sees it.
        network.Receive(jumbo_datagram(2000));
        network.Settle();
        EXPECT_EQ(counters().port.dropped_oversized, 1u);

        // More than four at once, before the stack's thread takes any: the rest are dropped.
        // (Twelve zero bytes: a query without questions.)
        for (int i = 0; i < 6; ++i) network.Receive(jumbo_datagram(12));
        network.Settle();
        const Dnssd::Advertiser::Counters c = counters();
        EXPECT_EQ(c.port.dropped_busy, 2u);
        EXPECT_EQ(c.nothing_to_answer, 4u);
        EXPECT_EQ(c.dropped_malformed, 4u);
        EXPECT_EQ(mdns_sent(network).size(), announced);

        // And a good query is answered still.
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{kService, q::kTypePtr}}));
        EXPECT_EQ(mdns_sent(network).size(), announced + 1);
        EXPECT_EQ(counters().queries_answered, 1u);
    }));
}

TEST(DnssdOnTheNetwork, ThePortsFollowTheNetworkAndARestartAnnouncesAgain) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        TestNetwork& network = TestNetwork::Join();
        ASSERT_TRUE(bound());
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        vexo_delay_ms(2000);
        const std::string name = instance();
        ASSERT_EQ(mdns_sent(network).size(), 2u);

        // A datagram to the operational port reaches the stack.
        network.SendUdp(network.DeviceAddress(), 40000, 5540, {1, 2, 3});
        uint32_t datagrams = 0;
        RunOnStackThread([&] { datagrams = Server::GetInstance().OperationalDatagramCount(); });
        EXPECT_EQ(datagrams, 1u);

        // The address lost: both ports unbound, no goodbye (the interface is down).
        network.Leave();
        EXPECT_FALSE(bound());
        RunOnStackThread([] {
            EXPECT_FALSE(Server::GetInstance().IsOperationalPortBound());
            EXPECT_FALSE(Server::GetInstance().GetAdvertiser().IsAdvertising());
            EXPECT_EQ(Server::GetInstance().DnssdRestartCount(), 2u);
        });
        vexo_delay_ms(5000);
        EXPECT_EQ(mdns_sent(network).size(), 2u);

        // Back: bound again, and the restart announces the same node twice again.
        network.Join();
        EXPECT_TRUE(bound());
        EXPECT_EQ(instance(), name);
        vexo_delay_ms(1001);
        const std::vector<SentDatagram> again = mdns_sent(network, 2);
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(described(decoded(again[1]).answers), records(name, 4500, 120));
        network.SendUdp(network.DeviceAddress(), 40000, 5540, {4});
        RunOnStackThread([&] { datagrams = Server::GetInstance().OperationalDatagramCount(); });
        EXPECT_EQ(datagrams, 2u);

        // A DNS-SD restart of the stack's own announces again.
        RunOnStackThread([] {
            DeviceLayer::ChipDeviceEvent restart{};
            restart.Type = DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
            EXPECT_EQ(DeviceLayer::PlatformMgr().PostEvent(&restart), CHIP_NO_ERROR);
        });
        RunOnStackThread([] {});
        EXPECT_EQ(mdns_sent(network, 4).size(), 1u);
    }));
}

TEST(DnssdOnTheNetwork, AnAdministratorsWindowIsAdvertisedWithItsDiscriminatorInCommissioningModeTwo) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        TestNetwork& network = TestNetwork::Join();
        RunOnStackThread([] {
            const uint8_t verifier[Crypto::kSpake2p_VerifierSerialized_Length] = {};
            const uint8_t salt[Crypto::kSpake2p_Min_PBKDF_Salt_Length] = {};
            EXPECT_EQ(Server::GetInstance().GetCommissioningWindowManager().OpenEnhancedCommissioningWindow(
                          System::Clock::Seconds32(300), 0x123, ByteSpan(verifier), Crypto::kSpake2p_Min_PBKDF_Iterations,
                          ByteSpan(salt), 1, 0xFFF1),
                      CHIP_NO_ERROR);
        });
        const std::vector<SentDatagram> announced = mdns_sent(network);
        ASSERT_EQ(announced.size(), 1u);
        const std::string inst = instance() + "._matterc._udp.local";
        const Texts answers = described(decoded(announced[0]).answers);
        ASSERT_EQ(answers.size(), 7u);
        EXPECT_EQ(answers[1], "PTR _L291._sub._matterc._udp.local -> " + inst + " ttl 4500");
        EXPECT_EQ(answers[2], "PTR _S1._sub._matterc._udp.local -> " + inst + " ttl 4500");
        EXPECT_EQ(answers[5], "TXT " + inst + " \"D=291\" \"CM=2\" \"VP=65521+32768\" \"SII=500\" \"SAI=300\" ttl 4500 flush");
    }));
}

TEST(DnssdOnTheNetwork, ACommissionerReachesOnlyADeviceOnItsNetwork) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::EdgeDriver driver;
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        EXPECT_FALSE(matter_testing::EdgeDriver::DeviceReachable());
        EXPECT_EQ(driver.EstablishPase(), CHIP_ERROR_INCORRECT_STATE);
        EXPECT_EQ(driver.Commission(1, 2), kUndefinedFabricIndex);
        TestNetwork::Join();
        EXPECT_TRUE(matter_testing::EdgeDriver::DeviceReachable());
        EXPECT_NE(driver.Commission(1, 2), kUndefinedFabricIndex);
    }));
}

// ---- Operational instances

// The records of node `node_id` on a fabric of the tests' root (operational_fabric.h), its
// compressed fabric id `fabric`.
Texts operational_records(const std::string& fabric, const std::string& node_id, uint32_t service, uint32_t host) {
    const std::string inst = fabric + "-" + node_id + "._matter._tcp.local";
    const std::string s = " ttl " + std::to_string(service);
    const std::string h = " ttl " + std::to_string(host);
    return Texts{
        "PTR _matter._tcp.local -> " + inst + s,
        "PTR _I" + fabric + "._sub._matter._tcp.local -> " + inst + s,
        "SRV " + inst + " -> " + kHost + ":5540 priority 0 weight 0" + h + " flush",
        "TXT " + inst + " \"SII=500\" \"SAI=300\"" + s + " flush",
        std::string("AAAA ") + kHost + " fe80:0:0:0:4b:56ff:fe10:2030" + h + " flush",
    };
}

// Fabric 1 and fabric 2 under the tests' root (operational_fabric.cpp).
constexpr const char* kFabricOne = "9794CC602D6B3D45";
constexpr const char* kFabricTwo = "8BA5CA2E6A7F92AB";

size_t operational_count() {
    size_t count = 0;
    RunOnStackThread([&] { count = Server::GetInstance().GetAdvertiser().OperationalNodeCount(); });
    return count;
}

TEST(DnssdOperational, EachCommittedFabricIsAnnouncedAnsweredAndSaidGoodbyeToWhenRemoved) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        TestNetwork& network = TestNetwork::Join();
        ASSERT_TRUE(mdns_sent(network).empty());

        // A fabric committed: its instance announced twice, a second apart; the window is
        // closed, so no commissionable node.
        const uint32_t committed = vexo_get_tick();
        const FabricIndex one = matter_testing::CommitTestFabric(1, 0x1234);
        ASSERT_NE(one, kUndefinedFabricIndex);
        vexo_delay_ms(3000);
        const Texts first = operational_records(kFabricOne, "0000000000001234", 4500, 120);
        std::vector<SentDatagram> sent = mdns_sent(network);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].tick, committed);
        EXPECT_EQ(sent[1].tick, committed + 1000);
        for (const SentDatagram& d : sent) {
            EXPECT_EQ(d.destination, kGroup);
            EXPECT_EQ(d.hop_limit, 255);
            EXPECT_EQ(described(decoded(d).answers), first);
        }
        EXPECT_EQ(instance(), "");
        EXPECT_EQ(operational_count(), 1u);

        // A commissioner looks for the node's operational service, and for its fabric.
        size_t mark = mdns_sent(network).size();
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{"_matter._tcp.local", q::kTypePtr}}));
        sent = mdns_sent(network, mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].destination, kGroup);
        EXPECT_EQ(described(decoded(sent[0]).answers), Texts{first[0]});
        EXPECT_EQ(described(decoded(sent[0]).additionals), (Texts{first[2], first[3], first[4]}));
        mark += sent.size();
        const std::string subtype = std::string("_I") + kFabricOne + "._sub._matter._tcp.local";
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{subtype, q::kTypePtr, true}}));
        sent = mdns_sent(network, mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].destination, TestNetwork::PeerAddress());
        EXPECT_EQ(described(decoded(sent[0]).answers), Texts{first[1]});
        mark += sent.size();
        // Not the commissionable service while the window is closed.
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{kService, q::kTypePtr}}));
        EXPECT_EQ(mdns_sent(network, mark).size(), 0u);

        // A second fabric: its own instance; a query for the service gets one reply each.
        const FabricIndex two = matter_testing::CommitTestFabric(2, 0x99);
        ASSERT_NE(two, kUndefinedFabricIndex);
        vexo_delay_ms(3000);
        const Texts second = operational_records(kFabricTwo, "0000000000000099", 4500, 120);
        sent = mdns_sent(network, mark);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(described(decoded(sent[1]).answers), second);
        mark += sent.size();
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{"_matter._tcp.local", q::kTypePtr}}));
        sent = mdns_sent(network, mark);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(described(decoded(sent[0]).answers), Texts{first[0]});
        EXPECT_EQ(described(decoded(sent[1]).answers), Texts{second[0]});
        mark += sent.size();
        EXPECT_EQ(counters().queries_answered, 3u);
        EXPECT_EQ(counters().nothing_to_answer, 1u);

        // The first fabric removed: one goodbye, its records with lifetime 0, and its
        // instance no longer answered.
        RunOnStackThread([&] { EXPECT_EQ(Server::GetInstance().GetFabricTable().Delete(one), CHIP_NO_ERROR); });
        sent = mdns_sent(network, mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(described(decoded(sent[0]).answers), operational_records(kFabricOne, "0000000000001234", 0, 0));
        EXPECT_EQ(counters().goodbyes, 1u);
        EXPECT_EQ(operational_count(), 1u);
        mark += sent.size();
        vexo_delay_ms(2000);
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{"_matter._tcp.local", q::kTypePtr}}));
        sent = mdns_sent(network, mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(described(decoded(sent[0]).answers), Texts{second[0]});
        mark += sent.size();
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{subtype, q::kTypePtr}}));
        EXPECT_EQ(mdns_sent(network, mark).size(), 0u);
    }));
}

TEST(DnssdOperational, TheInstancesFollowTheNetworkAndARestartAnnouncesThemAgain) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        // Committed before the device is on a network: advertised once it is.
        ASSERT_NE(matter_testing::CommitTestFabric(1, 0x1234), kUndefinedFabricIndex);
        EXPECT_EQ(operational_count(), 0u);
        TestNetwork& network = TestNetwork::Join();
        vexo_delay_ms(2000);
        const Texts operational = operational_records(kFabricOne, "0000000000001234", 4500, 120);
        std::vector<SentDatagram> sent = mdns_sent(network);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(described(decoded(sent[1]).answers), operational);

        // The address lost: no goodbye (the interface is down), nothing advertised.
        network.Leave();
        EXPECT_EQ(operational_count(), 0u);
        vexo_delay_ms(3000);
        EXPECT_EQ(mdns_sent(network).size(), 2u);
        // Back: announced twice again.
        network.Join();
        vexo_delay_ms(2000);
        sent = mdns_sent(network, 2);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(described(decoded(sent[0]).answers), operational);

        // With the window open too, a DNS-SD restart announces both instances again.
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        vexo_delay_ms(2000);
        const size_t mark = mdns_sent(network).size();
        RunOnStackThread([] {
            DeviceLayer::ChipDeviceEvent restart{};
            restart.Type = DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
            EXPECT_EQ(DeviceLayer::PlatformMgr().PostEvent(&restart), CHIP_NO_ERROR);
        });
        RunOnStackThread([] {});
        sent = mdns_sent(network, mark);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(described(decoded(sent[0]).answers), records(instance(), 4500, 120));
        EXPECT_EQ(described(decoded(sent[1]).answers), operational);
        vexo_delay_ms(1000);
        EXPECT_EQ(mdns_sent(network, mark).size(), 4u);
    }));
}

TEST(DnssdOperational, CommissioningCompleteWithdrawsTheCommissionableNode) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        TestNetwork& network = TestNetwork::Join();
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        vexo_delay_ms(2000);
        const std::string name = instance();
        const size_t mark = mdns_sent(network).size();
        matter_testing::EdgeDriver driver;
        ASSERT_NE(driver.Commission(1, 2), kUndefinedFabricIndex);
        EXPECT_EQ(instance(), "");
        bool goodbye = false;
        for (const SentDatagram& d : mdns_sent(network, mark)) {
            goodbye = goodbye || described(decoded(d).answers) == records(name, 0, 0);
        }
        EXPECT_TRUE(goodbye);
        EXPECT_GE(counters().goodbyes, 1u);
        const size_t after = mdns_sent(network).size();
        network.SendUdp(kGroup, 5353, 5353, q::encode_query(0, {q::Question{kService, q::kTypePtr}}));
        EXPECT_EQ(mdns_sent(network).size(), after);
    }));
}

TEST(DnssdOperational, TheFabricBeingCommissionedIsAdvertisedFromAddNocUntilItIsRevertedOrCommitted) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        TestNetwork& network = TestNetwork::Join();
        const Texts records = operational_records(kFabricOne, "0000000000001234", 4500, 120);

        // Pending (AddNOC): announced, so that the commissioner finds the node by it.
        ASSERT_NE(matter_testing::AddPendingTestFabric(1, 0x1234), kUndefinedFabricIndex);
        vexo_delay_ms(2000);
        std::vector<SentDatagram> sent = mdns_sent(network);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(described(decoded(sent[1]).answers), records);

        // Reverted (the fail-safe ended): its goodbye.
        RunOnStackThread([] { Server::GetInstance().GetFabricTable().RevertPendingFabricData(); });
        sent = mdns_sent(network, 2);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(described(decoded(sent[0]).answers), operational_records(kFabricOne, "0000000000001234", 0, 0));
        EXPECT_EQ(operational_count(), 0u);

        // Pending again, then committed: the same instance goes on, with no goodbye and no
        // new announcements.
        ASSERT_NE(matter_testing::AddPendingTestFabric(1, 0x1234), kUndefinedFabricIndex);
        vexo_delay_ms(2000);
        const size_t mark = mdns_sent(network).size();
        RunOnStackThread([] { EXPECT_EQ(Server::GetInstance().GetFabricTable().CommitPendingFabricData(), CHIP_NO_ERROR); });
        vexo_delay_ms(3000);
        EXPECT_EQ(mdns_sent(network, mark).size(), 0u);
        EXPECT_EQ(operational_count(), 1u);
        EXPECT_EQ(counters().goodbyes, 1u);
    }));
}

}  // namespace
