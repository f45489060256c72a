// The stack's minimal Multicast DNS responder (RFC 6762) on one interface: UDP port 5353
// in the group ff02::fb, advertising the commissionable node (commissionable_records.h)
// and an operational instance for each fabric (operational_records.h). It announces an
// instance's records when its advertising starts (twice, a second apart), answers
// queries for them (to the group, or to the querier when it asks for a unicast response
// or queries from another port; one reply for each instance that has answers), and sends
// goodbyes (TTL 0) when they are withdrawn.
// Everything runs on the stack's thread with the stack lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/dnssd/commissionable_records.h"
#include "matter/dnssd/operational_records.h"
#include "matter/inet/udp_endpoint.h"
#include "matter/system/layer.h"

namespace chip {
namespace Dnssd {

class Advertiser {
public:
    static constexpr uint8_t kAnnouncements = 2;
    static constexpr uint32_t kAnnouncementIntervalMs = 1000;
    // Responses are sent with the hop limit a link's own protocols use.
    static constexpr uint8_t kHopLimit = 255;
    // Operational instances advertised at once (one for each fabric of a full table, and
    // one for the fabric being commissioned).
    static constexpr size_t kMaxOperationalNodes = 6;

    struct Counters {
        uint32_t queries_answered = 0;   // a reply went out for the query
        uint32_t nothing_to_answer = 0;  // a query this responder had nothing (new) for
        uint32_t ignored = 0;            // responses, other opcodes, response codes
        uint32_t dropped_malformed = 0;  // refused as not a well-formed message
        uint32_t dropped_too_long = 0;   // the reply would not fit in one message
        uint32_t multicast_replies = 0;
        uint32_t unicast_replies = 0;
        uint32_t announcements = 0;
        uint32_t goodbyes = 0;  // goodbye messages, one for each instance withdrawn
        Inet::UdpEndpoint::Counters port;  // what the port received, dropped and sent
    };

    // Listens on the interface. Advertising starts only when asked.
    CHIP_ERROR Open(Inet::InterfaceId interface);
    // Stops listening; what was advertised (the commissionable node and the operational
    // instances) stops without goodbyes (the interface is gone).
    void Close();
    bool IsOpen() const { return mEndpoint.IsOpen(); }
    Inet::InterfaceId GetInterface() const { return mEndpoint.GetInterface(); }

    // Advertises `node` from now on, in place of anything advertised before, and starts
    // its announcements. The responder must be open.
    CHIP_ERROR Advertise(const CommissionableNode& node);
    // Withdraws the commissionable node, with a goodbye.
    void Withdraw();
    // The commissionable node is advertised.
    bool IsAdvertising() const { return !mCommissionable.records.IsEmpty(); }
    // The commissionable node's instance name (empty when it is not advertised).
    const char* InstanceName() const { return IsAdvertising() ? mNode.instance_name : ""; }

    // Advertises one fabric's operational instance from now on, in place of the one with
    // the same compressed fabric id and node id, and starts its announcements. The
    // responder must be open; CHIP_ERROR_NO_MEMORY when kMaxOperationalNodes others are
    // advertised.
    CHIP_ERROR Advertise(const OperationalNode& node);
    // Withdraws the operational instance of `node`'s compressed fabric id and node id, with
    // a goodbye; nothing when it is not advertised.
    void Withdraw(const OperationalNode& node);
    bool IsAdvertising(const OperationalNode& node) const;
    // The operational instances advertised, in the order they were first advertised.
    size_t OperationalNodeCount() const { return mOperationalCount; }
    const OperationalNode& GetOperationalNode(size_t index) const { return mOperationalNodes[index]; }

    Counters GetCounters() const;

private:
    // One instance's records and its announcements still to come.
    struct Instance {
        RecordSet records;
        uint8_t announcements_left = 0;
        uint64_t next_announcement_ms = 0;
    };

    static void OnDatagram(void* context, const uint8_t* data, size_t size, const Inet::PeerAddress& source,
                           bool to_group);
    static void OnAnnouncementTimer(System::Layer* layer, void* self);
    void Receive(const uint8_t* data, size_t size, const Inet::PeerAddress& source, bool to_group);
    // Announces `instance` now, as the first of kAnnouncements.
    void StartAnnouncements(Instance& instance);
    // The announcements that are due, and the timer for the next one.
    void Announce();
    void SendUnsolicited(Instance& instance, bool goodbye);
    size_t FindOperational(const OperationalNode& node) const;
    void Send(const Inet::PeerAddress& destination, const uint8_t* data, size_t size, uint32_t& counter);
    Inet::PeerAddress Group() const;
    uint64_t NowMs() const;

    Inet::UdpEndpoint mEndpoint;
    CommissionableNode mNode;
    Instance mCommissionable;
    OperationalNode mOperationalNodes[kMaxOperationalNodes];
    Instance mOperational[kMaxOperationalNodes];
    size_t mOperationalCount = 0;
    Counters mCounters;
};

}  // namespace Dnssd
}  // namespace chip
