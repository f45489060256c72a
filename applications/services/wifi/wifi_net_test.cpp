// The frame bridge and the local interface: frames from the radio split by ethertype,
// padding, frames across link frames, frames from the main processor and from the local
// stack to the radio, the drops and their counters, the local address reaching
// preferred, duplicate detection, and ping and UDP between a second host and the device.
#include <cstring>
#include <string>

#include "core/kernel.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "lwip_port.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"
#include "wifi/wifi_test_support.h"

namespace {

using sim::mainproc::WifiReply;
using sim::nwp::Frame;
using sim::nwp::Mac;
using wifitest::connect_home;
using wifitest::ethernet;
using wifitest::log_has;
using wifitest::start;
using wifitest::wait_log;

sim::nwp::Model& model() { return sim::nwp::model(); }
sim::nwp::Air& air() { return sim::nwp::air(); }

constexpr Mac kLanHostMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A raw host on the home network: what it hears, and a way to send.
struct LanHost {
    size_t handle = 0;
    std::vector<Frame> heard;
};

LanHost* attach_lan_host(size_t network) {
    auto* host = new LanHost;
    // The host is on the heap so the pointer the callback captures stays valid after this returns;
    // the callback appends every frame the air delivers to it, including IPv6 frames the device's
    // local stack sends on its own.
    host->handle = air().attach_host(network, kLanHostMac, [host](const Frame& frame) { host->heard.push_back(frame); });
    return host;
}

// Connected, with the local address preferred and its solicitations done.
wifitest::World& connected() {
    // Failures here are EXPECT, not ASSERT, so a failed connect or reply wait still returns the
    // world and the calling test goes on to its own checks.
    wifitest::World& w = start();
    EXPECT_EQ(connect_home(), WifiStatusOk);
    EXPECT_TRUE(w.client->wait_reply(200, [](const WifiReply& r) { return r.type == 4; }));
    return w;
}

// Slot 0 is changed by the stack thread, so it is read under the core lock, as the bridge does
// when it logs the address.
uint8_t address_state(wifitest::World& w) {
    LOCK_TCPIP_CORE();
    const uint8_t state = netif_ip6_addr_state(&w.wifi->netif, 0);
    UNLOCK_TCPIP_CORE();
    return state;
}

// ---- From the radio

TEST(BridgeFromRadio, NonIpv6FramesGoToTheMainProcessorPaddedTo60) {
    struct Case {
        uint16_t ethertype;
        size_t size;
        size_t on_link;
    };
    // Each case is ethertype, frame size and the size expected on the link. None is 0x86DD, so all
    // go to channel 2. The 42-byte ARP and the 59-byte frame are below kMinFrameBytes and come out
    // zero-padded to 60. The 60- and 1000-byte frames pass unchanged.
    const Case cases[] = {{0x0806, 42, 60}, {0x0800, 60, 60}, {0x0800, 1000, 1000}, {0x88CC, 59, 60}};
    for (const Case& c : cases) {
        EXPECT_SIM_OK(simtest::run([c] {
            wifitest::World& w = connected();
            LanHost* host = attach_lan_host(w.home);
            // The payload is the frame size less the 14-byte Ethernet header, so the frame sent is
            // exactly c.size bytes.
            Frame frame = ethernet(wifitest::kStationMac, kLanHostMac, c.ethertype, c.size - 14, 0x5A);
            // For IPv4, bytes 16 and 17 hold the header's total length, so the frame's IPv4 header
            // agrees with its size: a 1000-byte frame gets 986, written as 0x03 then 0xDA.
            if (c.ethertype == 0x0800) {
                frame[16] = static_cast<uint8_t>((c.size - 14) >> 8);
                frame[17] = static_cast<uint8_t>(c.size - 14);
            }
            air().host_send(host->handle, frame);
            ASSERT_TRUE(w.client->wait_frames(1, 200));
            const std::vector<uint8_t>& got = w.client->frames()[0];
            ASSERT_EQ(got.size(), c.on_link);
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
            // Bytes past the original size must be the zeros the bridge's memset put in the padded
            // copy.
            for (size_t i = c.size; i < got.size(); ++i) EXPECT_EQ(got[i], 0) << i;
        }, wifitest::options()));
    }
}

TEST(BridgeFromRadio, AFullSizeFrameCrossesTheLinkAsTwoLinkFrames) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = connected();
        LanHost* host = attach_lan_host(w.home);
        Frame frame = ethernet(kBroadcast, kLanHostMac, 0x0800, 1500);
        // Together with the header, 1500 bytes of payload make 1514, kMaxFrameBytes, the largest
        // length the receive hook accepts. 0x45 marks an IPv4 header of 20 bytes, and 1500 is
        // written as 0x05 then 0xDC.
        for (size_t i = 14; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
        frame[14] = 0x45;
        frame[16] = 1500 >> 8;
        frame[17] = 1500 & 0xFF;
        air().host_send(host->handle, frame);
        ASSERT_TRUE(w.client->wait_frames(1, 200));
        EXPECT_EQ(w.client->frames()[0], frame);
        // The frame reaches the main processor whole, but the link carries it in two link frames,
        // 1019 + 495 = 1514 bytes.
        ASSERT_EQ(w.client->data_piece_sizes().size(), 2u);
        EXPECT_EQ(w.client->data_piece_sizes()[0], 1019u);
        EXPECT_EQ(w.client->data_piece_sizes()[1], 495u);
    }, wifitest::options()));
}

// Bytes 12 and 13 equal to 0x86DD send the request to wifi_net_tcpip_input only. The reply leaves
// through wifi_net_tcpip_output_callback. polling the main processor's side then proves nothing
// was copied to channel 2.
TEST(BridgeFromRadio, Ipv6GoesToTheLocalStackAndNeverToTheMainProcessor) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = connected();
        sim::nwp::Ipv6Host host(w.home, kLanHostMac);
        host.send_echo_request(sim::nwp::link_local_address(wifitest::kStationMac), 0x4B56, 1, {1, 2, 3, 4, 5});
        vexo_delay_ms(100);
        ASSERT_EQ(host.echo_replies().size(), 1u);
        EXPECT_EQ(host.echo_replies()[0].identifier, 0x4B56);
        EXPECT_EQ(host.echo_replies()[0].sequence, 1);
        EXPECT_EQ(host.echo_replies()[0].payload, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
        w.client->poll();
        EXPECT_TRUE(w.client->frames().empty());
    }, wifitest::options()));
}

TEST(BridgeFromRadio, ImpossibleLengthsAreDroppedAndCounted) {
    struct Case {
        size_t claimed;
        size_t actual;
    };
    // The first two bytes of the descriptor claim a length, little-endian, and the actual bytes
    // follow the 16-byte descriptor. Traced through the hook, {100, 60} is dropped because 100 is
    // more than 60 available. {1515, 1515} and {4000, 4000} are dropped for exceeding 1514. {0, 0}
    // passes and is padded to 60 zero bytes.
    for (const Case c : {Case{100, 60}, Case{1515, 1515}, Case{4000, 4000}, Case{0, 0}}) {
        EXPECT_SIM_OK(simtest::run([c] {
            wifitest::World& w = connected();
            std::vector<uint8_t> packet(16 + c.actual, 0xEE);
            packet[0] = static_cast<uint8_t>(c.claimed);
            packet[1] = static_cast<uint8_t>(c.claimed >> 8);
            model().post_raw_packet(packet);
            vexo_delay_ms(20);
            // This is the same rule the hook applies, restated in the test's terms.
            const bool dropped = c.claimed > c.actual || c.claimed > 1514;
            EXPECT_EQ(w.wifi->rx_invalid_count, dropped ? 1u : 0u);
            if (dropped) {
                EXPECT_TRUE(log_has("[W][Wifi] Dropped received frame of " + std::to_string(c.claimed) +
                                    " bytes (1 total)"));
            }
        }, wifitest::options()));
    }
}

TEST(BridgeFromRadio, FramesForAMainProcessorThatHasNotAnnouncedChannel2AreDropped) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start(false);
        // Only channel 1 is announced, so while the link is up wifi_net_intercom_input finds
        // channel 2 unannounced. It drops each frame, counts it and logs the running total.
        w.peer->announce(1);
        EXPECT_EQ(connect_home(), WifiStatusOk);
        LanHost* host = attach_lan_host(w.home);
        for (int i = 0; i < 2; ++i) air().host_send(host->handle, ethernet(kBroadcast, kLanHostMac, 0x0806, 28));
        vexo_delay_ms(50);
        EXPECT_EQ(w.wifi->intercom_drop_count, 2u);
        EXPECT_TRUE(log_has("[W][Wifi] Dropped frame for the main processor (2 total), link not ready"));
        // Once channel 2 is announced, the next frame goes through wifi_link_send and the drop
        // count stays at 2.
        w.peer->announce(2);
        vexo_delay_ms(10);
        air().host_send(host->handle, ethernet(kBroadcast, kLanHostMac, 0x0806, 28));
        EXPECT_TRUE(w.client->wait_frames(1, 100));
        EXPECT_EQ(w.wifi->intercom_drop_count, 2u);
    }, wifitest::options()));
}

// ---- To the radio

TEST(BridgeToRadio, FramesFromTheMainProcessorReachTheNetworkWhileAssociated) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        LanHost* host = attach_lan_host(w.home);
        const Frame arp = ethernet(kBroadcast, wifitest::kStationMac, 0x0806, 28, 0x11);
        // Not associated: refused, counted, logged, one line a frame.
        w.client->send_frame(arp);
        w.client->send_frame(arp);
        // Each refused frame gets its own line with the running total, so after waiting for the
        // second line the first must already be there.
        EXPECT_TRUE(wait_log("[W][Wifi] Dropped packet (2 total), reason: 0x3", 100));
        EXPECT_TRUE(log_has("[W][Wifi] Dropped packet (1 total), reason: 0x3"));
        EXPECT_EQ(w.wifi->drop_count, 2u);
        EXPECT_EQ(connect_home(), WifiStatusOk);
        // What the host heard while connecting is cleared, so only frames sent after association
        // are checked.
        host->heard.clear();
        const Frame ipv4 = ethernet(kLanHostMac, wifitest::kStationMac, 0x0800, 1005, 0x22);
        w.client->send_frame(arp);
        w.client->send_frame(ipv4);
        vexo_delay_ms(20);
        std::vector<Frame> not_ipv6;
        for (const Frame& f : host->heard) {
            // The device's local stack also reaches this host with IPv6, for instance the
            // solicitations of its new address, so only frames that are not IPv6 are compared with
            // what the main processor sent.
            if (!(f[12] == 0x86 && f[13] == 0xDD)) not_ipv6.push_back(f);
        }
        ASSERT_EQ(not_ipv6.size(), 2u);
        EXPECT_EQ(not_ipv6[0], arp);
        EXPECT_EQ(not_ipv6[1], ipv4);
        EXPECT_EQ(w.wifi->drop_count, 2u);
    }, wifitest::options()));
}

TEST(BridgeToRadio, APacketInSeveralBuffersGoesOutWhole) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = connected();
        LanHost* host = attach_lan_host(w.home);
        host->heard.clear();
        struct pbuf* head = pbuf_alloc(PBUF_RAW, 14, PBUF_RAM);
        // A 14-byte head and a 200-byte tail make a chain whose head has next set. The callback
        // then copies all 214 bytes, which is at most 1514, into one buffer before sending.
        struct pbuf* tail = pbuf_alloc(PBUF_RAW, 200, PBUF_RAM);
        const Frame header = ethernet(kLanHostMac, wifitest::kStationMac, 0x86DD, 0);
        std::memcpy(head->payload, header.data(), 14);
        std::memset(tail->payload, 0x77, 200);
        pbuf_cat(head, tail);
        // The callback normally runs on the stack thread, so the test holds the core lock while
        // calling it directly.
        LOCK_TCPIP_CORE();
        EXPECT_EQ(wifi_net_tcpip_output_callback(&w.wifi->netif, head), ERR_OK);
        UNLOCK_TCPIP_CORE();
        // pbuf_cat handed the tail's reference to the head, so freeing the head frees the whole
        // chain.
        pbuf_free(head);
        vexo_delay_ms(5);
        ASSERT_EQ(host->heard.size(), 1u);
        ASSERT_EQ(host->heard[0].size(), 214u);
        EXPECT_EQ(host->heard[0][213], 0x77);
        // Refused by the radio: the stack hears ERR_IF.
        model().fail_command(sim::nwp::Command::SendFrame, 0x99);
        // A single buffer takes the direct path, where p->next is null, and the refused send maps
        // to ERR_IF.
        struct pbuf* single = pbuf_alloc(PBUF_RAW, 60, PBUF_RAM);
        std::memcpy(single->payload, header.data(), 14);
        LOCK_TCPIP_CORE();
        EXPECT_EQ(wifi_net_tcpip_output_callback(&w.wifi->netif, single), ERR_IF);
        UNLOCK_TCPIP_CORE();
        pbuf_free(single);
    }, wifitest::options()));
}

// ---- The local interface

TEST(BridgeInterface, TheLinkLocalAddressReachesPreferredAndTheWaitEnds) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = connected();
        EXPECT_EQ(address_state(w), IP6_ADDR_PREFERRED);
        // In lwIP's address states, 0x08 is tentative and 0x30 is preferred. Preferred has the
        // IP6_ADDR_VALID bit set, which is what releases ipv6_ready_semaphore.
        EXPECT_TRUE(log_has("[D][Wifi] Netif ipv6 addr status changed: 0x08"));
        EXPECT_TRUE(log_has("[D][Wifi] Netif ipv6 addr status changed: 0x30"));
        EXPECT_TRUE(log_has("[D][Wifi] IPv6 address is valid"));
        EXPECT_FALSE(log_has("[W][Wifi] IPv6 configuration failed in 5000 ms, continuing anyway"));
        LOCK_TCPIP_CORE();
        EXPECT_TRUE(netif_is_up(&w.wifi->netif));
        EXPECT_TRUE(netif_is_link_up(&w.wifi->netif));
        EXPECT_EQ(w.wifi->netif.ip6_autoconfig_enabled, 1);
        UNLOCK_TCPIP_CORE();
    }, wifitest::options()));
}

TEST(BridgeInterface, ADuplicateAddressEndsTheWaitAtOnceWithTheWarning) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // The other host answers the device's duplicate-address probe for its own link-local
        // address. The state becomes IP6_ADDR_DUPLICATED, and the status callback releases the
        // wait at once instead of after the timeout.
        sim::nwp::Ipv6Host thief(w.home, kLanHostMac);
        thief.defend(sim::nwp::link_local_address(wifitest::kStationMac));
        const uint64_t sent = simtest::now_us();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        EXPECT_LT(simtest::now_us() - sent, 3'000'000u);
        EXPECT_TRUE(log_has("[W][Wifi] Duplicate IPv6 address detected (possible false positive)"));
        EXPECT_EQ(address_state(w), IP6_ADDR_DUPLICATED);
        EXPECT_GE(thief.solicitations_answered(), 1u);
    }, wifitest::options()));
}

TEST(BridgeInterface, AnAddressThatNeverSettlesGivesUpAfter5000Ms) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        w.client->connect(wifitest::kHomeSsid, wifitest::kHomePassphrase, 2);
        // Hold the stack's core lock once the probe has started: its timers stand still.
        ASSERT_TRUE(wait_log("[D][Wifi] Netif ipv6 addr status changed: 0x08", 2000));
        // While the core lock is held, the status callback cannot run, so the bring-up's wait
        // times out at 5000 ms. Its next step, set_status_callback, then blocks on the same lock.
        // That is why the timeout line is only looked for after the unlock.
        LOCK_TCPIP_CORE();
        vexo_delay_ms(5500);
        EXPECT_EQ(netif_ip6_addr_state(&w.wifi->netif, 0) & IP6_ADDR_VALID, 0);
        UNLOCK_TCPIP_CORE();
        EXPECT_TRUE(wait_log("[W][Wifi] IPv6 configuration failed in 5000 ms, continuing anyway", 100));
        auto reply = w.client->wait_reply(1000, [](const WifiReply& r) { return r.type == 2; });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusOk);  // the association stands
        // Even with the address never settled, the bring-up logs slot 0 and returns, and the
        // association is kept.
        EXPECT_TRUE(log_has("[I][Wifi] IPv6 link-local addr: FE80::211:22FF:FE33:4455"));
    }, wifitest::options()));
}

TEST(BridgeInterface, OwnFramesToOthersAreDroppedOnlyWhileTheAddressIsTentative) {
    EXPECT_SIM_OK(simtest::run([] {
        // Without a connect, slot 0 is not preferred, so the own-frame check in
        // wifi_net_tcpip_input runs. 33:33:00:00:00:01 is the Ethernet group of IPv6 all-nodes
        // multicast.
        wifitest::World& w = start();
        // Tentative (never brought up): from self to a group is dropped, to self is not.
        const Frame to_group = ethernet(Mac{0x33, 0x33, 0, 0, 0, 1}, wifitest::kStationMac, 0x86DD, 46);
        const Frame to_self = ethernet(wifitest::kStationMac, wifitest::kStationMac, 0x86DD, 46);
        wifi_net_tcpip_input(to_group.data(), to_group.size());
        EXPECT_EQ(wifitest::log_count("[W][Wifi] Dropping packet"), 1u);
        wifi_net_tcpip_input(to_self.data(), to_self.size());
        EXPECT_EQ(wifitest::log_count("[W][Wifi] Dropping packet"), 1u);
        EXPECT_EQ(connect_home(), WifiStatusOk);
        ASSERT_EQ(address_state(w), IP6_ADDR_PREFERRED);
        // Once the address is preferred the check is skipped, so the same frame is not dropped and
        // no new line is logged.
        wifi_net_tcpip_input(to_group.data(), to_group.size());
        EXPECT_EQ(wifitest::log_count("[W][Wifi] Dropping packet"), 1u);
    }, wifitest::options()));
}

TEST(BridgeInterface, WithoutPacketBuffersIpv6FramesAreDroppedSilently) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = connected();
        sim::nwp::Ipv6Host host(w.home, kLanHostMac);
        host.send_echo_request(sim::nwp::link_local_address(wifitest::kStationMac), 1, 0, {9});
        vexo_delay_ms(100);
        ASSERT_EQ(host.echo_replies().size(), 1u);  // the neighbours know each other
        // With the pool limited to one buffer and that buffer held, pbuf_alloc in
        // wifi_net_tcpip_input returns null. The request is then dropped with no log line and no
        // reply.
        lwip_port_pool_set_limit(MEMP_PBUF_POOL, 1);
        struct pbuf* hog = pbuf_alloc(PBUF_RAW, 100, PBUF_POOL);
        ASSERT_NE(hog, nullptr);
        const size_t lines = wifitest::log_lines().size();
        host.send_echo_request(sim::nwp::link_local_address(wifitest::kStationMac), 1, 1, {9});
        vexo_delay_ms(100);
        EXPECT_EQ(host.echo_replies().size(), 1u);
        EXPECT_EQ(wifitest::log_lines().size(), lines);
        pbuf_free(hog);
        lwip_port_pool_set_limit(MEMP_PBUF_POOL, 0);
        // After the hog is freed, echo 2 is answered. The reply list then holds sequences 0 and 2,
        // since 1 was lost.
        host.send_echo_request(sim::nwp::link_local_address(wifitest::kStationMac), 1, 2, {9});
        vexo_delay_ms(100);
        ASSERT_EQ(host.echo_replies().size(), 2u);
        EXPECT_EQ(host.echo_replies()[1].sequence, 2);
    }, wifitest::options()));
}

TEST(BridgeInterface, UdpBothWaysBetweenASecondHostAndTheDevice) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = connected();
        sim::nwp::Ipv6Host host(w.home, kLanHostMac);
        // The receive callback is a lambda without captures, so it converts to lwIP's function
        // pointer. The data it reports is therefore kept in statics.
        static std::vector<uint8_t> received;
        static ip_addr_t from;
        static u16_t from_port;
        LOCK_TCPIP_CORE();
        struct udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
        ASSERT_EQ(udp_bind(pcb, IP6_ADDR_ANY, 5540), ERR_OK);
        udp_recv(pcb, [](void*, struct udp_pcb*, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
            received.resize(p->tot_len);
            pbuf_copy_partial(p, received.data(), p->tot_len, 0);
            from = *addr;
            from_port = port;
            pbuf_free(p);
        }, nullptr);
        UNLOCK_TCPIP_CORE();
        host.send_udp(sim::nwp::link_local_address(wifitest::kStationMac), 40000, 5540, {'h', 'e', 'l', 'l', 'o'});
        vexo_delay_ms(100);
        EXPECT_EQ(received, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(from_port, 40000);
        LOCK_TCPIP_CORE();
        struct pbuf* answer = pbuf_alloc(PBUF_TRANSPORT, 3, PBUF_RAM);
        std::memcpy(answer->payload, "ack", 3);
        // The answer goes back on the WL interface to the sender's address and port, so the host
        // must see it arrive from the device's link-local address and from port 5540.
        EXPECT_EQ(udp_sendto_if(pcb, answer, &from, from_port, &w.wifi->netif), ERR_OK);
        pbuf_free(answer);
        UNLOCK_TCPIP_CORE();
        vexo_delay_ms(100);
        ASSERT_EQ(host.datagrams().size(), 1u);
        EXPECT_EQ(host.datagrams()[0].source_port, 5540);
        EXPECT_EQ(host.datagrams()[0].destination_port, 40000);
        EXPECT_EQ(host.datagrams()[0].payload, (std::vector<uint8_t>{'a', 'c', 'k'}));
        EXPECT_EQ(host.datagrams()[0].source, sim::nwp::link_local_address(wifitest::kStationMac));
    }, wifitest::options()));
}

// ---- The SDK's hooks

TEST(BridgeHooks, TheAccessPointHooksAnswerNotSupported) {
    EXPECT_SIM_OK(simtest::run([] {
        // 15 is the value the four access-point hooks return, SL_STATUS_NOT_SUPPORTED. The run
        // uses no world from start(), and the radio model stays off.
        EXPECT_EQ(sl_net_wifi_ap_init(SL_NET_WIFI_AP_INTERFACE, nullptr, nullptr, nullptr), 15u);
        EXPECT_EQ(sl_net_wifi_ap_deinit(SL_NET_WIFI_AP_INTERFACE), 15u);
        EXPECT_EQ(sl_net_wifi_ap_up(SL_NET_WIFI_AP_INTERFACE, 0), 15u);
        EXPECT_EQ(sl_net_wifi_ap_down(SL_NET_WIFI_AP_INTERFACE), 15u);
        EXPECT_EQ(sl_net_up(SL_NET_WIFI_AP_INTERFACE, 0), 15u);
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
    }));
}

TEST(BridgeHooks, ASecondInitOfTheInterfaceStops) {
    // The world's start has already added the interface. The vexo_check on netif_added in
    // wifi_net_tcpip_init therefore halts the run before a second netif_add.
    EXPECT_SIM_HALTED(simtest::run([] {
        wifitest::World& w = start();
        sl_mac_address_t mac{};
        wifi_net_tcpip_init(w.wifi, &mac);
    }, wifitest::options()), "vexo_check failed");
}

}  // namespace
