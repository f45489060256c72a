// DNS-SD on the booted device, as a host on the access point's network sees it (a
// Multicast DNS querier on the simulated IPv6 host): nothing before the device joins
// Wi-Fi, the commissionable node announced once it has its address and the window is
// open, its records by every subtype, answers to the group and to the querier, the
// goodbye when the window closes, the advertising restarted when Wi-Fi is lost and
// found again, and the operational port bound only while the interface is up.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "device/booted_device.h"
#include "matter/app/server.h"
#include "matter_testing/driver.h"
#include "nwp/air.h"
#include "nwp/ipv6_host.h"
#include "nwp/mdns_querier.h"
#include "nwp/nwp.h"

namespace {

using sim::mainproc::MatterType;
using sim::mainproc::WifiReply;
using sim::nwp::Ipv6Address;
using sim::nwp::Mac;
namespace q = sim::nwp::mdns;
using Texts = std::vector<std::string>;

constexpr size_t kHome = 0;  // KovaHome, the first of the run command's access points
constexpr uint8_t kWpa2 = 2;
constexpr Mac kHostMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x35};
constexpr const char* kService = "_matterc._udp.local";
const std::string kAdvertising = "[I][Matter] \b[DIS] Restarting DNS-SD advertising";

sim::nwp::Model& model() { return sim::nwp::model(); }

bool wait_until(uint32_t timeout_ms, const std::function<bool()>& done) {
    for (uint32_t waited = 0; !done(); ++waited) {
        if (waited >= timeout_ms) return false;
        booted::sleep_ms(1);
    }
    return true;
}

bool connect_home(booted::Device& d) {
    d.wifi.init();
    if (!d.wifi.wait_reply(5000, [](const WifiReply& r) { return r.type == 0; })) return false;
    d.wifi.connect("KovaHome", "kovalume-demo", kWpa2);
    const auto reply = d.wifi.wait_reply(30000, [](const WifiReply& r) { return r.type == 2; });
    return reply && reply->status == 0;
}

bool open_window(booted::Device& d) {
    d.matter.commission();
    return d.matter.wait_type(MatterType::PairingCodes, 1000).has_value();
}

// The device's host name (its MAC address) and link-local address.
std::string host_name() {
    const Mac mac = model().station_mac();
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return std::string(text) + ".local";
}

Ipv6Address device_address() { return sim::nwp::link_local_address(model().station_mac()); }

using sim::nwp::address_text;

// The factory's node (discriminator 3840, vendor 0xFFF1, product 0x8001) as the device
// advertises it under `instance`, with lifetimes `service` and `host`.
Texts node_records(const std::string& instance, uint32_t service, uint32_t host) {
    const std::string inst = instance + "._matterc._udp.local";
    const std::string s = " ttl " + std::to_string(service);
    const std::string h = " ttl " + std::to_string(host) + " flush";
    return Texts{
        "PTR _matterc._udp.local -> " + inst + s,
        "PTR _L3840._sub._matterc._udp.local -> " + inst + s,
        "PTR _S15._sub._matterc._udp.local -> " + inst + s,
        "PTR _CM._sub._matterc._udp.local -> " + inst + s,
        "SRV " + inst + " -> " + host_name() + ":5540 priority 0 weight 0" + h,
        "TXT " + inst + " \"D=3840\" \"CM=1\" \"VP=65521+32769\" \"SII=500\" \"SAI=300\"" + s + " flush",
        "AAAA " + host_name() + " " + address_text(device_address()) + h,
    };
}

Texts described(const std::vector<q::Record>& records) {
    Texts texts;
    for (const q::Record& r : records) texts.push_back(r.describe());
    return texts;
}

// The instance a message's first pointer names (empty when none).
std::string instance_of(const q::Message& message) {
    if (message.answers.empty() || message.answers[0].type != q::kTypePtr) return "";
    const std::string& target = message.answers[0].target;
    return target.substr(0, target.find('.'));
}

bool netstat_shows(const std::string& local) {
    const std::string out = booted::shell_command("netstat");
    return out.find("UDP    0      0      " + local) != std::string::npos;
}

// A group message the device sent, as the host heard it.
void expect_from_device(const q::Heard& heard) {
    EXPECT_EQ(heard.datagram.source, device_address());
    EXPECT_EQ(heard.datagram.source_mac, model().station_mac());
    EXPECT_EQ(heard.datagram.hop_limit, 255);
    EXPECT_EQ(heard.message.flags, 0x8400);
}

TEST(DnssdOnTheDevice, NothingIsAdvertisedBeforeWifiAndTheNodeIsAnnouncedOnceTheDeviceHasItsAddress) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        ASSERT_TRUE(booted::shell_open());
        sim::nwp::Ipv6Host host(kHome, kHostMac);
        q::Querier querier(host);

        // The window opens while the device has never joined Wi-Fi: it advertises nothing,
        // no port is bound, and no commissioner reaches it.
        ASSERT_TRUE(open_window(d));
        booted::sleep_ms(3000);
        EXPECT_TRUE(querier.heard().empty());
        EXPECT_FALSE(netstat_shows("*:5540"));
        EXPECT_FALSE(netstat_shows("*:5353"));
        matter_testing::EdgeDriver commissioner;
        EXPECT_EQ(commissioner.EstablishPase(), CHIP_ERROR_INCORRECT_STATE);

        // Connected, the device binds both ports and announces the node twice, a second
        // apart, in the group.
        ASSERT_TRUE(connect_home(d));
        ASSERT_TRUE(booted::wait_log(kAdvertising, 1000));
        EXPECT_TRUE(wait_until(3000, [&] { return querier.heard().size() >= 2; }));
        booted::sleep_ms(3000);
        const std::vector<q::Heard> announced = querier.heard();
        ASSERT_EQ(announced.size(), 2u);
        const std::string instance = instance_of(announced[0].message);
        EXPECT_EQ(instance.size(), 16u);
        for (const q::Heard& heard : announced) {
            EXPECT_TRUE(heard.to_group());
            expect_from_device(heard);
            EXPECT_EQ(described(heard.message.answers), node_records(instance, 4500, 120));
        }
        EXPECT_EQ(announced[0].message.answers.size(), 7u);
        EXPECT_TRUE(netstat_shows("*:5540"));
        EXPECT_TRUE(netstat_shows("*:5353"));

        // Now a commissioner reaches it; commissioning closes the window, and the node's
        // goodbye follows: every record with lifetime 0. (The new fabric's operational
        // instance has messages of its own.)
        const size_t before = host.datagrams().size();
        EXPECT_NE(commissioner.Commission(0xFAB1, 0x1234), chip::kUndefinedFabricIndex);
        const auto commissionable_after = [&] {
            std::vector<q::Heard> heard;
            for (const q::Heard& h : querier.heard(before)) {
                if (!h.message.answers.empty() && h.message.answers[0].name == "_matterc._udp.local") heard.push_back(h);
            }
            return heard;
        };
        ASSERT_TRUE(wait_until(1000, [&] { return !commissionable_after().empty(); }));
        booted::sleep_ms(3000);
        const std::vector<q::Heard> after = commissionable_after();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(described(after[0].message.answers), node_records(instance, 0, 0));
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

TEST(DnssdOnTheDevice, AHostFindsTheNodeByEachSubtypeAndTheGoodbyeComesWhenTheWindowTimesOut) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        sim::nwp::Ipv6Host host(kHome, kHostMac);
        q::Querier querier(host);
        ASSERT_TRUE(connect_home(d));
        ASSERT_TRUE(open_window(d));
        const uint32_t opened = static_cast<uint32_t>(sim::cpu::now_us() / 1000);
        booted::sleep_ms(2000);
        ASSERT_EQ(querier.heard().size(), 2u);
        const std::string instance = instance_of(querier.heard()[0].message);
        const Texts records = node_records(instance, 4500, 120);
        const Texts additional{records[4], records[5], records[6]};

        // Each name a commissioner looks for, a second apart: the pointer, with the
        // instance's SRV and TXT records and the host's address.
        const char* names[] = {kService, "_L3840._sub._matterc._udp.local", "_S15._sub._matterc._udp.local",
                               "_CM._sub._matterc._udp.local"};
        for (size_t i = 0; i < 4; ++i) {
            const size_t from = host.datagrams().size();
            querier.query({q::Question{names[i], q::kTypePtr}});
            booted::sleep_ms(1000);
            const std::vector<q::Heard> replies = querier.heard(from);
            ASSERT_EQ(replies.size(), 1u) << names[i];
            EXPECT_TRUE(replies[0].to_group());
            expect_from_device(replies[0]);
            EXPECT_EQ(described(replies[0].message.answers), Texts{records[i]});
            EXPECT_EQ(described(replies[0].message.additionals), additional);
        }
        // Another discriminator: no answer.
        size_t from = host.datagrams().size();
        querier.query({q::Question{"_L3841._sub._matterc._udp.local", q::kTypePtr}});
        booted::sleep_ms(1000);
        EXPECT_TRUE(querier.heard(from).empty());

        // A querier that knows the answer gets none; one that asks for a unicast response
        // gets it at its own address.
        from = host.datagrams().size();
        querier.query({q::Question{kService, q::kTypePtr}}, {q::pointer(kService, instance + "._matterc._udp.local", 4500)});
        booted::sleep_ms(1000);
        EXPECT_TRUE(querier.heard(from).empty());
        querier.query({q::Question{instance + "._matterc._udp.local", q::kTypeSrv, true}});
        booted::sleep_ms(1000);
        std::vector<q::Heard> unicast = querier.heard(from);
        ASSERT_EQ(unicast.size(), 1u);
        EXPECT_EQ(unicast[0].datagram.destination, host.address());
        EXPECT_EQ(unicast[0].datagram.destination_port, q::kPort);
        EXPECT_EQ(described(unicast[0].message.answers), Texts{records[4]});
        EXPECT_EQ(described(unicast[0].message.additionals), Texts{records[6]});

        // Junk on the port: dropped and counted, and the device answers on.
        from = host.datagrams().size();
        for (const std::vector<uint8_t>& junk :
             {std::vector<uint8_t>{0xDE, 0xAD}, std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12}}) {
            host.send_udp(q::group(), q::kPort, q::kPort, junk);
        }
        booted::sleep_ms(100);
        uint32_t malformed = 0;
        matter_testing::RunOnStackThread(
            [&] { malformed = chip::Server::GetInstance().GetAdvertiser().GetCounters().dropped_malformed; });
        EXPECT_EQ(malformed, 2u);
        EXPECT_TRUE(querier.heard(from).empty());

        // The window's 900 s end: the goodbye.
        const uint32_t now = static_cast<uint32_t>(sim::cpu::now_us() / 1000);
        from = host.datagrams().size();
        booted::sleep_ms(900'000 - (now - opened) - 10);
        EXPECT_TRUE(querier.heard(from).empty());
        booted::sleep_ms(20);
        const std::vector<q::Heard> goodbye = querier.heard(from);
        ASSERT_EQ(goodbye.size(), 1u);
        EXPECT_EQ(described(goodbye[0].message.answers), node_records(instance, 0, 0));
        EXPECT_TRUE(booted::log_has("[I][Matter] \b[SVR] Commissioning window timed out"));
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

TEST(DnssdOnTheDevice, LosingWifiAndJoiningAgainRestartsTheAdvertising) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        ASSERT_TRUE(booted::shell_open());
        sim::nwp::Ipv6Host host(kHome, kHostMac);
        q::Querier querier(host);
        ASSERT_TRUE(connect_home(d));
        ASSERT_TRUE(open_window(d));
        booted::sleep_ms(2000);
        ASSERT_EQ(querier.heard().size(), 2u);
        const std::string instance = instance_of(querier.heard()[0].message);
        ASSERT_EQ(booted::log_count(kAdvertising), 1u);

        // The access point goes silent: the device hears of the loss, unbinds its ports
        // and restarts DNS-SD, with nothing to advertise on.
        sim::nwp::air().set_present(kHome, false);
        ASSERT_TRUE(wait_until(20000, [] { return booted::log_count(kAdvertising) == 2; }));
        booted::sleep_ms(100);
        EXPECT_FALSE(netstat_shows("*:5540"));
        EXPECT_FALSE(netstat_shows("*:5353"));
        EXPECT_TRUE(booted::log_has("[I][Matter] \b[IN] Operational port 5540 closed"));

        // It comes back: the device joins again, and the restart announces the same node
        // twice again; a query is answered.
        const size_t from = host.datagrams().size();
        sim::nwp::air().set_present(kHome, true);
        ASSERT_TRUE(wait_until(60000, [] { return booted::log_count(kAdvertising) == 3; }));
        booted::sleep_ms(3000);
        std::vector<q::Heard> again = querier.heard(from);
        ASSERT_EQ(again.size(), 2u);
        for (const q::Heard& heard : again) EXPECT_EQ(described(heard.message.answers), node_records(instance, 4500, 120));
        EXPECT_TRUE(netstat_shows("*:5540"));
        EXPECT_TRUE(netstat_shows("*:5353"));
        querier.query({q::Question{kService, q::kTypePtr}});
        booted::sleep_ms(1000);
        EXPECT_EQ(querier.heard(from).size(), 3u);
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

TEST(DnssdOnTheDevice, TheOperationalPortTakesDatagramsWhileTheInterfaceIsUpOnly) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        ASSERT_TRUE(booted::shell_open());
        sim::nwp::Ipv6Host host(kHome, kHostMac);
        const auto received = [] {
            uint32_t count = 0;
            matter_testing::RunOnStackThread([&] { count = chip::Server::GetInstance().OperationalDatagramCount(); });
            return count;
        };
        ASSERT_TRUE(connect_home(d));
        EXPECT_TRUE(booted::log_has("[I][Matter] \b[IN] Operational port 5540 bound on WL0"));
        EXPECT_TRUE(netstat_shows("*:5540"));
        host.send_udp(device_address(), 40000, 5540, {0x04, 0x00, 0x00, 0x00});
        ASSERT_TRUE(wait_until(1000, [&] { return received() == 1; }));
        // Too short for a message header: the message layer drops it.
        EXPECT_TRUE(booted::log_has("[I][Matter] \b[EM] Message from [" + address_text(host.address()) +
                                    "]:40000 dropped: malformed message header"));

        // Disconnected: the port is closed.
        d.wifi.disconnect();
        ASSERT_TRUE(d.wifi.wait_reply(5000, [](const WifiReply& r) { return r.type == 3; }).has_value());
        ASSERT_TRUE(booted::wait_log("[I][Matter] \b[IN] Operational port 5540 closed", 1000));
        EXPECT_FALSE(netstat_shows("*:5540"));
        host.send_udp(device_address(), 40000, 5540, {0x05});
        booted::sleep_ms(500);
        EXPECT_EQ(received(), 1u);

        // Connected again: bound again.
        d.wifi.connect("KovaHome", "kovalume-demo", kWpa2);
        ASSERT_TRUE(d.wifi.wait_reply(30000, [](const WifiReply& r) { return r.type == 2; }).has_value());
        ASSERT_TRUE(wait_until(1000, [] { return netstat_shows("*:5540"); }));
        host.send_udp(device_address(), 40001, 5540, {0x06});
        EXPECT_TRUE(wait_until(1000, [&] { return received() == 2; }));
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

}  // namespace
