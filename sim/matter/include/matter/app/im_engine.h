// The interaction model's responder: it takes every initiator message of protocol 0x0001
// that comes on a secure session (messages on unsecured sessions are refused), one
// handler per exchange:
// - ReadRequest: the attribute paths (concrete or wildcard) expanded over the device's
//   endpoints, access-checked, answered with ReportData, in chunks that each fit one
//   message (the next after the peer's StatusResponse Success), long lists split into
//   appends; then the events of its event paths kept in the node's event log, from the
//   EventMin of its filters on (im_events.cpp);
// - WriteRequest: each AttributeDataIB written through the data model, answered per path
//   in a WriteResponse (chunked writes: each chunk answered, the next expected);
// - InvokeRequest: each CommandDataIB checked, access-checked and invoked, the outcomes
//   in one InvokeResponse;
// - TimedRequest: answered StatusResponse Success; the next message of the exchange must
//   be a Write or an Invoke that says it is timed, within the timeout;
// - SubscribeRequest: its paths primed in ReportData chunks (as a read's, each with the
//   subscription's id and each answered by the peer's StatusResponse), then a
//   SubscribeResponse with the MaxInterval chosen; from then on a report of what changed
//   (attributes of its paths whose value moved, events of its event paths recorded since
//   the last report) no sooner than MinIntervalFloor
//   after the last report, and an empty one at MaxInterval when nothing did, each on an
//   exchange the device opens on the subscription's session and each answered by the
//   peer's StatusResponse. No answer, a failure status, the session's end, the engine's
//   Shutdown or EndSubscriptionsOnFabric end it (see im_subscribe.cpp for the limits);
// - anything else, or anything malformed: StatusResponse InvalidAction.
// Every read, write and invoke of a concrete path asks the access checker given at Init
// with the session's subject; without one, only PASE sessions (commissioning) are granted.
// Everything runs on the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/app/data_model.h"
#include "matter/app/event_log.h"
#include "matter/core/error.h"
#include "matter/messaging/exchange.h"

namespace chip {
namespace app {

class ImExchangeHandler;
class Subscription;

class InteractionModelEngine final : public Messaging::UnsolicitedMessageHandler,
                                     private Messaging::SessionReleaseObserver,
                                     private AttributeChangeObserver,
                                     private EventObserver {
public:
    // Exchanges served at once (a subscription's report takes one while it goes); more
    // are refused until one ends. Two of the secure sessions' exchanges stay for the rest
    // (the secure channel's CloseSession).
    static constexpr size_t kMaxHandlers = Messaging::ExchangeManager::kMaxSecureExchanges - 2;
    // Subscriptions held at once, per fabric and in all (every fabric's); paths (of
    // attributes, of events) one subscription may name.
    static constexpr size_t kMaxSubscriptionsPerFabric = 3;
    static constexpr size_t kMaxSubscriptions = kMaxSubscriptionsPerFabric * Transport::SessionTable::kMaxFabrics;
    // The longest attribute value a read takes (the lists of several fabrics' certificates).
    static constexpr size_t kMaxAttributeValueLength = 4096;
    static constexpr size_t kMaxSubscriptionPaths = 8;
    // The longest MaxInterval this device picks on its own, and the shortest it picks
    // (seconds): keep-alives back to back would take the session over.
    static constexpr uint16_t kMaxIntervalPublisherLimit = 3600;
    static constexpr uint16_t kShortestMaxInterval = 1;

    struct Counters {
        uint32_t reads = 0;
        uint32_t writes = 0;
        uint32_t invokes = 0;
        uint32_t timed_requests = 0;
        uint32_t subscribes = 0;            // SubscribeRequests taken (primed)
        uint32_t subscribes_refused = 0;    // refused: malformed, impossible intervals, no room
        uint32_t subscriptions_ended = 0;
        uint32_t subscription_reports = 0;  // reports after the priming, keep-alives included
        uint32_t report_chunks = 0;        // ReportData messages sent
        uint32_t invalid_actions = 0;      // malformed or unexpected messages answered InvalidAction
        uint32_t refused_unsecured = 0;    // messages on unsecured sessions
        uint32_t refused_busy = 0;         // every handler in use
    };

    InteractionModelEngine() = default;
    ~InteractionModelEngine();
    InteractionModelEngine(const InteractionModelEngine&) = delete;
    InteractionModelEngine& operator=(const InteractionModelEngine&) = delete;

    // Registers for the whole protocol on `exchanges`. `checker` may be null (see above).
    CHIP_ERROR Init(Messaging::ExchangeManager& exchanges, Access::AccessChecker* checker);
    // Unregisters; the exchanges under way are aborted.
    void Shutdown();
    bool IsInitialized() const { return mExchanges != nullptr; }

    Counters GetCounters() const { return mCounters; }
    size_t ActiveHandlerCount() const;
    // Subscriptions held (priming ones included); of one fabric.
    size_t SubscriptionCount() const;
    size_t SubscriptionCount(FabricIndex fabric) const;
    // Ends every subscription of `fabric` (its removal).
    void EndSubscriptionsOnFabric(FabricIndex fabric);

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                            Messaging::ExchangeDelegate*& delegate) override;

private:
    friend class ImExchangeHandler;
    friend class Subscription;
    // The handler of `handler`'s slot is done.
    void Release(ImExchangeHandler* handler);
    // A handler in a free slot, or null (im_engine.cpp).
    ImExchangeHandler* NewHandler();
    // im_subscribe.cpp
    void OnSessionReleased(const Transport::Session* session) override;
    void OnAttributeChanged(const ConcreteAttributePath& path) override;
    void OnEventLogged(const LoggedEvent& event) override;
    void EndSubscription(Subscription* subscription, const char* why);
    void EndAllSubscriptions();

    Messaging::ExchangeManager* mExchanges = nullptr;
    Access::AccessChecker* mChecker = nullptr;
    ImExchangeHandler* mHandlers[kMaxHandlers] = {};
    Subscription* mSubscriptions[kMaxSubscriptions] = {};
    uint32_t mNextSubscriptionId = 1;
    Counters mCounters;
};

}  // namespace app
}  // namespace chip
