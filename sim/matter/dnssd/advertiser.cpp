// The stack's Multicast DNS responder.
#include "matter/dnssd/advertiser.h"

#include <string.h>

#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/platform_manager.h"
#include "matter/system/clock.h"

namespace chip {
namespace Dnssd {

using namespace Mdns;

namespace {

// A message buffer on the heap for the time of one reply.
struct MessageBuffer {
    MessageBuffer() : bytes(static_cast<uint8_t*>(Platform::MemoryAlloc(kMaxMessageSize))), writer(bytes, kMaxMessageSize) {}
    ~MessageBuffer() { Platform::MemoryFree(bytes); }
    // Copying is deleted because the destructor frees bytes, and two copies would free the same
    // block twice.
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    // bytes must stay declared before writer: members initialise in declaration order, and writer
    // is built over bytes.
    uint8_t* bytes;
    MessageWriter writer;
};

}  // namespace

CHIP_ERROR Advertiser::Open(Inet::InterfaceId interface) {
    Inet::IPAddress group;
    memcpy(group.Addr, kGroupAddress, sizeof(group.Addr));
    // Joins the multicast group on this interface and routes every datagram to OnDatagram with
    // this object as context.
    ReturnErrorOnFailure(mEndpoint.Open(interface, kPort, &group, kHopLimit, OnDatagram, this));
    char name[16] = {};
    (void)interface.GetInterfaceName(name, sizeof name);
    ChipLogProgress(Discovery, "mDNS responder listening on %s, UDP port %u", name, static_cast<unsigned>(kPort));
    return CHIP_NO_ERROR;
}

void Advertiser::Close() {
    if (!mEndpoint.IsOpen()) return;
    // The timer is cancelled first so that no announcement fires on a closed endpoint. Unlike
    // Withdraw, closing sends no goodbyes.
    DeviceLayer::SystemLayer().CancelTimer(OnAnnouncementTimer, this);
    if (IsAdvertising()) ChipLogProgress(Discovery, "Commissionable node %s no longer advertised", mNode.instance_name);
    mCommissionable.records.Clear();
    mCommissionable.announcements_left = 0;
    for (size_t i = 0; i < mOperationalCount; ++i) {
        char name[kOperationalInstanceNameSize];
        MakeOperationalInstanceName(mOperationalNodes[i], name);
        ChipLogProgress(Discovery, "Operational node %s no longer advertised", name);
        mOperational[i].records.Clear();
        mOperational[i].announcements_left = 0;
    }
    mOperationalCount = 0;
    mEndpoint.Close();
    ChipLogProgress(Discovery, "mDNS responder closed");
}

CHIP_ERROR Advertiser::Advertise(const CommissionableNode& node) {
    VerifyOrReturnError(mEndpoint.IsOpen(), CHIP_ERROR_INCORRECT_STATE);
    // The records are built from the stored copy in mNode. A second call replaces the node and
    // restarts the announcement count.
    mNode = node;
    mCommissionable.records.Build(mNode);
    ChipLogProgress(Discovery, "Advertising commissionable node %s: _L%u _S%u%s, vendor %u, product %u, port %u",
                    mNode.instance_name, static_cast<unsigned>(mNode.long_discriminator),
                    static_cast<unsigned>(mNode.long_discriminator >> 8), mNode.commissioning_mode ? " _CM" : "",
                    static_cast<unsigned>(mNode.vendor_id), static_cast<unsigned>(mNode.product_id),
                    static_cast<unsigned>(mNode.port));
    StartAnnouncements(mCommissionable);
    return CHIP_NO_ERROR;
}

void Advertiser::Withdraw() {
    if (!IsAdvertising()) return;
    ChipLogProgress(Discovery, "Commissionable node %s withdrawn", mNode.instance_name);
    // The goodbye must be written while the records still exist, because it is built from them.
    SendUnsolicited(mCommissionable, true);
    mCommissionable.records.Clear();
    mCommissionable.announcements_left = 0;
}

size_t Advertiser::FindOperational(const OperationalNode& node) const {
    for (size_t i = 0; i < mOperationalCount; ++i) {
        if (mOperationalNodes[i].SameInstance(node)) return i;
    }
    // kMaxOperationalNodes can never be a valid index, so it serves as the not-found result.
    return kMaxOperationalNodes;
}

bool Advertiser::IsAdvertising(const OperationalNode& node) const { return FindOperational(node) < kMaxOperationalNodes; }

CHIP_ERROR Advertiser::Advertise(const OperationalNode& node) {
    VerifyOrReturnError(mEndpoint.IsOpen(), CHIP_ERROR_INCORRECT_STATE);
    size_t index = FindOperational(node);
    // Re-advertising an existing instance rewrites its slot in place. A new instance takes the
    // next free slot, or the call fails with CHIP_ERROR_NO_MEMORY once the table is full.
    if (index == kMaxOperationalNodes) {
        VerifyOrReturnError(mOperationalCount < kMaxOperationalNodes, CHIP_ERROR_NO_MEMORY);
        index = mOperationalCount++;
    }
    mOperationalNodes[index] = node;
    mOperational[index].records.Build(node);
    char name[kOperationalInstanceNameSize];
    MakeOperationalInstanceName(node, name);
    ChipLogProgress(Discovery, "Advertising operational node %s, port %u", name, static_cast<unsigned>(node.port));
    StartAnnouncements(mOperational[index]);
    return CHIP_NO_ERROR;
}

void Advertiser::Withdraw(const OperationalNode& node) {
    const size_t index = FindOperational(node);
    if (index == kMaxOperationalNodes) return;
    char name[kOperationalInstanceNameSize];
    MakeOperationalInstanceName(mOperationalNodes[index], name);
    ChipLogProgress(Discovery, "Operational node %s withdrawn", name);
    SendUnsolicited(mOperational[index], true);
    // The later instances move up one place.
    for (size_t i = index + 1; i < mOperationalCount; ++i) {
        mOperationalNodes[i - 1] = mOperationalNodes[i];
        mOperational[i - 1] = mOperational[i];
    }
    --mOperationalCount;
    // The vacated last slot is cleared so that its old records cannot be announced or answered
    // again.
    mOperational[mOperationalCount].records.Clear();
    mOperational[mOperationalCount].announcements_left = 0;
}

void Advertiser::StartAnnouncements(Instance& instance) {
    instance.announcements_left = kAnnouncements;
    // Making the instance due now means the Announce call below sends its first announcement at
    // once.
    instance.next_announcement_ms = NowMs();
    Announce();
}

void Advertiser::OnAnnouncementTimer(System::Layer*, void* self) { static_cast<Advertiser*>(self)->Announce(); }

void Advertiser::Announce() {
    // The single timer serves every instance, so it is cancelled and then re-armed for the
    // earliest due time.
    DeviceLayer::SystemLayer().CancelTimer(OnAnnouncementTimer, this);
    const uint64_t now = NowMs();
    bool pending = false;
    uint64_t next = 0;
    const auto announce = [&](Instance& instance) {
        if (instance.announcements_left == 0 || instance.records.IsEmpty()) return;
        if (instance.next_announcement_ms <= now) {
            SendUnsolicited(instance, false);
            --instance.announcements_left;
            // For example, if an instance is sent at now = 1000 and the interval is I, it next
            // comes due at 1000 + I. An instance that has just used its last announcement is no
            // longer pending.
            instance.next_announcement_ms = now + kAnnouncementIntervalMs;
            if (instance.announcements_left == 0) return;
        }
        // This takes the minimum over all instances still pending, whether they were sent on this
        // pass or not yet due.
        if (!pending || instance.next_announcement_ms < next) next = instance.next_announcement_ms;
        pending = true;
    };
    announce(mCommissionable);
    for (size_t i = 0; i < mOperationalCount; ++i) announce(mOperational[i]);
    if (!pending) return;
    const CHIP_ERROR err = DeviceLayer::SystemLayer().StartTimer(
        System::Clock::Timeout(static_cast<uint32_t>(next - now)), OnAnnouncementTimer, this);
    if (err != CHIP_NO_ERROR) ChipLogError(Discovery, "mDNS: next announcement not scheduled: %s", err.Format());
}

void Advertiser::SendUnsolicited(Instance& instance, bool goodbye) {
    MessageBuffer buffer;
    instance.records.WriteAnnouncement(buffer.writer, goodbye, NowMs());
    // A message that overflowed is not sent at all, so neither counter moves.
    if (buffer.writer.Overflowed()) {
        ChipLogError(Discovery, "mDNS: the records do not fit in one message");
        return;
    }
    Send(Group(), buffer.bytes, buffer.writer.Length(), goodbye ? mCounters.goodbyes : mCounters.announcements);
}

void Advertiser::OnDatagram(void* context, const uint8_t* data, size_t size, const Inet::PeerAddress& source,
                            bool to_group) {
    static_cast<Advertiser*>(context)->Receive(data, size, source, to_group);
}

void Advertiser::Receive(const uint8_t* data, size_t size, const Inet::PeerAddress& source, bool to_group) {
    QuerySource from;
    // Any source port other than the mDNS port marks the query as a legacy one.
    from.legacy = source.port != kPort;
    from.to_group = to_group;
    const MessageReader query(data, size);
    const uint64_t now = NowMs();
    MessageBuffer multicast;
    MessageBuffer unicast;
    // The commissionable node's records (empty or not) read the query first: whether it is
    // one to answer at all does not depend on the records.
    const QueryOutcome first = mCommissionable.records.Answer(query, from, now, multicast.writer, unicast.writer);
    switch (first.kind) {
    case QueryOutcome::Kind::kMalformed:
        ++mCounters.dropped_malformed;
        ChipLogDetail(Discovery, "mDNS: message of %u bytes from port %u dropped: %s", static_cast<unsigned>(size),
                      static_cast<unsigned>(source.port), ParseErrorText(first.error));
        // A malformed or ignored message returns here, before any operational instance sees it.
        return;
    case QueryOutcome::Kind::kIgnored:
        ++mCounters.ignored;
        return;
    default:
        break;
    }
    bool answered = false;
    bool too_long = false;
    const auto reply = [&](const QueryOutcome& outcome) {
        answered = answered || outcome.kind == QueryOutcome::Kind::kAnswered;
        too_long = too_long || outcome.kind == QueryOutcome::Kind::kReplyTooLong;
        if (outcome.multicast) Send(Group(), multicast.bytes, multicast.writer.Length(), mCounters.multicast_replies);
        if (outcome.unicast) Send(source, unicast.bytes, unicast.writer.Length(), mCounters.unicast_replies);
    };
    reply(first);
    for (size_t i = 0; i < mOperationalCount; ++i) {
        reply(mOperational[i].records.Answer(query, from, now, multicast.writer, unicast.writer));
    }
    // A reply that was too long takes precedence in the counters over an answered one.
    if (too_long) {
        ++mCounters.dropped_too_long;
        ChipLogDetail(Discovery, "mDNS: reply to %u bytes from port %u does not fit in one message",
                      static_cast<unsigned>(size), static_cast<unsigned>(source.port));
    } else if (answered) {
        ++mCounters.queries_answered;
    } else {
        ++mCounters.nothing_to_answer;
    }
}

void Advertiser::Send(const Inet::PeerAddress& destination, const uint8_t* data, size_t size, uint32_t& counter) {
    // The counter passed by reference moves only when the endpoint accepted the datagram.
    if (mEndpoint.SendTo(destination, data, size) == CHIP_NO_ERROR) ++counter;
}

Inet::PeerAddress Advertiser::Group() const {
    Inet::PeerAddress group;
    memcpy(group.address.Addr, kGroupAddress, sizeof(group.address.Addr));
    // Multicast replies and announcements go out on the interface the endpoint was opened on.
    group.interface_index = mEndpoint.GetInterface().GetIndex();
    group.port = kPort;
    return group;
}

// A monotonic clock keeps the due times in Announce from jumping with wall-clock changes.
uint64_t Advertiser::NowMs() const { return System::Clock::SystemClock().GetMonotonicMilliseconds64().count(); }

Advertiser::Counters Advertiser::GetCounters() const {
    Counters counters = mCounters;
    // The port counters are read from the endpoint at the time of the call, not stored in
    // mCounters.
    counters.port = mEndpoint.GetCounters();
    return counters;
}

}  // namespace Dnssd
}  // namespace chip
