/*
 * Gives the simulated device one lwIP Ethernet interface whose wire is this file: frames lwIP
 * sends are recorded by Sent, and frames handed in through SendUdp or Receive enter lwIP as if
 * from a single peer with kPeerMac. Join creates the network once, starts lwIP's thread and adds
 * the interface with a link-local address, while Up and Leave switch the link and post
 * address-change and DNS-SD restart events to the stack. Settle waits on lwIP's thread and the
 * stack's thread in turn, so Datagrams can be read right after a send. The peer answers the
 * device's neighbour solicitations itself, and a loopback commissioner carries a PASE exchange
 * over these datagrams.
 */
#include "matter_testing/test_network.h"

// Debian's lwipopts.h declares the core-lock hooks without C linkage of their own.
extern "C" {
#include <lwip/etharp.h>
#include <lwip/ethip6.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
}
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/semaphore.h"
#include "matter/messaging/exchange.h"
#include "matter/platform/device_event.h"
#include "matter/secure_channel/pase_exchange.h"
#include "matter/platform/platform_manager.h"
#include "matter_testing/stack_thread.h"
#include "nwp/inet_bytes.h"
#include "nwp/ipv6_host.h"

namespace matter_testing {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kNextHeaderUdp = 17;
constexpr uint8_t kNextHeaderIcmp6 = 58;
constexpr uint8_t kNeighbourSolicitation = 135;
constexpr uint8_t kNeighbourAdvertisement = 136;

// The one interface and the one network, shared by link_output on lwIP's thread and by
// TestNetwork's methods; g_network stays null until the first Join, which is exactly what IsJoined
// reports.
netif g_netif;
TestNetwork* g_network = nullptr;

// Copies 16 bytes from p; each caller first checks that the frame is long enough to hold them.
Ipv6Bytes bytes_at(const uint8_t* p) {
    Ipv6Bytes address;
    memcpy(address.data(), p, address.size());
    return address;
}

sim::nwp::Ipv6Address to_nwp(const Ipv6Bytes& address) {
    sim::nwp::Ipv6Address out;
    memcpy(out.data(), address.data(), out.size());
    return out;
}

// Lays out an Ethernet II header (destination MAC, source MAC, EtherType 0x86DD) and then a fixed
// IPv6 header: 0x60 puts version 6 in the top nibble with traffic class and flow label zero, the
// payload length is big-endian at byte 4, the next header is at 6, the hop limit at 7, and the
// addresses are at 8 and 24. For example, a UDP datagram with a 10-byte body is 18 bytes, so the
// frame is 14 + 40 + 18 = 72 bytes and carries a payload length of 18.
std::vector<uint8_t> ipv6_frame(const MacAddress& to, const MacAddress& from, const Ipv6Bytes& source,
                                const Ipv6Bytes& destination, uint8_t next_header, uint8_t hop_limit,
                                const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(kEthernetHeader + kIpv6Header + payload.size(), 0);
    memcpy(&frame[0], to.data(), 6);
    memcpy(&frame[6], from.data(), 6);
    frame[12] = 0x86;
    frame[13] = 0xDD;
    uint8_t* ip = &frame[kEthernetHeader];
    ip[0] = 0x60;
    sim::nwp::put_be16(ip + 4, static_cast<uint16_t>(payload.size()));
    ip[6] = next_header;
    ip[7] = hop_limit;
    memcpy(ip + 8, source.data(), 16);
    memcpy(ip + 24, destination.data(), 16);
    memcpy(ip + kIpv6Header, payload.data(), payload.size());
    return frame;
}

// lwIP's link output hook: it flattens the whole pbuf chain (tot_len bytes) into one vector and
// hands it to Sent. It is reached only after Join has set g_network, because Join sets it before
// the interface is added.
err_t link_output(netif*, pbuf* packet) {
    std::vector<uint8_t> frame(packet->tot_len);
    (void)pbuf_copy_partial(packet, frame.data(), packet->tot_len, 0);
    g_network->Sent(frame.data(), frame.size());
    return ERR_OK;
}

// Called by netif_add. It sets the MTU to 1500 and the device MAC, and sets the ARP and MLD6 flags
// so lwIP does neighbour discovery and joins multicast groups. IPv6 output goes through
// ethip6_output, which resolves the neighbour and then calls link_output.
err_t interface_init(netif* n) {
    n->name[0] = 'T';
    n->name[1] = 'N';
    n->mtu = 1500;
    n->hwaddr_len = 6;
    memcpy(n->hwaddr, TestNetwork::kDeviceMac.data(), 6);
    n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
    n->output_ip6 = ethip6_output;
#if LWIP_IPV4
    n->output = etharp_output;
#endif
    n->linkoutput = link_output;
    return ERR_OK;
}

// tcpip_init's callback on lwIP's new thread; releasing the semaphore lets Join continue.
void started(void* semaphore) { vexo_check(vexo_semaphore_release(static_cast<VexoSemaphore*>(semaphore)) == VexoStatusOk); }

// Runs on lwIP's thread and tells the caller it got there.
void reached(void* semaphore) { started(semaphore); }

}  // namespace

constexpr MacAddress TestNetwork::kDeviceMac;
constexpr MacAddress TestNetwork::kPeerMac;

// The device's link-local address, derived from kDeviceMac, at port 5540, which is the same port
// the commissioner sends to and filters on.
chip::Inet::PeerAddress TestNetwork::DeviceOperationalPort() {
    const Ipv6Bytes bytes = LinkLocal(kDeviceMac);
    uint8_t raw[16];
    memcpy(raw, bytes.data(), sizeof raw);
    chip::Inet::PeerAddress peer;
    peer.address = chip::Inet::IPAddress::FromIPv6Bytes(raw);
    peer.port = 5540;
    return peer;
}

Ipv6Bytes TestNetwork::LinkLocal(const MacAddress& mac) {
    const sim::nwp::Ipv6Address address = sim::nwp::link_local_address(mac);
    Ipv6Bytes out;
    memcpy(out.data(), address.data(), out.size());
    return out;
}

bool TestNetwork::IsJoined() { return g_network != nullptr; }

namespace {

// The commissioner side of PASE in the same process. Its own ExchangeManager and InitiatorClient
// run on the stack's thread, and it is that manager's MessageTransport, so outgoing messages land
// in mOutbox. RunPase pumps messages both ways, from the outbox to the device over UDP and from
// the device's datagrams back into the manager. Every read or write of mOutbox, mEnded, mResult
// and mSession happens inside RunOnStackThread, where the manager's callbacks also run.
class LoopbackCommissioner final : public PaseCarrier,
                                   chip::Messaging::MessageTransport,
                                   chip::Pase::InitiatorClient::Callback {
public:
    explicit LoopbackCommissioner(TestNetwork& network) : mNetwork(network) {}

    // The by-reference captures here and below rely on RunOnStackThread having run the lambda
    // before it returns. The manager is initialised only on the first call, and each call starts a
    // new client exchange.
    CHIP_ERROR RunPase(uint32_t passcode, uint32_t timeout_ms) override {
        const chip::Inet::PeerAddress device = DeviceAddress();
        mEnded = false;
        CHIP_ERROR started = CHIP_NO_ERROR;
        RunOnStackThread([&] {
            if (!mManager.IsInitialized()) {
                started = mManager.Init(&chip::DeviceLayer::SystemLayer(), this);
                if (started != CHIP_NO_ERROR) return;
            }
            started = mClient.Start(mManager, device, chip::ReliableMessageProtocolConfig(), passcode, *this);
        });
        if (started != CHIP_NO_ERROR) return started;
        // Counts device datagrams recorded before this exchange, so replies from earlier exchanges
        // are not fed in again.
        size_t seen = DeviceDatagrams().size();
        // waited grows by 10 every round, but the timeout is checked only in rounds that moved
        // nothing. For example, with timeout_ms 1000, the first idle round after 100 rounds of any
        // kind returns CHIP_ERROR_TIMEOUT.
        for (uint32_t waited = 0;; waited += 10) {
            std::vector<std::vector<uint8_t>> outgoing;
            RunOnStackThread([&] { outgoing.swap(mOutbox); });
            for (const auto& datagram : outgoing) {
                // SendUdp settles before it returns, so the device's reply is normally already
                // recorded when DeviceDatagrams is read below.
                mNetwork.SendUdp(mNetwork.DeviceAddress(), TestNetwork::kCommissionerPort, 5540, datagram);
            }
            const std::vector<SentDatagram> incoming = DeviceDatagrams();
            for (size_t i = seen; i < incoming.size(); ++i) {
                RunOnStackThread(
                    [&] { mManager.OnMessageReceived(incoming[i].payload.data(), incoming[i].payload.size(), device); });
            }
            const bool fresh = incoming.size() != seen;
            seen = incoming.size();
            bool ended = false;
            // The exchange counts as ended only once the messages queued with the final result
            // have also gone out; if OnPaseComplete left one in mOutbox, the next round sends it
            // and then returns.
            RunOnStackThread([&] { ended = mEnded && mOutbox.empty(); });
            if (ended) return mResult;
            if (outgoing.empty() && !fresh) {
                if (waited >= timeout_ms) return CHIP_ERROR_TIMEOUT;
                vexo_delay_ms(10);
            }
        }
    }

    // Expires the session the last successful exchange kept, on the stack's thread, and does
    // nothing to the manager when none is kept.
    void ReleasePase() override {
        RunOnStackThread([&] {
            if (mSession != nullptr) mManager.ExpireSession(mSession);
            mSession = nullptr;
        });
    }

private:
    static chip::Inet::PeerAddress DeviceAddress() {
        uint8_t raw[16];
        const Ipv6Bytes bytes = TestNetwork::LinkLocal(TestNetwork::kDeviceMac);
        memcpy(raw, bytes.data(), sizeof raw);
        chip::Inet::PeerAddress peer;
        peer.address = chip::Inet::IPAddress::FromIPv6Bytes(raw);
        peer.port = 5540;
        return peer;
    }
    // Rebuilt from every recorded frame on each call: UDP from port 5540 to kCommissionerPort, in
    // the order sent.
    std::vector<SentDatagram> DeviceDatagrams() const {
        std::vector<SentDatagram> found;
        for (const SentDatagram& d : mNetwork.Datagrams()) {
            if (d.source_port == 5540 && d.destination_port == TestNetwork::kCommissionerPort) found.push_back(d);
        }
        return found;
    }
    // Called by the manager on the stack's thread. It only queues the message; the address is not
    // used, because RunPase sends every queued message to the device.
    CHIP_ERROR SendMessage(const chip::Inet::PeerAddress&, const uint8_t* data, size_t size) override {
        mOutbox.emplace_back(data, data + size);
        return CHIP_NO_ERROR;
    }
    // A null session leaves mSession as it was.
    void OnPaseComplete(CHIP_ERROR result, chip::Transport::SecureSession* session, chip::Pase::Failure) override {
        mEnded = true;
        mResult = result;
        if (session != nullptr) mSession = session;
    }

    TestNetwork& mNetwork;
    chip::Messaging::ExchangeManager mManager;
    chip::Pase::InitiatorClient mClient;
    std::vector<std::vector<uint8_t>> mOutbox;
    bool mEnded = false;
    CHIP_ERROR mResult = CHIP_NO_ERROR;
    chip::Transport::SecureSession* mSession = nullptr;
};

}  // namespace

// Created on the first call and bound to the network that made it; every later call returns that
// same commissioner.
PaseCarrier& TestNetwork::Commissioner() {
    static LoopbackCommissioner* commissioner = new LoopbackCommissioner(*this);
    return *commissioner;
}

// On the first call, Join blocks until lwIP's thread has started. Then, under the core lock, it
// adds the interface with no address, derives a link-local address from the MAC and marks it
// preferred, so it is usable at once instead of tentative. Every call brings the link back up if
// it is down, so Join after Leave rejoins.
TestNetwork& TestNetwork::Join() {
    if (g_network == nullptr) {
        g_network = new TestNetwork();
        VexoSemaphore* ready = vexo_semaphore_alloc(1, 0);
        tcpip_init(started, ready);
        vexo_check(vexo_semaphore_acquire(ready, VexoWaitForever) == VexoStatusOk);
        vexo_semaphore_free(ready);
        LOCK_TCPIP_CORE();
        vexo_check(netif_add_noaddr(&g_netif, nullptr, interface_init, tcpip_input) != nullptr);
        netif_create_ip6_linklocal_address(&g_netif, 1);
        netif_ip6_addr_set_state(&g_netif, 0, IP6_ADDR_PREFERRED);
        UNLOCK_TCPIP_CORE();
    }
    if (!g_network->mUp) g_network->Up();
    return *g_network;
}

// Takes the core lock because the call comes from outside lwIP's thread.
void TestNetwork::Up() {
    LOCK_TCPIP_CORE();
    netif_set_up(&g_netif);
    netif_set_link_up(&g_netif);
    UNLOCK_TCPIP_CORE();
    mUp = true;
    PostAddressChange(true);
}

void TestNetwork::Leave() {
    if (!mUp) return;
    LOCK_TCPIP_CORE();
    netif_set_link_down(&g_netif);
    netif_set_down(&g_netif);
    UNLOCK_TCPIP_CORE();
    mUp = false;
    PostAddressChange(false);
}

// Posts the IPv6-assigned or IPv6-lost event and then a DNS-SD restart to the stack. The empty
// RunOnStackThread call makes the caller wait for the stack's thread before returning.
void TestNetwork::PostAddressChange(bool assigned) {
    chip::DeviceLayer::ChipDeviceEvent event{};
    event.Type = chip::DeviceLayer::DeviceEventType::kInterfaceIpAddressChanged;
    event.InterfaceIpAddressChanged.Type = assigned ? chip::DeviceLayer::InterfaceIpChangeType::kIpV6_Assigned
                                                    : chip::DeviceLayer::InterfaceIpChangeType::kIpV6_Lost;
    vexo_check(chip::DeviceLayer::PlatformMgr().PostEvent(&event) == CHIP_NO_ERROR);
    event = chip::DeviceLayer::ChipDeviceEvent{};
    event.Type = chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
    vexo_check(chip::DeviceLayer::PlatformMgr().PostEvent(&event) == CHIP_NO_ERROR);
    RunOnStackThread([] {});
}

// Copies the frame into a pool pbuf and hands it to the interface's input, which is tcpip_input
// and queues it in lwIP's mailbox. If that refuses the pbuf, the pbuf is still this function's to
// free. A frame over 65535 bytes, or an empty pool, fails the checks.
void TestNetwork::Receive(const std::vector<uint8_t>& frame) {
    pbuf* packet = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(frame.size()), PBUF_POOL);
    vexo_check(packet != nullptr);
    vexo_check(pbuf_take(packet, frame.data(), static_cast<u16_t>(frame.size())) == ERR_OK);
    if (g_netif.input(packet, &g_netif) != ERR_OK) pbuf_free(packet);
}

// The UDP length covers the 8-byte header plus the body, and the checksum covers the IPv6
// pseudo-header. A computed 0 is sent as 0xFFFF because a zero UDP checksum is not accepted over
// IPv6. A multicast destination (first byte 0xFF) maps to 33:33 followed by the address's last
// four bytes, so ff02::fb goes to 33:33:00:00:00:fb; any other destination goes to the device MAC.
void TestNetwork::SendUdp(const Ipv6Bytes& destination, uint16_t source_port, uint16_t destination_port,
                          const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> udp(8 + payload.size(), 0);
    sim::nwp::put_be16(&udp[0], source_port);
    sim::nwp::put_be16(&udp[2], destination_port);
    sim::nwp::put_be16(&udp[4], static_cast<uint16_t>(udp.size()));
    if (!payload.empty()) memcpy(&udp[8], payload.data(), payload.size());
    const Ipv6Bytes source = PeerAddress();
    uint16_t checksum = sim::nwp::ipv6_upper_checksum(to_nwp(source), to_nwp(destination), kNextHeaderUdp, udp.data(),
                                                      udp.size());
    if (checksum == 0) checksum = 0xFFFF;
    sim::nwp::put_be16(&udp[6], checksum);
    const bool multicast = destination[0] == 0xFF;
    const MacAddress to = multicast ? MacAddress{0x33, 0x33, destination[12], destination[13], destination[14], destination[15]}
                                    : kDeviceMac;
    Receive(ipv6_frame(to, kPeerMac, source, destination, kNextHeaderUdp, 255, udp));
    Settle();
}

namespace {

// Returns once lwIP's thread has handled everything in its mailbox before the call.
void settle_lwip() {
    VexoSemaphore* done = vexo_semaphore_alloc(1, 0);
    vexo_check(tcpip_callback(reached, done) == ERR_OK);
    vexo_check(vexo_semaphore_acquire(done, VexoWaitForever) == VexoStatusOk);
    vexo_semaphore_free(done);
}

}  // namespace

void TestNetwork::Settle() {
    // The frames handed in, then what they handed to the stack's thread, then the
    // neighbour advertisements the stack's replies asked for (the replies go out then).
    settle_lwip();
    RunOnStackThread([] {});
    settle_lwip();
}

// mFrames and mFrameTicks grow together, so index i in one matches index i in the other.
void TestNetwork::Sent(const uint8_t* frame, size_t size) {
    mFrames.emplace_back(frame, frame + size);
    mFrameTicks.push_back(vexo_get_tick());
    // A neighbour solicitation for a peer's address: the peer answers it.
    if (size < kEthernetHeader + kIpv6Header + 24) return;
    const uint8_t* ip = frame + kEthernetHeader;
    const uint8_t* icmp = ip + kIpv6Header;
    if (frame[12] != 0x86 || frame[13] != 0xDD || ip[6] != kNextHeaderIcmp6 || icmp[0] != kNeighbourSolicitation) return;
    const Ipv6Bytes source = bytes_at(ip + 8);
    const Ipv6Bytes target = bytes_at(icmp + 8);
    // The peer does not answer for the device's own address, nor a solicitation from the
    // unspecified all-zero source, which has no address to reply to.
    if (target == DeviceAddress() || source == Ipv6Bytes{}) return;
    // Layout: type, code, checksum at 2, flags at 4, the target at 8, then the option type 2 with
    // length 1 (one 8-byte unit) holding kPeerMac. The checksum is computed while its own field is
    // still zero, with the target as source and the soliciting address as destination.
    std::vector<uint8_t> advert(32, 0);
    advert[0] = kNeighbourAdvertisement;
    advert[4] = 0x60;  // solicited, override
    memcpy(&advert[8], target.data(), 16);
    advert[24] = 2;  // target link-layer address
    advert[25] = 1;
    memcpy(&advert[26], kPeerMac.data(), 6);
    sim::nwp::put_be16(&advert[2], sim::nwp::ipv6_upper_checksum(to_nwp(target), to_nwp(source), kNextHeaderIcmp6,
                                                                 advert.data(), advert.size()));
    // Handed in through lwIP's mailbox without waiting (the caller may hold its lock).
    Receive(ipv6_frame(kDeviceMac, kPeerMac, target, source, kNextHeaderIcmp6, 255, advert));
}

// Skips frames that are not IPv6 UDP, and any whose UDP length is under 8 or runs past the frame.
// The payload is the UDP length minus 8, so padding after it is dropped. Ticks, destination MACs
// and hop limits are kept so tests can check timing and multicast.
std::vector<SentDatagram> TestNetwork::Datagrams() const {
    std::vector<SentDatagram> datagrams;
    for (size_t i = 0; i < mFrames.size(); ++i) {
        const std::vector<uint8_t>& frame = mFrames[i];
        if (frame.size() < kEthernetHeader + kIpv6Header + 8 || frame[12] != 0x86 || frame[13] != 0xDD) continue;
        const uint8_t* ip = frame.data() + kEthernetHeader;
        if (ip[6] != kNextHeaderUdp) continue;
        const uint8_t* udp = ip + kIpv6Header;
        const size_t length = sim::nwp::be16(udp + 4);
        if (length < 8 || kEthernetHeader + kIpv6Header + length > frame.size()) continue;
        SentDatagram datagram;
        datagram.tick = mFrameTicks[i];
        memcpy(datagram.destination_mac.data(), frame.data(), 6);
        datagram.source = bytes_at(ip + 8);
        datagram.destination = bytes_at(ip + 24);
        datagram.hop_limit = ip[7];
        datagram.source_port = sim::nwp::be16(udp);
        datagram.destination_port = sim::nwp::be16(udp + 2);
        datagram.payload.assign(udp + 8, udp + length);
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

}  // namespace matter_testing
