// What the interaction model's files share: the handler of one exchange (each file adds
// the messages of its own interaction to it), the privileges and the checks of paths.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/app/data_model.h"
#include "matter/app/event_log.h"
#include "matter/app/im_engine.h"
#include "matter/app/im_messages.h"
#include "matter/messaging/exchange.h"
#include "matter/system/clock.h"
#include "matter/transport/session.h"

namespace chip {
namespace app {

// ---- Privileges (im_privileges.cpp).

Access::Privilege RequiredReadPrivilege(ClusterId cluster, AttributeId attribute);
Access::Privilege RequiredWritePrivilege(ClusterId cluster, AttributeId attribute);
Access::Privilege RequiredInvokePrivilege(ClusterId cluster, CommandId command);
Access::Privilege RequiredEventPrivilege(ClusterId cluster, EventId event);
// Commands that are only taken in a timed invoke.
bool CommandNeedsTimedInvoke(ClusterId cluster, CommandId command);

// The status an error of the data model stands for: its own for interaction-model
// errors, Failure for any other, Success for none.
inline Status StatusOfError(CHIP_ERROR error) { return StatusFromChipError(error); }

// ---- Writes and invokes (im_engine.cpp): the fields they share.

// 0 SuppressResponse, 1 TimedRequest, 2 the requests (an array, required), 3
// MoreChunkedMessages (writes only).
struct ActionRequest {
    bool suppress_response = false;
    bool timed_request = false;
    bool more_chunks = false;
    TLV::TLVReader requests;  // on the array
};
CHIP_ERROR DecodeActionRequest(ByteSpan payload, ActionRequest& request);

// The end of a response's list of statuses and of the message.
constexpr size_t kResponseTail = 1 + kMessageEndLength;

// ---- Paths (im_read.cpp).

// An AttributePathIB a read or a subscription asks for: no list index, and no attribute
// but a global one without a cluster.
CHIP_ERROR DecodeRequestedPath(TLV::TLVReader& reader, AttributePathIB& path);
// Whether one of the EventPathIBs of the array the reader is on names the event.
bool EventPathsName(TLV::TLVReader paths, const LoggedEvent& event);
// An EventFilterIB (its EventMin required).
CHIP_ERROR DecodeEventFilter(TLV::TLVReader& reader, EventNumber& event_min);
// Finds the message's field of `tag`; false when it is not there.
bool FindMessageField(const uint8_t* message, size_t length, uint8_t tag, TLV::TLVReader& field);

// Success when the device has the attribute (the global lists included); otherwise
// UnsupportedEndpoint, UnsupportedCluster or UnsupportedAttribute.
Status CheckAttributePath(const ConcreteAttributePath& path);

// How long a chunked read waits for the peer's StatusResponse (and a chunked write for
// its next chunk), and how long past a timed
// request's timeout its exchange stays to answer a late action.
constexpr System::Clock::Timeout kChunkResponseTimeout{10000};
constexpr System::Clock::Timeout kTimedGrace{1000};

constexpr size_t kMaxAttributeValueLength = InteractionModelEngine::kMaxAttributeValueLength;

// Where a read stands between its chunks.
struct ReadCursor {
    uint16_t path = 0;        // the AttributePathIB under way
    uint16_t endpoint = 0;    // endpoint index (wildcard paths)
    uint16_t cluster = 0;     // cluster index on the endpoint
    uint16_t attribute = 0;   // the cluster's attributes, then the three global lists
    uint16_t list_items = 0;  // items of a split list already sent
};

class Subscription;

// What a report is for: a read's answer, a subscription's priming, the changes since a
// subscription's last report, or its keep-alive (no attributes at all).
enum class ReportKind : uint8_t { kRead, kPriming, kChange, kKeepAlive };

// The interaction of one exchange.
class ImExchangeHandler final : public Messaging::ExchangeDelegate {
public:
    ImExchangeHandler(InteractionModelEngine& engine, Access::AccessChecker* checker)
        : mEngine(engine), mChecker(checker) {}

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

    // Ends the exchange at once (the engine's shutdown).
    void Abort();

    // im_subscribe.cpp: a report of `subscription` on `ec`, an exchange the device opened.
    void StartSubscriptionReport(Messaging::ExchangeContext* ec, Subscription& subscription, ReportKind kind);
    // The subscription goes without this handler (it was ended elsewhere).
    void DetachSubscription() { mSubscription = nullptr; }

private:
    enum class State : uint8_t {
        kIdle,                // waiting for the exchange's first message
        kAwaitingTimedAction, // a TimedRequest was answered
        kReadChunking,        // a chunk of a report went out; the peer's StatusResponse is due
        kWriteChunking,       // a chunk of a write was answered; the next is due
        kSubscriptionReport,  // a subscription's report (a chunk of it) went out; its StatusResponse is due
        kDone,
    };
    // The outcome of one attribute in a report.
    enum class Emit : uint8_t { kDone, kChunkFull };

    void Dispatch(const PayloadHeader& header, ByteSpan payload);
    // Sends a StatusResponse and, unless `expect_response`, ends the exchange.
    void SendStatusResponse(Status status, bool expect_response = false);
    void InvalidAction(const char* why);
    // Sends `length` bytes of mOut; ends the exchange unless `expect_response`.
    void Send(Protocols::InteractionModel::MsgType type, size_t length, bool expect_response);
    void Finish();

    Transport::SecureSession* Session() const;
    Access::SubjectDescriptor Subject() const;
    bool Allowed(const Access::RequestPath& path, Access::Privilege privilege);

    // im_read.cpp
    void HandleRead(ByteSpan payload);
    void SendReportChunk();
    CHIP_ERROR EncodeAttributeReports(TLV::TLVWriter& writer, bool& more);
    CHIP_ERROR ExpandPath(const AttributePathIB& path, TLV::TLVReader filters, bool has_filters, TLV::TLVWriter& writer,
                          Emit& emit);
    CHIP_ERROR EmitAttribute(const ConcreteAttributePath& path, bool wildcard, TLV::TLVReader filters,
                             bool has_filters, TLV::TLVWriter& writer, Emit& emit);
    CHIP_ERROR EmitValue(const ConcreteAttributePath& path, bool wildcard, TLV::TLVWriter& writer, Emit& emit);
    CHIP_ERROR EmitStatus(const ConcreteAttributePath& path, Status status, TLV::TLVWriter& writer, Emit& emit);
    // im_events.cpp: where a request's events start (its filters' EventMin), and the
    // EventReports of a chunk (statuses of concrete paths first, in a first report).
    EventNumber RequestedEventMin() const;
    CHIP_ERROR EncodeEventReports(TLV::TLVWriter& writer, bool& more);
    CHIP_ERROR EncodeEventStatuses(TLV::TLVWriter& writer);
    bool EventAllowed(const LoggedEvent& event);
    // im_subscribe.cpp
    void HandleSubscribe(ByteSpan payload);
    void OnSubscriptionStatus(Protocols::InteractionModel::MsgType type, ByteSpan payload);
    // Whether a change report carries the attribute.
    bool ChangeReported(const ConcreteAttributePath& path) const;
    // The subscription ends with this handler's exchange.
    void EndSubscription(const char* why);
    // im_write.cpp
    void HandleWrite(ByteSpan payload, bool timed);
    Status WriteOne(const AttributeDataIB& data);
    // im_invoke.cpp
    void HandleInvoke(ByteSpan payload, bool timed);
    // im_timed.cpp
    void HandleTimedRequest(ByteSpan payload);
    // Whether an action saying `flag` for TimedRequest may go on, `timed` telling whether
    // a TimedRequest came before it; a mismatch is answered here.
    bool TimedFlagMatches(bool flag, bool timed);
    bool TimedActionExpired() const;

    InteractionModelEngine& mEngine;
    Access::AccessChecker* mChecker;
    Messaging::ExchangeContext* mExchange = nullptr;
    State mState = State::kIdle;
    bool mInCallback = false;
    bool mClosed = false;
    bool mTimedWrite = false;
    System::Clock::Timestamp mTimedDeadline{0};

    // The read under way: its request, kept for the chunks after the first.
    uint8_t mRequest[Transport::kMaxMessageLength] = {};
    size_t mRequestLength = 0;
    bool mFabricFiltered = false;
    // Where the request has its attribute paths and its data version filters.
    uint8_t mPathsTag = 0;
    uint8_t mFiltersTag = 4;
    // Where it has its event paths and event filters, the next event number it looks at,
    // and whether the statuses of its concrete event paths went out.
    uint8_t mEventPathsTag = 1;
    uint8_t mEventFiltersTag = 2;
    EventNumber mEventNext = 0;
    bool mEventStatusesSent = false;
    ReportKind mReportKind = ReportKind::kRead;
    Subscription* mSubscription = nullptr;
    bool mMoreChunks = false;
    ReadCursor mCursor;
    uint16_t mChunkReports = 0;
    // One attribute's value while it is placed in a report (a longer one is answered
    // ResourceExhausted), and the message being built: shared by every handler, as each
    // message is built and sent within one call on the stack's thread.
    static uint8_t mValue[kMaxAttributeValueLength];
    static uint8_t mOut[Protocols::InteractionModel::kMaxPayloadLength];
};

}  // namespace app
}  // namespace chip
