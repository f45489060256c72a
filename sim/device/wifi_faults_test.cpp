// Wi-Fi on the booted device when its network processor fails to start, whole or in a
// late step: every request is answered, and the device keeps running.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/pubsub.h"
#include "core/record.h"
#include "device/booted_device.h"
#include "lwip/netif.h"
#include "nwp/air.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"
#include "wifi/wifi.h"

namespace {

using sim::mainproc::WifiReply;
using sim::nwp::Command;
using sim::nwp::Frame;
using sim::nwp::Mac;

constexpr size_t kHome = 0;  // KovaHome, the first of the run command's access points
constexpr const char* kHomeSsid = "KovaHome";
constexpr const char* kHomePassphrase = "kovalume-demo";
constexpr uint8_t kWpa2 = 2;
constexpr Mac kLanHostMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

sim::nwp::Air& air() { return sim::nwp::air(); }
sim::nwp::Model& model() { return sim::nwp::model(); }

auto of_type(uint8_t type) {
    return [type](const WifiReply& r) { return r.type == type; };
}

// The station as the network processor has it: associated with KovaHome.
bool associated_home() { return model().station().associated_with() == static_cast<int>(kHome); }

// The local interface as lwIP holds it at this moment. The simulation has one CPU, so it
// is read where it stands, also from the main processor's frame hook.
struct Interface {
    bool exists = false;
    bool up = false;
    uint8_t slot0 = 0;
};

Interface interface_now() {
    struct netif* netif = netif_default;
    if (netif == nullptr) return {};
    return {true, netif_is_up(netif) != 0, netif_ip6_addr_state(netif, 0)};
}

// What the run saw, each with the interface as it was at that moment: the states
// published on record "wifi".
struct Publication {
    WifiBackendState state;
    Interface interface;
};

template <typename Seen>
std::vector<Seen>& seen() {
    static auto* all = new std::vector<Seen>;
    return *all;
}

std::vector<Publication>& publications() { return seen<Publication>(); }

void watch_publications() {
    auto* pubsub = static_cast<VexoPubSub*>(vexo_record_open(RECORD_WIFI));
    (void)vexo_pubsub_subscribe(pubsub, [](const void* message, void*) {
        publications().push_back({*static_cast<const WifiBackendState*>(message), interface_now()});
    }, nullptr);
}

std::optional<WifiReply> connect_home(booted::Device& d) {
    d.wifi.connect(kHomeSsid, kHomePassphrase, kWpa2);
    return d.wifi.wait_reply(20000, of_type(2));
}

Frame ethernet(const Mac& destination, const Mac& source, uint16_t ethertype, size_t payload_size) {
    Frame frame(14 + payload_size, 0x5A);
    std::memcpy(&frame[0], destination.data(), 6);
    std::memcpy(&frame[6], source.data(), 6);
    frame[12] = static_cast<uint8_t>(ethertype >> 8);
    frame[13] = static_cast<uint8_t>(ethertype);
    return frame;
}

booted::Options failing(Command command, uint32_t status) {
    booted::Options options;
    options.before_boot = [command, status] { model().fail_command(command, status); };
    return options;
}

// ---- A network processor that did not start

TEST(WifiAfterAFailedStart, AFailedBootAnswersEveryRequestWithItsMappedStatus) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
        EXPECT_TRUE(booted::wait_log("[E][Wifi] Failed to initialise Wifi: 1234", 5000));
        EXPECT_FALSE(interface_now().exists);
        struct Case {
            uint8_t type;
            const char* line;
        };
        const Case cases[] = {
            {0, "[E][Wifi] Failed to get MAC address: 11"},
            {1, "[E][Wifi] Failed to initiate scan: 11"},
            {2, "[E][Wifi] Failed to bring Wifi interface UP: 11"},
            {3, "[E][Wifi] Failed to bring Wifi interface DOWN: 11"},
            {9, "[E][Wifi] Unsupported request type: 9"},
        };
        for (const Case& c : cases) {
            if (c.type == 2) {
                d.wifi.connect(kHomeSsid, kHomePassphrase, kWpa2);
            } else {
                d.wifi.request(c.type);
            }
            const auto reply = d.wifi.wait_reply(10000, of_type(c.type));
            ASSERT_TRUE(reply) << int{c.type};
            EXPECT_EQ(reply->status, WifiStatusError) << int{c.type};
            EXPECT_EQ(reply->bytes.size(), 1016u);
            EXPECT_TRUE(booted::log_has(c.line)) << c.line;
        }
        EXPECT_TRUE(booted::log_has("[W][Wifi] No local interface: IPv6 take-down skipped"));
        // Still serving, the shell too.
        d.wifi.init();
        EXPECT_TRUE(d.wifi.wait_reply(1000, of_type(0)));
        ASSERT_TRUE(booted::shell_open());
        EXPECT_NE(booted::shell_command("free").find("Free heap size: "), std::string::npos);
    }, failing(Command::Boot, 0x1234)));
}

// The network processor booted but a later step of the start failed: the station works
// (connects, scans, pushes its state), without local IPv6. Frames that are not IPv6
// still reach the main processor; IPv6 ones have no interface to go to.
TEST(WifiAfterAFailedStart, ALateStepLeavesTheStationWorkingWithoutLocalIpv6) {
    for (const Command failed : {Command::AdvancedConfig, Command::StationMac}) {
        booted::expect_healthy(booted::run([](booted::Device& d) {
            ASSERT_TRUE(d.wifi.wait_announced(2, 5000));
            EXPECT_TRUE(booted::wait_log("[E][Wifi] Failed to initialise Wifi: 4242", 5000));
            EXPECT_FALSE(interface_now().exists);
            watch_publications();
            const auto connected = connect_home(d);
            ASSERT_TRUE(connected);
            EXPECT_EQ(connected->status, WifiStatusOk);
            ASSERT_EQ(publications().size(), 1u);
            EXPECT_EQ(publications()[0].state, WifiBackendStateConnected);
            EXPECT_TRUE(associated_home());
            EXPECT_TRUE(booted::log_has("[W][Wifi] No local interface: IPv6 bring-up skipped"));
            const auto push = d.wifi.wait_reply(1000, of_type(4));
            ASSERT_TRUE(push);
            EXPECT_EQ(push->info_state(), WifiBackendStateConnected);
            EXPECT_EQ(push->status, WifiStatusOk);
            d.wifi.scan();
            const auto scan = d.wifi.wait_reply(5000, of_type(1));
            ASSERT_TRUE(scan);
            EXPECT_EQ(scan->status, WifiStatusOk);
            EXPECT_EQ(scan->scan_count(), 3);

            const size_t host = air().attach_host(kHome, kLanHostMac, [](const Frame&) {});
            const Frame arp = ethernet(kBroadcast, kLanHostMac, 0x0806, 28);
            air().host_send(host, arp);
            ASSERT_TRUE(d.wifi.wait_frames(1, 1000));
            Frame padded = arp;
            padded.resize(60, 0);
            EXPECT_EQ(d.wifi.frames()[0], padded);
            const Frame ipv6 = ethernet(model().station_mac(), kLanHostMac, 0x86DD, 60);
            air().host_send(host, ipv6);
            air().host_send(host, ipv6);
            EXPECT_TRUE(booted::wait_log("[W][Wifi] Dropped IPv6 frame (2 total), no local interface", 1000));
            booted::sleep_ms(100);
            EXPECT_EQ(d.wifi.frames().size(), 1u);  // none of them went to the main processor

            d.wifi.init();
            const auto init = d.wifi.wait_reply(1000, of_type(0));
            ASSERT_TRUE(init);
            EXPECT_EQ(init->status, WifiStatusOk);
            EXPECT_EQ(init->mac(), model().station_mac());
        }, failing(failed, 0x4242)));
    }
}

}  // namespace
