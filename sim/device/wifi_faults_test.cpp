// Wi-Fi on the booted device when things go wrong around it: a network processor that
// fails to start (whole or in a late step), interface bring-ups after an earlier
// connection, a link to the main processor that fails while associated, and a
// disconnect the network processor refuses. Each time every request is answered, local
// IPv6 agrees with the state the main processor is told, and the device keeps running.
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
#include "nwp/ble_controller.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"
#include "rsi_ble.h"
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
constexpr int kPreferred = 0x30;  // the address state "preferred"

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
// published on record "wifi", and the replies of types 2 to 4 as they arrived.
struct Publication {
    WifiBackendState state;
    Interface interface;
};

struct Arrival {
    WifiReply reply;
    Interface interface;
};

template <typename Seen>
std::vector<Seen>& seen() {
    static auto* all = new std::vector<Seen>;
    return *all;
}

std::vector<Publication>& publications() { return seen<Publication>(); }
std::vector<Arrival>& arrivals() { return seen<Arrival>(); }

void watch_publications() {
    auto* pubsub = static_cast<VexoPubSub*>(vexo_record_open(RECORD_WIFI));
    (void)vexo_pubsub_subscribe(pubsub, [](const void* message, void*) {
        publications().push_back({*static_cast<const WifiBackendState*>(message), interface_now()});
    }, nullptr);
}

void watch_replies(booted::Device& d) {
    d.wifi.on_reply = [](const WifiReply& reply) {
        if (reply.type >= 2 && reply.type <= 4) arrivals().push_back({reply, interface_now()});
    };
}

std::optional<WifiReply> connect_home(booted::Device& d) {
    d.wifi.connect(kHomeSsid, kHomePassphrase, kWpa2);
    return d.wifi.wait_reply(20000, of_type(2));
}

bool wait_until(uint32_t timeout_ms, const std::function<bool()>& done) {
    for (uint32_t waited = 0; !done(); ++waited) {
        if (waited >= timeout_ms) return false;
        booted::sleep_ms(1);
    }
    return true;
}

bool wait_count(const std::string& line, size_t count, uint32_t timeout_ms) {
    return wait_until(timeout_ms, [&] { return booted::log_count(line) >= count; });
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

// ---- Bring-ups after an earlier connection

// Slot 0 still holds the last connection's preferred state when the interface goes up
// again. The main processor must be told "connected", and Matter must hear it, only once
// the address made for this bring-up is preferred.
TEST(WifiBringUp, TheMainProcessorHearsOfAConnectionOnlyOnceItsNewAddressIsPreferred) {
    for (const bool rejoin : {false, true}) {
        booted::expect_healthy(booted::run([rejoin](booted::Device& d) {
            ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
            watch_publications();
            watch_replies(d);
            const auto first = connect_home(d);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->status, WifiStatusOk);
            ASSERT_TRUE(d.wifi.wait_reply(1000, of_type(4)));
            if (rejoin) {
                air().set_present(kHome, false);
                ASSERT_TRUE(d.wifi.wait_reply(10000, [](const WifiReply& r) {
                    return r.type == 4 && r.info_state() == WifiBackendStateReconnecting;
                }));
                EXPECT_FALSE(interface_now().up);
                air().set_present(kHome, true);
                ASSERT_TRUE(d.wifi.wait_reply(10000, [](const WifiReply& r) {
                    return r.type == 4 && r.info_state() == WifiBackendStateConnected;
                }));
            } else {
                d.wifi.disconnect();
                const auto down = d.wifi.wait_reply(1000, of_type(3));
                ASSERT_TRUE(down);
                EXPECT_EQ(down->status, WifiStatusOk);
                EXPECT_FALSE(interface_now().up);
                const auto again = connect_home(d);
                ASSERT_TRUE(again);
                EXPECT_EQ(again->status, WifiStatusOk);
            }
            // Every "connected" the main processor got, answer or push, and every
            // publication of Connected, found the interface up with its address preferred.
            size_t told = 0;
            for (const Arrival& a : arrivals()) {
                const bool connected = (a.reply.type == 2 && a.reply.status == WifiStatusOk) ||
                                       (a.reply.type == 4 && a.reply.info_state() == WifiBackendStateConnected);
                if (!connected) continue;
                ++told;
                EXPECT_TRUE(a.interface.up) << "reply type " << int{a.reply.type} << " at " << a.reply.time_us;
                EXPECT_EQ(int{a.interface.slot0}, kPreferred) << "reply type " << int{a.reply.type} << " at "
                                                         << a.reply.time_us;
            }
            EXPECT_GE(told, 3u);
            ASSERT_EQ(publications().size(), 3u);
            for (const Publication& p : publications()) {
                if (p.state != WifiBackendStateConnected) continue;
                EXPECT_EQ(int{p.interface.slot0}, kPreferred);
            }
            EXPECT_EQ(publications()[2].state, WifiBackendStateConnected);
            EXPECT_FALSE(booted::log_has("[W][Wifi] IPv6 configuration failed in 5000 ms, continuing anyway"));
        }));
    }
}

// ---- The link to the main processor fails while associated

// After the link error nothing goes to the main processor any more, and nothing waits for
// it: the access point's losses and returns still take the interface down and up, the
// local stack answers a ping, and the SDK's event thread still hands BLE its events.
TEST(WifiLinkError, TheStationAndLocalIpv6GoOnAndNothingWaitsForTheMainProcessor) {
    enum class Fault { WrongCheck, StopsReading };
    for (const Fault fault : {Fault::WrongCheck, Fault::StopsReading}) {
        booted::expect_healthy(booted::run([fault](booted::Device& d) {
            ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
            d.ble.init();
            ASSERT_TRUE(d.ble.wait_reply(sim::mainproc::kBleInit, 5000));
            const auto connected = connect_home(d);
            ASSERT_TRUE(connected);
            EXPECT_EQ(connected->status, WifiStatusOk);
            ASSERT_TRUE(d.wifi.wait_reply(1000, of_type(4)));

            if (fault == Fault::WrongCheck) {
                d.peer.send_raw_frame(3, 6, {1, 2, 3, 4, 5, 6}, 0xBAD0);
                ASSERT_TRUE(booted::wait_log("[E][Intercom] Corrupt frame received", 1000));
            } else {
                d.peer.set_reading(false);
                ASSERT_TRUE(booted::wait_log("[E][Intercom] Other side is not responding", 10000));
            }
            // Over a backend-information push, which finds the link down.
            booted::sleep_ms(16000);
            for (size_t i = 1; i <= 2; ++i) {
                air().set_present(kHome, false);
                EXPECT_TRUE(wait_count("[D][Wifi] No response from AP, current state: 2", i, 10000)) << i;
                EXPECT_TRUE(wait_until(100, [] { return !interface_now().up; })) << i;
                air().set_present(kHome, true);
                EXPECT_TRUE(wait_until(10000, [] { return associated_home(); })) << i;
                EXPECT_TRUE(wait_until(5000, [] {
                    const Interface now = interface_now();
                    return now.up && now.slot0 == kPreferred;
                })) << i;
            }
            EXPECT_EQ(booted::log_count(
                          "[W][Wifi] Link to the main processor is down: dropping what Wifi sends it from now on"),
                      1u);

            sim::nwp::Ipv6Host host(kHome, kLanHostMac);
            host.send_echo_request(sim::nwp::link_local_address(model().station_mac()), 0x4B56, 1, {1, 2, 3});
            EXPECT_TRUE(wait_until(1000, [&] { return host.echo_replies().size() == 1; }));

            // A phone's prepared write, as the controller hands it to the host.
            const std::vector<uint8_t> record(sizeof(rsi_ble_event_prepare_write_t), 0);
            ASSERT_TRUE(model().post_ble_event(static_cast<uint16_t>(sim::nwp::BleEvent::PrepareWrite), 0x0A, record));
            EXPECT_TRUE(booted::wait_log("[W][BleWorker] Prep: 000A", 1000));
        }));
    }
}

// ---- A disconnect the network processor refuses

TEST(WifiDisconnect, ARefusedDisconnectLeavesTheStationConnectedWithItsInterfaceBackUp) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
        watch_publications();
        watch_replies(d);
        const auto connected = connect_home(d);
        ASSERT_TRUE(connected);
        ASSERT_TRUE(d.wifi.wait_reply(1000, of_type(4)));
        model().fail_command(Command::Disconnect, 0x55);
        d.wifi.disconnect();
        const auto refused = d.wifi.wait_reply(10000, of_type(3));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, WifiStatusError);
        EXPECT_TRUE(booted::log_has("[E][Wifi] Failed to bring Wifi interface DOWN: 55"));
        // The answer left with the interface up and its address preferred again.
        ASSERT_FALSE(arrivals().empty());
        EXPECT_EQ(arrivals().back().reply.type, 3);
        EXPECT_TRUE(arrivals().back().interface.up);
        EXPECT_EQ(int{arrivals().back().interface.slot0}, kPreferred);
        ASSERT_EQ(publications().size(), 1u);
        EXPECT_EQ(publications()[0].state, WifiBackendStateConnected);
        EXPECT_TRUE(associated_home());
        // And the pushes go on saying so.
        const auto push = d.wifi.wait_reply(16000, of_type(4));
        ASSERT_TRUE(push);
        EXPECT_EQ(push->status, WifiStatusOk);
        EXPECT_EQ(push->info_state(), WifiBackendStateConnected);
    }));
}

}  // namespace
