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
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    uint8_t* bytes;
    MessageWriter writer;
};

}  // namespace

CHIP_ERROR Advertiser::Open(Inet::InterfaceId interface) {
    Inet::IPAddress group;
    memcpy(group.Addr, kGroupAddress, sizeof(group.Addr));
    ReturnErrorOnFailure(mEndpoint.Open(interface, kPort, &group, kHopLimit, OnDatagram, this));
    char name[16] = {};
    (void)interface.GetInterfaceName(name, sizeof name);
    ChipLogProgress(Discovery, "mDNS responder listening on %s, UDP port %u", name, static_cast<unsigned>(kPort));
    return CHIP_NO_ERROR;
}

void Advertiser::Close() {
    if (!mEndpoint.IsOpen()) return;
    DeviceLayer::SystemLayer().CancelTimer(OnAnnouncementTimer, this);
    mAnnouncementsLeft = 0;
    if (IsAdvertising()) ChipLogProgress(Discovery, "Commissionable node %s no longer advertised", mNode.instance_name);
    mRecords.Clear();
    mEndpoint.Close();
    ChipLogProgress(Discovery, "mDNS responder closed");
}

CHIP_ERROR Advertiser::Advertise(const CommissionableNode& node) {
    VerifyOrReturnError(mEndpoint.IsOpen(), CHIP_ERROR_INCORRECT_STATE);
    mNode = node;
    mRecords.Build(mNode);
    ChipLogProgress(Discovery, "Advertising commissionable node %s: _L%u _S%u%s, vendor %u, product %u, port %u",
                    mNode.instance_name, static_cast<unsigned>(mNode.long_discriminator),
                    static_cast<unsigned>(mNode.long_discriminator >> 8), mNode.commissioning_mode ? " _CM" : "",
                    static_cast<unsigned>(mNode.vendor_id), static_cast<unsigned>(mNode.product_id),
                    static_cast<unsigned>(mNode.port));
    DeviceLayer::SystemLayer().CancelTimer(OnAnnouncementTimer, this);
    mAnnouncementsLeft = kAnnouncements;
    SendUnsolicited(false);
    return CHIP_NO_ERROR;
}

void Advertiser::Withdraw() {
    if (!IsAdvertising()) return;
    DeviceLayer::SystemLayer().CancelTimer(OnAnnouncementTimer, this);
    mAnnouncementsLeft = 0;
    ChipLogProgress(Discovery, "Commissionable node %s withdrawn", mNode.instance_name);
    SendUnsolicited(true);
    mRecords.Clear();
}

void Advertiser::OnAnnouncementTimer(System::Layer*, void* self) { static_cast<Advertiser*>(self)->SendUnsolicited(false); }

void Advertiser::SendUnsolicited(bool goodbye) {
    MessageBuffer buffer;
    mRecords.WriteAnnouncement(buffer.writer, goodbye, NowMs());
    if (buffer.writer.Overflowed()) {
        ChipLogError(Discovery, "mDNS: the records do not fit in one message");
        return;
    }
    Send(Group(), buffer.bytes, buffer.writer.Length(), goodbye ? mCounters.goodbyes : mCounters.announcements);
    if (goodbye || mAnnouncementsLeft == 0) return;
    if (--mAnnouncementsLeft == 0) return;
    const CHIP_ERROR err = DeviceLayer::SystemLayer().StartTimer(System::Clock::Timeout(kAnnouncementIntervalMs),
                                                                  OnAnnouncementTimer, this);
    if (err != CHIP_NO_ERROR) ChipLogError(Discovery, "mDNS: next announcement not scheduled: %s", err.Format());
}

void Advertiser::OnDatagram(void* context, const uint8_t* data, size_t size, const Inet::PeerAddress& source,
                            bool to_group) {
    static_cast<Advertiser*>(context)->Receive(data, size, source, to_group);
}

void Advertiser::Receive(const uint8_t* data, size_t size, const Inet::PeerAddress& source, bool to_group) {
    QuerySource from;
    from.legacy = source.port != kPort;
    from.to_group = to_group;
    MessageBuffer multicast;
    MessageBuffer unicast;
    const QueryOutcome outcome =
        mRecords.Answer(MessageReader(data, size), from, NowMs(), multicast.writer, unicast.writer);
    switch (outcome.kind) {
    case QueryOutcome::Kind::kMalformed:
        ++mCounters.dropped_malformed;
        ChipLogDetail(Discovery, "mDNS: message of %u bytes from port %u dropped: %s", static_cast<unsigned>(size),
                      static_cast<unsigned>(source.port), ParseErrorText(outcome.error));
        return;
    case QueryOutcome::Kind::kIgnored:
        ++mCounters.ignored;
        return;
    case QueryOutcome::Kind::kNothingToAnswer:
        ++mCounters.nothing_to_answer;
        return;
    case QueryOutcome::Kind::kReplyTooLong:
        ++mCounters.dropped_too_long;
        ChipLogDetail(Discovery, "mDNS: reply to %u bytes from port %u does not fit in one message",
                      static_cast<unsigned>(size), static_cast<unsigned>(source.port));
        break;
    case QueryOutcome::Kind::kAnswered:
        ++mCounters.queries_answered;
        break;
    }
    if (outcome.multicast) Send(Group(), multicast.bytes, multicast.writer.Length(), mCounters.multicast_replies);
    if (outcome.unicast) Send(source, unicast.bytes, unicast.writer.Length(), mCounters.unicast_replies);
}

void Advertiser::Send(const Inet::PeerAddress& destination, const uint8_t* data, size_t size, uint32_t& counter) {
    if (mEndpoint.SendTo(destination, data, size) == CHIP_NO_ERROR) ++counter;
}

Inet::PeerAddress Advertiser::Group() const {
    Inet::PeerAddress group;
    memcpy(group.address.Addr, kGroupAddress, sizeof(group.address.Addr));
    group.interface_index = mEndpoint.GetInterface().GetIndex();
    group.port = kPort;
    return group;
}

uint64_t Advertiser::NowMs() const { return System::Clock::SystemClock().GetMonotonicMilliseconds64().count(); }

Advertiser::Counters Advertiser::GetCounters() const {
    Counters counters = mCounters;
    counters.port = mEndpoint.GetCounters();
    return counters;
}

}  // namespace Dnssd
}  // namespace chip
