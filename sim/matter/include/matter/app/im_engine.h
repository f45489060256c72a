// The interaction model's responder: it takes every initiator message of protocol 0x0001
// that comes on a secure session (messages on unsecured sessions are refused), one
// handler per exchange:
// - ReadRequest: the attribute paths (concrete or wildcard) expanded over the device's
//   endpoints, access-checked, answered with ReportData, in chunks that each fit one
//   message (the next after the peer's StatusResponse Success), long lists split into
//   appends; event paths answered with no events;
// - WriteRequest: each AttributeDataIB written through the data model, answered per path
//   in a WriteResponse (chunked writes: each chunk answered, the next expected);
// - InvokeRequest: each CommandDataIB checked, access-checked and invoked, the outcomes
//   in one InvokeResponse;
// - TimedRequest: answered StatusResponse Success; the next message of the exchange must
//   be a Write or an Invoke that says it is timed, within the timeout;
// - SubscribeRequest: refused (StatusResponse ResourceExhausted) for now;
// - anything else, or anything malformed: StatusResponse InvalidAction.
// Every read, write and invoke of a concrete path asks the access checker given at Init
// with the session's subject; without one, only PASE sessions (commissioning) are granted.
// Everything runs on the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/core/error.h"
#include "matter/messaging/exchange.h"

namespace chip {
namespace app {

class ImExchangeHandler;

class InteractionModelEngine final : public Messaging::UnsolicitedMessageHandler {
public:
    // Exchanges served at once; more are refused until one ends.
    static constexpr size_t kMaxHandlers = 4;

    struct Counters {
        uint32_t reads = 0;
        uint32_t writes = 0;
        uint32_t invokes = 0;
        uint32_t timed_requests = 0;
        uint32_t subscribes_refused = 0;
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

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                            Messaging::ExchangeDelegate*& delegate) override;

private:
    friend class ImExchangeHandler;
    // The handler of `handler`'s slot is done.
    void Release(ImExchangeHandler* handler);

    Messaging::ExchangeManager* mExchanges = nullptr;
    Access::AccessChecker* mChecker = nullptr;
    ImExchangeHandler* mHandlers[kMaxHandlers] = {};
    Counters mCounters;
};

}  // namespace app
}  // namespace chip
