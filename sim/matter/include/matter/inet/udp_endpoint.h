// A UDP port of the stack on one interface of the IP stack (IPv6), optionally in a
// multicast group. The IP stack's thread receives; each datagram is copied and handed to
// the stack's thread, where the handler runs with the stack lock. Opening, closing and
// sending happen on the stack's thread with the stack lock, and take the IP stack's core
// lock for each step, in that order; the IP stack's thread never waits for the stack lock.
//
// What the IP stack's thread hands over is bounded: a datagram longer than one message
// or one that finds four of its class still waiting for the stack's thread is dropped and
// counted. A port may name a first class of datagrams (SetFirstClass): those have four
// places of their own, which no other datagram takes, so a flood of the rest never keeps
// them from the stack.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "matter/core/error.h"
#include "matter/inet/interfaces.h"

struct udp_pcb;
struct pbuf;

namespace chip {
namespace Inet {

// What unicast datagrams are sent with unless a protocol asks otherwise.
constexpr uint8_t kDefaultHopLimit = 64;

// An IPv6 address with its interface (the zone of a link-local or multicast address) and
// a port.
struct PeerAddress {
    IPAddress address;
    uint8_t interface_index = 0;
    uint16_t port = 0;
};

class UdpEndpoint {
public:
    static constexpr size_t kMaxDatagramSize = 1452;
    static constexpr uint8_t kMaxPending = 4;

    // On the stack's thread, with the stack lock: one received datagram. `to_group` tells
    // that it was sent to the multicast group rather than to one of the device's addresses.
    using ReceiveHandler = void (*)(void* context, const uint8_t* data, size_t size, const PeerAddress& source,
                                    bool to_group);
    // On the IP stack's thread: whether a datagram (its first `size` bytes, at most
    // kClassHeadSize) is of the first class.
    static constexpr size_t kClassHeadSize = 8;
    using ClassTest = bool (*)(const uint8_t* head, size_t size);

    struct Counters {
        uint32_t received = 0;           // handed to the handler
        uint32_t dropped_oversized = 0;  // longer than kMaxDatagramSize
        uint32_t dropped_busy = 0;       // kMaxPending were waiting, or the stack's queue refused it
        uint32_t sent = 0;
        uint32_t send_failures = 0;
    };

    UdpEndpoint() = default;
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Binds `port` on the interface (which must be up), joins `group` when given (its MLD
    // membership), and sends with `hop_limit`. CHIP_ERROR_INCORRECT_STATE when already
    // open or the interface is not up; CHIP_ERROR_NO_MEMORY when the IP stack refuses.
    CHIP_ERROR Open(InterfaceId interface, uint16_t port, const IPAddress* group, uint8_t hop_limit,
                    ReceiveHandler handler, void* context);
    // Datagrams that pass `test` go in places of their own from now on (null: none).
    void SetFirstClass(ClassTest test) { mFirstClass.store(test); }
    // Leaves the group and unbinds; datagrams still on their way to the stack's thread are
    // dropped there.
    void Close();
    // Joins or leaves a further multicast group on the endpoint's interface (its MLD
    // membership); the endpoint must be open. CHIP_ERROR_NO_MEMORY when the IP stack
    // refuses the membership.
    CHIP_ERROR JoinGroup(const IPAddress& group);
    void LeaveGroup(const IPAddress& group);
    bool IsOpen() const { return mPcb != nullptr; }
    InterfaceId GetInterface() const { return mInterface; }
    uint16_t GetPort() const { return mPort; }
    // To a peer, or with a multicast address to the group on the interface.
    CHIP_ERROR SendTo(const PeerAddress& destination, const uint8_t* data, size_t size);
    Counters GetCounters() const;

    // The IP stack's receive callback (on its thread, with its core lock).
    void OnReceive(pbuf* packet, const PeerAddress& source, bool to_group);

private:
    struct Pending;
    static void Deliver(intptr_t pending);

    udp_pcb* mPcb = nullptr;
    InterfaceId mInterface;
    uint16_t mPort = 0;
    bool mHasGroup = false;
    IPAddress mGroup;
    ReceiveHandler mHandler = nullptr;
    void* mContext = nullptr;
    // Each opening is one generation: a datagram of an earlier one is not delivered.
    uint32_t mGeneration = 0;
    // Datagrams on their way: [0] of the first class, [1] the others.
    std::atomic<uint8_t> mPending[2] = {0, 0};
    std::atomic<ClassTest> mFirstClass{nullptr};
    std::atomic<uint32_t> mDroppedOversized{0};
    std::atomic<uint32_t> mDroppedBusy{0};
    uint32_t mReceived = 0;
    uint32_t mSent = 0;
    uint32_t mSendFailures = 0;
};

}  // namespace Inet
}  // namespace chip
