// Subscriptions: a SubscribeRequest primed and answered, then the reports of what changed
// and the keep-alives, each on an exchange the device opens on the subscription's session.
//
// SubscribeRequest: 0 KeepSubscriptions, 1 MinIntervalFloor, 2 MaxIntervalCeiling (both
// in seconds; all three required), 3 AttributeRequests, 4 EventRequests (one of them not
// empty), 5 EventFilters, 7 FabricFiltered, 8 DataVersionFilters. A malformed request, or
// a floor above the ceiling, is answered StatusResponse InvalidAction; more paths than a
// subscription takes, or no room for another subscription (in all or on the fabric),
// ResourceExhausted. KeepSubscriptions false ends the subject's (same fabric and node)
// other subscriptions first. MaxInterval is the ceiling held to [floor, 60 minutes], and
// a second at the least.
//
// The priming is a read's report (filters applied) whose every chunk carries the
// SubscriptionId and is answered by the peer's StatusResponse; then SubscribeResponse
// {0 SubscriptionId, 2 MaxInterval} ends the exchange and the subscription is active.
// A stored attribute that changes (the data model's change notice) and that one of its
// paths names is reported in a ReportData of values only, no sooner than MinIntervalFloor
// after the last report began; with nothing changed, an empty ReportData (its
// SubscriptionId only) goes at MaxInterval. Every report is access-checked anew (what can
// no longer be read drops out) and waits for a StatusResponse: a failure status, no
// answer or an undelivered message end the subscription, as does the end of its session.
// An event that one of its event paths names is reported as a change is, the events of
// each report from past the last one it reported (im_events.cpp).
#include <inttypes.h>
#include <string.h>

#include "im_i.h"
#include "im_subscribe_i.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::MsgType;

// A report that finds no free handler or exchange tries again after this.
constexpr System::Clock::Timeout kReportRetry{1000};

// Only counts of the paths are kept; the paths themselves are read again from the stored request
// bytes whenever a change is matched.
struct SubscribeRequest {
    bool keep_subscriptions = false;
    uint16_t min_interval_floor = 0;
    uint16_t max_interval_ceiling = 0;
    bool fabric_filtered = false;
    size_t attribute_paths = 0;
    size_t event_paths = 0;
};

// Checks every field of a SubscribeRequest; the reader is on the message.
CHIP_ERROR decode_subscribe(TLV::TLVReader& reader, SubscribeRequest& request) {
    // Presence flags are needed because 0 is a valid value for each of these fields, so the value
    // alone cannot show that a field is absent.
    bool has_keep = false;
    bool has_floor = false;
    bool has_ceiling = false;
    // A tag not listed in the switch is accepted and ignored; fields may come in any order, which
    // is why the checks run after the loop.
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            has_keep = true;
            return r.Get(request.keep_subscriptions);
        case 1:
            has_floor = true;
            return r.Get(request.min_interval_floor);
        case 2:
            has_ceiling = true;
            return r.Get(request.max_interval_ceiling);
        case 3:
            // Each path is decoded only to validate and count it, then thrown away.
            return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
                AttributePathIB path;
                ReturnErrorOnFailure(DecodeRequestedPath(element, path));
                request.attribute_paths++;
                return CHIP_NO_ERROR;
            });
        case 4:
            return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
                EventPathIB path;
                ReturnErrorOnFailure(path.Decode(element));
                request.event_paths++;
                return CHIP_NO_ERROR;
            });
        case 5:
            return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
                // The filter's minimum is discarded here; only whether the filter decodes matters
                // to this check.
                EventNumber min = 0;
                return DecodeEventFilter(element, min);
            });
        case 7:
            return r.Get(request.fabric_filtered);
        case 8:
            return ForEachElement(r, [&](TLV::TLVReader& element) -> CHIP_ERROR {
                DataVersionFilterIB filter;
                return filter.Decode(element);
            });
        default:
            return CHIP_NO_ERROR;
        }
    }));
    VerifyOrReturnError(has_keep && has_floor && has_ceiling, CHIP_ERROR_INVALID_TLV_ELEMENT);
    // Empty arrays count as zero, so a request whose AttributeRequests and EventRequests are both
    // empty or both absent is refused.
    VerifyOrReturnError(request.attribute_paths + request.event_paths > 0, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// A monotonic clock is used so that changes to the wall clock cannot shorten or stretch the
// intervals.
System::Clock::Timestamp now() { return System::Clock::SystemClock().GetMonotonicTimestamp(); }

// The count is widened before the multiply; at most 65535 s gives 65,535,000 ms.
System::Clock::Timestamp seconds(uint16_t s) { return System::Clock::Timestamp(uint64_t{s} * 1000); }

// An absent part matches anything: {endpoint 1, no cluster, attribute 0} names (1,6,0) and (1,4,0)
// but not (0,6,0).
bool path_names(const AttributePathIB& ib, const ConcreteAttributePath& path) {
    return (!ib.endpoint.HasValue() || ib.endpoint.Value() == path.mEndpointId) &&
           (!ib.cluster.HasValue() || ib.cluster.Value() == path.mClusterId) &&
           (!ib.attribute.HasValue() || ib.attribute.Value() == path.mAttributeId);
}

}  // namespace

// ---- The subscription.

Subscription::Subscription(InteractionModelEngine& engine, const Params& params, ByteSpan request)
    : mEngine(engine), mParams(params) {
    // A request longer than the buffer is stored with length 0 rather than cut short, so a partial
    // message is never kept.
    mRequestLength = request.size() <= sizeof mRequest ? request.size() : 0;
    if (mRequestLength > 0) memcpy(mRequest, request.data(), mRequestLength);
}

// The timer is cancelled on destruction because OnTimer is passed this object as its argument.
Subscription::~Subscription() { Cancel(); }

// AttributeRequests (tag 3) is parsed from the stored request on every change notice; once a path
// matches, the later elements are no longer decoded.
bool Subscription::Names(const ConcreteAttributePath& path) const {
    TLV::TLVReader paths;
    if (!FindMessageField(mRequest, mRequestLength, 3, paths)) return false;
    bool named = false;
    (void)ForEachElement(paths, [&](TLV::TLVReader& element) -> CHIP_ERROR {
        AttributePathIB ib;
        if (!named && ib.Decode(element) == CHIP_NO_ERROR && path_names(ib, path)) named = true;
        return CHIP_NO_ERROR;
    });
    return named;
}

bool Subscription::NamesEvent(const LoggedEvent& event) const {
    TLV::TLVReader paths;
    return FindMessageField(mRequest, mRequestLength, 4, paths) && EventPathsName(paths, event);
}

void Subscription::MarkEventsPending() {
    mEventsPending = true;
    Schedule();
}

// A path already known is not added again; up to kMaxChanges distinct paths are listed, and one
// more sets mAllChanged, after which no list is kept and the report treats every path as changed.
void Subscription::MarkChanged(const ConcreteAttributePath& path) {
    if (!mAllChanged) {
        bool known = false;
        for (uint8_t i = 0; i < mChangeCount; ++i) known = known || mChanges[i].Is(path);
        if (!known && mChangeCount < kMaxChanges) {
            mChanges[mChangeCount++] = Changed{path.mEndpointId, path.mClusterId, path.mAttributeId};
        } else if (!known) {
            mAllChanged = true;
        }
    }
    // Scheduling runs even for a known path, because a change can make the next report due sooner,
    // at the floor instead of at MaxInterval.
    Schedule();
}

// This checks the snapshot taken when the report started, not the live list, so a change noticed
// during a report waits for the next one.
bool Subscription::InReport(const ConcreteAttributePath& path) const {
    if (mReportingAll) return true;
    for (uint8_t i = 0; i < mReportingCount; ++i) {
        if (mReporting[i].Is(path)) return true;
    }
    return false;
}

void Subscription::Activate() {
    mActive = true;
    // Timing starts at activation: the first keep-alive comes MaxInterval after it, and no change
    // report comes sooner than the floor.
    mLastReport = now();
    Schedule();
}

void Subscription::OnReportDone() {
    // The handler is cleared first, because Schedule does nothing while a handler is set.
    handler = nullptr;
    Schedule();
}

void Subscription::Cancel() { DeviceLayer::SystemLayer().CancelTimer(OnTimer, this); }

void Subscription::OnTimer(System::Layer*, void* self) { static_cast<Subscription*>(self)->Fire(); }

// For example, with floor 2 s, max 30 s and the last report 5 s ago, pending changes give a delay
// of 0, while no changes give 25 s.
void Subscription::Schedule() {
    if (!mActive || handler != nullptr) return;
    const System::Clock::Timestamp elapsed = now() - mLastReport;
    const System::Clock::Timestamp due = HasChanges() ? seconds(mParams.min_interval_s) : seconds(mParams.max_interval_s);
    // The cast fits: the floor is at most 65535 s, or 65,535,000 ms, and MaxInterval is capped.
    const System::Clock::Timeout delay(elapsed >= due ? 0 : static_cast<uint32_t>((due - elapsed).count()));
    // If the timer cannot start, no report is due until another change notice or a finished report
    // calls Schedule again.
    if (DeviceLayer::SystemLayer().StartTimer(delay, OnTimer, this) != CHIP_NO_ERROR) {
        ChipLogError(InteractionModel, "Subscription 0x%08" PRIx32 ": no timer for its next report", mParams.id);
    }
}

// The timing is checked again because the timer also fires for the kReportRetry retry; if neither
// report is due yet, Schedule sets the timer afresh.
void Subscription::Fire() {
    if (!mActive || handler != nullptr) return;
    const System::Clock::Timestamp elapsed = now() - mLastReport;
    // Since MaxInterval is never below the floor, a keep-alive goes out only when nothing has
    // changed; with changes, the change report wins.
    if (HasChanges() && elapsed >= seconds(mParams.min_interval_s)) {
        StartReport(ReportKind::kChange);
    } else if (elapsed >= seconds(mParams.max_interval_s)) {
        StartReport(ReportKind::kKeepAlive);
    } else {
        Schedule();
    }
}

void Subscription::StartReport(ReportKind kind) {
    // The report needs both a free handler and an exchange on the subscription's session; if
    // either is missing, the handler is returned and the pending changes stay untouched until the
    // retry.
    ImExchangeHandler* reporter = mEngine.NewHandler();
    Messaging::ExchangeContext* ec = nullptr;
    if (reporter != nullptr) ec = mEngine.mExchanges->NewContext(mParams.session, reporter);
    if (ec == nullptr) {
        if (reporter != nullptr) mEngine.Release(reporter);
        ChipLogProgress(InteractionModel, "Subscription 0x%08" PRIx32 ": its report waits for a free exchange", mParams.id);
        (void)DeviceLayer::SystemLayer().StartTimer(kReportRetry, OnTimer, this);
        return;
    }
    // The whole array is copied and the count says how much of it is valid; clearing the live list
    // lets notices that arrive during this report gather for the next one.
    memcpy(mReporting, mChanges, sizeof mReporting);
    mReportingCount = mChangeCount;
    mReportingAll = mAllChanged;
    mChangeCount = 0;
    mAllChanged = false;
    mEventsPending = false;
    // The report's start is taken as its time, matching the rule that the floor counts from when
    // the last report began.
    mLastReport = now();
    // Setting the handler before sending makes Schedule and Fire ignore the timer while this
    // report runs.
    handler = reporter;
    mEngine.mCounters.subscription_reports++;
    ChipLogProgress(InteractionModel, "Subscription 0x%08" PRIx32 ": %s report on exchange %u", mParams.id,
                    kind == ReportKind::kChange ? "change" : "keep-alive", static_cast<unsigned>(ec->GetExchangeId()));
    // Last: the report may end the subscription (and this object) at once.
    reporter->StartSubscriptionReport(ec, *this, kind);
}

// ---- The handler's side.

void ImExchangeHandler::HandleSubscribe(ByteSpan payload) {
    TLV::TLVReader reader;
    SubscribeRequest request;
    // A payload larger than mRequest is refused as malformed, because it is copied into mRequest
    // further down.
    if (payload.size() > sizeof mRequest || OpenMessage(payload, reader) != CHIP_NO_ERROR ||
        decode_subscribe(reader, request) != CHIP_NO_ERROR) {
        mEngine.mCounters.subscribes_refused++;
        InvalidAction("malformed SubscribeRequest");
        return;
    }
    // Equal values are allowed; for example, floor 10 with ceiling 5 is refused.
    if (request.min_interval_floor > request.max_interval_ceiling) {
        mEngine.mCounters.subscribes_refused++;
        ChipLogError(InteractionModel, "Subscription refused: MinIntervalFloor %u above MaxIntervalCeiling %u",
                     static_cast<unsigned>(request.min_interval_floor), static_cast<unsigned>(request.max_interval_ceiling));
        InvalidAction("impossible intervals");
        return;
    }
    // Attribute and event paths are each checked against the limit on their own.
    if (request.attribute_paths > InteractionModelEngine::kMaxSubscriptionPaths ||
        request.event_paths > InteractionModelEngine::kMaxSubscriptionPaths) {
        mEngine.mCounters.subscribes_refused++;
        ChipLogError(InteractionModel, "Subscription refused: %u attribute and %u event paths",
                     static_cast<unsigned>(request.attribute_paths), static_cast<unsigned>(request.event_paths));
        SendStatusResponse(Status::ResourceExhausted);
        return;
    }
    Transport::SecureSession* session = Session();
    if (session == nullptr) {
        SendStatusResponse(Status::Failure);
        return;
    }
    const Access::SubjectDescriptor subject = Subject();
    // Matching subscriptions are ended before a slot is searched for, so the slots they free can
    // go to the new one.
    if (!request.keep_subscriptions) {
        for (Subscription*& other : mEngine.mSubscriptions) {
            if (other != nullptr && other->GetParams().fabric == subject.fabricIndex &&
                other->GetParams().subject == subject.subject) {
                mEngine.EndSubscription(other, "its subscriber asked for a new one without keeping the others");
            }
        }
    }
    Subscription** slot = nullptr;
    for (Subscription*& candidate : mEngine.mSubscriptions) {
        if (candidate == nullptr && slot == nullptr) slot = &candidate;
    }
    // Two limits apply: a free slot among all subscriptions, and the count held by this fabric.
    if (slot == nullptr || mEngine.SubscriptionCount(subject.fabricIndex) >= InteractionModelEngine::kMaxSubscriptionsPerFabric) {
        mEngine.mCounters.subscribes_refused++;
        ChipLogError(InteractionModel, "Subscription refused: no room (%u held, %u on fabric %u)",
                     static_cast<unsigned>(mEngine.SubscriptionCount()),
                     static_cast<unsigned>(mEngine.SubscriptionCount(subject.fabricIndex)),
                     static_cast<unsigned>(subject.fabricIndex));
        SendStatusResponse(Status::ResourceExhausted);
        return;
    }

    Subscription::Params params;
    // After the largest id is given out the counter wraps to 0 and is moved to 1, so 0 is skipped
    // after a wrap.
    params.id = mEngine.mNextSubscriptionId++;
    if (mEngine.mNextSubscriptionId == 0) mEngine.mNextSubscriptionId = 1;
    params.session = session;
    params.fabric = subject.fabricIndex;
    params.subject = subject.subject;
    params.min_interval_s = request.min_interval_floor;
    // The order matters: cap first, then the floor, then the shortest interval; floor 5000 with
    // ceiling 6000 is capped to 3600 and raised back to 5000, while ceiling 0 becomes
    // kShortestMaxInterval.
    uint16_t max = request.max_interval_ceiling;
    if (max > InteractionModelEngine::kMaxIntervalPublisherLimit) max = InteractionModelEngine::kMaxIntervalPublisherLimit;
    if (max < request.min_interval_floor) max = request.min_interval_floor;
    if (max < InteractionModelEngine::kShortestMaxInterval) max = InteractionModelEngine::kShortestMaxInterval;
    params.max_interval_s = max;
    params.fabric_filtered = request.fabric_filtered;
    // The subscription keeps its own copy of the request, which is used for change matching and
    // for every later report.
    Subscription* subscription = Platform::New<Subscription>(mEngine, params, payload);
    if (subscription == nullptr) {
        SendStatusResponse(Status::ResourceExhausted);
        return;
    }
    *slot = subscription;
    mEngine.mCounters.subscribes++;
    ChipLogProgress(InteractionModel, "Subscription 0x%08" PRIx32 " of fabric %u: intervals %u to %u s", params.id,
                    static_cast<unsigned>(params.fabric), static_cast<unsigned>(params.min_interval_s),
                    static_cast<unsigned>(params.max_interval_s));

    // The handler's copy serves the priming report; its size was already checked against mRequest.
    memcpy(mRequest, payload.data(), payload.size());
    mRequestLength = payload.size();
    mFabricFiltered = request.fabric_filtered;
    // The tags point the shared report code at where the SubscribeRequest holds its paths, data
    // version filters, event paths and event filters.
    mPathsTag = 3;
    mFiltersTag = 8;
    mEventPathsTag = 4;
    mEventFiltersTag = 5;
    // Events start at the requested minimum; the priming report sends event statuses, which later
    // reports skip.
    mEventNext = RequestedEventMin();
    mEventStatusesSent = false;
    subscription->event_min = mEventNext;
    mReportKind = ReportKind::kPriming;
    mCursor = ReadCursor();
    mSubscription = subscription;
    // While this handler is linked, the subscription's timer stays idle until the priming ends.
    subscription->handler = this;
    SendReportChunk();
}

void ImExchangeHandler::StartSubscriptionReport(Messaging::ExchangeContext* ec, Subscription& subscription, ReportKind kind) {
    mExchange = ec;
    const ByteSpan request = subscription.Request();
    memcpy(mRequest, request.data(), request.size());
    mRequestLength = request.size();
    mFabricFiltered = subscription.GetParams().fabric_filtered;
    mPathsTag = 3;
    mFiltersTag = 8;
    mEventPathsTag = 4;
    mEventFiltersTag = 5;
    // Events continue from where the last report left off.
    mEventNext = subscription.event_min;
    mEventStatusesSent = true;
    mReportKind = kind;
    mCursor = ReadCursor();
    mSubscription = &subscription;
    // As in a callback: a report that fails at once ends the exchange, and this handler
    // goes only once nothing of it is touched any more.
    mInCallback = true;
    SendReportChunk();
    mInCallback = false;
    if (mClosed) mEngine.Release(this);
}

void ImExchangeHandler::OnSubscriptionStatus(MsgType type, ByteSpan payload) {
    Status status = Status::Failure;
    // Every report chunk waits for a StatusResponse; any other message, or one that fails to
    // decode, is refused with InvalidAction.
    if (type != MsgType::StatusResponse || DecodeStatusResponse(payload, status) != CHIP_NO_ERROR) {
        InvalidAction("a subscription's report waits for a StatusResponse");
        return;
    }
    // A non-success status ends the subscription first, then the exchange.
    if (status != Status::Success) {
        ChipLogProgress(InteractionModel, "Report refused by the peer: status 0x%02x", static_cast<unsigned>(status));
        EndSubscription("its subscriber refused a report");
        Finish();
        return;
    }
    // While more chunks remain, the subscription stays linked to this handler.
    if (mMoreChunks) {
        SendReportChunk();
        return;
    }
    // The link is cleared before the subscription is told anything, so a later EndSubscription
    // from this handler does nothing.
    Subscription* subscription = mSubscription;
    mSubscription = nullptr;
    // The subscription is null when it has already left this handler; only the exchange remains to
    // finish.
    if (subscription == nullptr) {
        Finish();
        return;
    }
    // For a change or keep-alive report, the subscription is rescheduled and the exchange ends.
    if (mReportKind != ReportKind::kPriming) {
        subscription->OnReportDone();
        Finish();
        return;
    }
    // SubscribeResponse: 0 SubscriptionId, 2 MaxInterval.
    TLV::TLVWriter writer;
    writer.Init(mOut, sizeof mOut);
    TLV::TLVType message;
    CHIP_ERROR err = StartMessage(writer, message);
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(0), subscription->Id());
    if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(2), subscription->GetParams().max_interval_s);
    if (err == CHIP_NO_ERROR) err = EndMessage(writer, message);
    if (err != CHIP_NO_ERROR) {
        // The link is restored so that EndSubscription finds the subscription and ends it.
        mSubscription = subscription;
        EndSubscription("its SubscribeResponse was not encoded");
        SendStatusResponse(Status::Failure);
        return;
    }
    // The handler is cleared before Activate because Schedule does nothing while a handler is set.
    subscription->handler = nullptr;
    subscription->Activate();
    Send(MsgType::SubscribeResponse, writer.GetLengthWritten(), false);
}

// True only while this handler reports for a subscription and the path is in that report's
// snapshot, or the snapshot covers everything.
bool ImExchangeHandler::ChangeReported(const ConcreteAttributePath& path) const {
    return mSubscription != nullptr && mSubscription->InReport(path);
}

// Both links are cleared before the engine deletes the subscription, so the engine finds no
// handler and does not abort this one.
void ImExchangeHandler::EndSubscription(const char* why) {
    Subscription* subscription = mSubscription;
    if (subscription == nullptr) return;
    mSubscription = nullptr;
    subscription->handler = nullptr;
    mEngine.EndSubscription(subscription, why);
}

// ---- The engine's side.

size_t InteractionModelEngine::SubscriptionCount() const {
    size_t count = 0;
    for (const Subscription* subscription : mSubscriptions) count += subscription != nullptr ? 1 : 0;
    return count;
}

size_t InteractionModelEngine::SubscriptionCount(FabricIndex fabric) const {
    size_t count = 0;
    for (const Subscription* subscription : mSubscriptions) {
        count += subscription != nullptr && subscription->GetParams().fabric == fabric ? 1 : 0;
    }
    return count;
}

void InteractionModelEngine::EndSubscriptionsOnFabric(FabricIndex fabric) {
    for (Subscription* subscription : mSubscriptions) {
        if (subscription != nullptr && subscription->GetParams().fabric == fabric) {
            EndSubscription(subscription, "its fabric went");
        }
    }
}

void InteractionModelEngine::EndAllSubscriptions() {
    for (Subscription* subscription : mSubscriptions) {
        if (subscription != nullptr) EndSubscription(subscription, "the engine stops");
    }
}

// The slot is found by pointer; a subscription already removed is not found, so it is never
// deleted twice.
void InteractionModelEngine::EndSubscription(Subscription* subscription, const char* why) {
    bool held = false;
    for (Subscription*& slot : mSubscriptions) {
        if (slot == subscription) {
            slot = nullptr;
            held = true;
        }
    }
    if (!held) return;
    ChipLogProgress(InteractionModel, "Subscription 0x%08" PRIx32 " ends: %s", subscription->Id(), why);
    mCounters.subscriptions_ended++;
    // The reporter is detached and aborted before the delete, so no handler keeps a pointer to the
    // freed subscription.
    if (ImExchangeHandler* reporter = subscription->handler) {
        subscription->handler = nullptr;
        reporter->DetachSubscription();
        reporter->Abort();
    }
    // The destructor cancels the subscription's timer.
    Platform::Delete(subscription);
}

void InteractionModelEngine::OnSessionReleased(const Transport::Session* session) {
    for (Subscription* subscription : mSubscriptions) {
        // Every subscription on the ended session goes, whatever its fabric.
        if (subscription != nullptr && subscription->GetParams().session == session) {
            EndSubscription(subscription, "its session ended");
        }
    }
}

void InteractionModelEngine::OnAttributeChanged(const ConcreteAttributePath& path) {
    for (Subscription* subscription : mSubscriptions) {
        // Only subscriptions whose paths name the changed attribute record the change.
        if (subscription != nullptr && subscription->Names(path)) subscription->MarkChanged(path);
    }
}

void InteractionModelEngine::OnEventLogged(const LoggedEvent& event) {
    for (Subscription* subscription : mSubscriptions) {
        // Events set only a pending flag; which events go out is decided when the report is built.
        if (subscription != nullptr && subscription->NamesEvent(event)) subscription->MarkEventsPending();
    }
}

}  // namespace app
}  // namespace chip
