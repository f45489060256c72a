// UDP ports of the stack on the IP stack's interfaces.
#include "matter/inet/udp_endpoint.h"

// Debian's lwipopts.h declares the core-lock hooks without C linkage of their own.
extern "C" {
#include <lwip/ip6_addr.h>
#include <lwip/mld6.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/udp.h>
}
#include <string.h>

#include "core_lock.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace Inet {

namespace {

// Copies the 16 bytes, then sets the zone to the endpoint's interface only for addresses lwIP says
// need one. This ties link-scoped destinations and groups to that link.
ip6_addr_t to_lwip(const IPAddress& address, uint8_t interface_index) {
    ip6_addr_t lwip;
    memcpy(lwip.addr, address.Addr, sizeof(lwip.addr));
    ip6_addr_clear_zone(&lwip);
    // Only the scopes that name a link carry a zone (a site's group address has none).
    if (ip6_addr_has_scope(&lwip, IP6_UNKNOWN)) ip6_addr_set_zone(&lwip, interface_index);
    return lwip;
}

// Runs on lwIP's thread as the receive callback set in Open, with `arg` being the endpoint. The
// packet passes to OnReceive, which frees it on every path.
void receive(void* arg, udp_pcb*, pbuf* packet, const ip_addr_t* address, u16_t port) {
    PeerAddress source;
    memcpy(source.address.Addr, ip_2_ip6(address)->addr, sizeof(source.address.Addr));
    source.interface_index = ip6_addr_zone(ip_2_ip6(address));
    // An unzoned source, such as a global address, takes the index of the interface the datagram
    // came in on.
    if (source.interface_index == 0) source.interface_index = netif_get_index(ip_current_input_netif());
    source.port = port;
    const bool to_group = ip6_addr_ismulticast(ip6_current_dest_addr());
    static_cast<UdpEndpoint*>(arg)->OnReceive(packet, source, to_group);
}

}  // namespace

// A datagram on its way from the IP stack's thread to the stack's.
struct UdpEndpoint::Pending {
    UdpEndpoint* endpoint;
    // The endpoint's generation when the datagram arrived. Deliver drops the datagram if the
    // endpoint has since closed or reopened.
    uint32_t generation;
    uint8_t place;  // the class whose places it takes
    PeerAddress source;
    bool to_group;
    size_t size;
    // The datagram's bytes. The block is allocated with `size` extra bytes, so the data runs past
    // this array.
    uint8_t data[1];
};

// Must run on the stack's thread with its lock held, on a closed endpoint, and the interface must
// exist and be up. Binding to the any address on `port` and then to the interface limits the
// socket to that link. On a failed bind or group join, the new pcb is removed and the endpoint
// stays closed.
CHIP_ERROR UdpEndpoint::Open(InterfaceId interface, uint16_t port, const IPAddress* group, uint8_t hop_limit,
                             ReceiveHandler handler, void* context) {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(mPcb == nullptr, CHIP_ERROR_INCORRECT_STATE);
    CoreLock lock;
    netif* n = netif_get_by_index(interface.GetIndex());
    VerifyOrReturnError(n != nullptr && netif_is_up(n), CHIP_ERROR_INCORRECT_STATE);
    udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
    VerifyOrReturnError(pcb != nullptr, CHIP_ERROR_NO_MEMORY);
    if (udp_bind(pcb, IP6_ADDR_ANY, port) != ERR_OK) {
        udp_remove(pcb);
        return CHIP_ERROR_INCORRECT_STATE;
    }
    udp_bind_netif(pcb, n);
    if (group != nullptr) {
        const ip6_addr_t address = to_lwip(*group, interface.GetIndex());
        if (mld6_joingroup_netif(n, &address) != ERR_OK) {
            udp_remove(pcb);
            return CHIP_ERROR_NO_MEMORY;
        }
        mGroup = *group;
    }
    // The hop limit applies to unicast and multicast sends alike, and multicast leaves through the
    // endpoint's interface.
    pcb->ttl = hop_limit;
    udp_set_multicast_ttl(pcb, hop_limit);
    udp_set_multicast_netif_index(pcb, interface.GetIndex());
    mHasGroup = group != nullptr;
    mInterface = interface;
    mPort = port;
    mHandler = handler;
    mContext = context;
    // A new generation makes Deliver discard datagrams queued under an earlier opening.
    ++mGeneration;
    udp_recv(pcb, receive, this);
    mPcb = pcb;
    return CHIP_NO_ERROR;
}

// Groups joined here are not remembered by the endpoint. Close leaves only the group given to
// Open.
CHIP_ERROR UdpEndpoint::JoinGroup(const IPAddress& group) {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    VerifyOrReturnError(mPcb != nullptr, CHIP_ERROR_INCORRECT_STATE);
    CoreLock lock;
    netif* n = netif_get_by_index(mInterface.GetIndex());
    VerifyOrReturnError(n != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const ip6_addr_t address = to_lwip(group, mInterface.GetIndex());
    return mld6_joingroup_netif(n, &address) == ERR_OK ? CHIP_NO_ERROR : CHIP_ERROR_NO_MEMORY;
}

// Does nothing on a closed endpoint, and a failure to leave is ignored.
void UdpEndpoint::LeaveGroup(const IPAddress& group) {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    if (mPcb == nullptr) return;
    CoreLock lock;
    netif* n = netif_get_by_index(mInterface.GetIndex());
    const ip6_addr_t address = to_lwip(group, mInterface.GetIndex());
    if (n != nullptr) (void)mld6_leavegroup_netif(n, &address);
}

// Leaves Open's group and removes the pcb under the core lock, so no receive callback follows. The
// generation bump makes Deliver drop datagrams already scheduled.
void UdpEndpoint::Close() {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    if (mPcb == nullptr) return;
    CoreLock lock;
    if (mHasGroup) {
        netif* n = netif_get_by_index(mInterface.GetIndex());
        const ip6_addr_t address = to_lwip(mGroup, mInterface.GetIndex());
        if (n != nullptr) (void)mld6_leavegroup_netif(n, &address);
    }
    udp_remove(mPcb);
    mPcb = nullptr;
    mHasGroup = false;
    mInterface = InterfaceId::Null();
    mPort = 0;
    ++mGeneration;
}

// Runs on lwIP's thread. Oversized datagrams are counted and dropped. The rest go to place 0 when
// the class test passes and place 1 otherwise. Each place has its own limit of kMaxPending queued
// datagrams, so one class cannot use up the other's room.
void UdpEndpoint::OnReceive(pbuf* packet, const PeerAddress& source, bool to_group) {
    const size_t size = packet->tot_len;
    if (size > kMaxDatagramSize) {
        ++mDroppedOversized;
        pbuf_free(packet);
        return;
    }
    uint8_t place = 1;
    if (const ClassTest test = mFirstClass.load()) {
        uint8_t head[kClassHeadSize];
        // A short datagram gives a head_size below kClassHeadSize, and the test is told how many
        // bytes it got.
        const size_t head_size = pbuf_copy_partial(packet, head, static_cast<u16_t>(sizeof head), 0);
        if (test(head, head_size)) place = 0;
    }
    std::atomic<uint8_t>& waiting = mPending[place];
    // fetch_add reserves a place before any work is done. When the count was already at the limit,
    // the reservation is undone and the datagram dropped.
    if (waiting.fetch_add(1) >= kMaxPending) {
        --waiting;
        ++mDroppedBusy;
        pbuf_free(packet);
        return;
    }
    auto* pending = static_cast<Pending*>(Platform::MemoryAlloc(sizeof(Pending) + size));
    if (pending == nullptr) {
        --waiting;
        ++mDroppedBusy;
        pbuf_free(packet);
        return;
    }
    pending->endpoint = this;
    pending->generation = mGeneration;
    pending->place = place;
    pending->source = source;
    pending->to_group = to_group;
    pending->size = pbuf_copy_partial(packet, pending->data, static_cast<u16_t>(size), 0);
    // The bytes are copied out, so the pbuf goes back to lwIP at once, before the stack's thread
    // runs.
    pbuf_free(packet);
    // If the work cannot be queued, both the copy and the reservation are given back.
    if (DeviceLayer::PlatformMgr().ScheduleWork(Deliver, reinterpret_cast<intptr_t>(pending)) != CHIP_NO_ERROR) {
        Platform::MemoryFree(pending);
        --waiting;
        ++mDroppedBusy;
    }
}

// Runs on the stack's thread. The reservation is released first so the lwIP side can queue again.
// The handler runs only for an open endpoint of the same generation. The bytes it gets are freed
// as soon as it returns, so a handler that keeps them must copy them.
void UdpEndpoint::Deliver(intptr_t arg) {
    auto* pending = reinterpret_cast<Pending*>(arg);
    UdpEndpoint* endpoint = pending->endpoint;
    --endpoint->mPending[pending->place];
    if (endpoint->mPcb != nullptr && pending->generation == endpoint->mGeneration) {
        ++endpoint->mReceived;
        endpoint->mHandler(endpoint->mContext, pending->data, pending->size, pending->source, pending->to_group);
    }
    Platform::MemoryFree(pending);
}

// Must run on the stack's thread on an open endpoint, and oversized data is refused before any
// counter moves. The datagram goes out on the endpoint's interface with the destination zoned to
// it. lwIP does not keep the pbuf, so it is freed here after the send.
CHIP_ERROR UdpEndpoint::SendTo(const PeerAddress& destination, const uint8_t* data, size_t size) {
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    VerifyOrReturnError(mPcb != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(size <= kMaxDatagramSize, CHIP_ERROR_MESSAGE_TOO_LONG);
    CoreLock lock;
    netif* n = netif_get_by_index(mInterface.GetIndex());
    pbuf* packet = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(size), PBUF_RAM);
    if (n == nullptr || packet == nullptr) {
        if (packet != nullptr) pbuf_free(packet);
        ++mSendFailures;
        return n == nullptr ? CHIP_ERROR_INCORRECT_STATE : CHIP_ERROR_NO_MEMORY;
    }
    memcpy(packet->payload, data, size);
    ip_addr_t to;
    ip_addr_copy_from_ip6(to, to_lwip(destination.address, mInterface.GetIndex()));
    const err_t err = udp_sendto_if(mPcb, packet, &to, destination.port, n);
    pbuf_free(packet);
    if (err != ERR_OK) {
        ++mSendFailures;
        ChipLogDetail(Inet, "UDP %u: send of %u bytes failed: %d", static_cast<unsigned>(mPort),
                      static_cast<unsigned>(size), static_cast<int>(err));
        return CHIP_ERROR_SENDING_BLOCKED;
    }
    ++mSent;
    return CHIP_NO_ERROR;
}

UdpEndpoint::Counters UdpEndpoint::GetCounters() const {
    Counters counters;
    counters.received = mReceived;
    counters.dropped_oversized = mDroppedOversized.load();
    counters.dropped_busy = mDroppedBusy.load();
    counters.sent = mSent;
    counters.send_failures = mSendFailures;
    return counters;
}

}  // namespace Inet
}  // namespace chip
