// PASE on the message layer: the responder behind the secure channel's unsolicited
// PBKDFParamRequest (the commissionee), and the initiator that opens an unsecured session
// and exchange to a commissionee (a commissioner). Each runs one PASE state machine on one
// exchange: the peer's messages and StatusReports go in, what the machine gives back goes
// out on the exchange (reliably), and an established attempt becomes a secure session of
// the message layer (type PASE, its keys, the peer's session id and retransmission
// intervals). Everything runs on the stack's thread.
#pragma once

#include <stdint.h>

#include "matter/core/error.h"
#include "matter/messaging/exchange.h"
#include "matter/secure_channel/pase_session.h"

namespace chip {
namespace Pase {

// The retransmission intervals as PASE's session parameters carry them, both ways.
SessionParameters ToSessionParameters(const ReliableMessageProtocolConfig& config);
ReliableMessageProtocolConfig ToMrpConfig(const SessionParameters& parameters);

// What the commissionee's side tells the stack.
class ResponderDelegate {
public:
    virtual ~ResponderDelegate() = default;
    // Whether a new attempt may start (the commissioning window is open and free).
    virtual bool CanStartPase() = 0;
    // The verifier of the open window.
    virtual CHIP_ERROR GetVerifier(Responder::Verifier& out) = 0;
    virtual void OnPaseEstablished(Transport::SecureSession& session) = 0;
    // An attempt failed on its key confirmation (a wrong passcode), or ended without a
    // session after the responder's confirmation went out.
    virtual void OnPaseFailedAttempt() = 0;
};

// The commissionee's PASE: one commissioner at a time. A request while an attempt runs or
// a PASE session is established is answered with the secure channel's BUSY StatusReport, whose protocol data is the time
// the commissioner is to wait at least before it asks again (milliseconds, 16 bits,
// little-endian); a request the window does not take is dropped.
class ResponderServer final : public Messaging::UnsolicitedMessageHandler, public Messaging::ExchangeDelegate {
public:
    // How long an attempt waits for the commissioner's next message.
    static constexpr System::Clock::Timeout kResponseTimeout = System::Clock::Milliseconds64(60000);
    // The wait a BUSY answer asks for: a running attempt usually ends well within it.
    static constexpr uint16_t kBusyMinimumWaitMs = 5000;

    struct Counters {
        uint32_t started = 0;
        uint32_t refused = 0;  // no attempt could start (window, busy, no session id)
        uint32_t busy = 0;     // of those, answered BUSY because an attempt was running
    };

    // Registers for the secure channel's unsolicited messages on `manager`.
    CHIP_ERROR Init(Messaging::ExchangeManager& manager, ResponderDelegate& delegate);
    void Shutdown();
    bool IsAttemptRunning() const { return mExchange != nullptr; }
    const Counters& GetCounters() const { return mCounters; }

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                            Messaging::ExchangeDelegate*& delegate) override;
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

private:
    // Takes the exchange of a request that came while an attempt runs: BUSY, then closed.
    class BusyAnswer final : public Messaging::ExchangeDelegate {
    public:
        CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override;
        void OnResponseTimeout(Messaging::ExchangeContext* ec) override { (void)ec; }
    };

    void Finish(Messaging::ExchangeContext* ec);
    void Abandon();

    Messaging::ExchangeManager* mManager = nullptr;
    ResponderDelegate* mDelegate = nullptr;
    BusyAnswer mBusyAnswer;
    Responder mResponder;
    Messaging::ExchangeContext* mExchange = nullptr;
    // A message is being handled: the exchange is released when it returns.
    bool mStarting = false;
    uint16_t mSessionId = 0;
    Counters mCounters;
};

// The commissioner's PASE to one commissionee.
class InitiatorClient final : public Messaging::ExchangeDelegate {
public:
    class Callback {
    public:
        virtual ~Callback() = default;
        // The attempt ended: CHIP_NO_ERROR with the session, or why not (session null).
        virtual void OnPaseComplete(CHIP_ERROR result, Transport::SecureSession* session, Failure failure) = 0;
    };

    // Opens an unsecured session to `peer` (whose advertised intervals are `peer_mrp`)
    // and sends the PBKDFParamRequest.
    CHIP_ERROR Start(Messaging::ExchangeManager& manager, const Inet::PeerAddress& peer,
                     const ReliableMessageProtocolConfig& peer_mrp, uint32_t passcode, Callback& callback);
    bool IsRunning() const { return mExchange != nullptr; }

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

private:
    // The exchange went before the attempt ended.
    void Abandon(Messaging::ExchangeContext* ec, CHIP_ERROR why);

    Messaging::ExchangeManager* mManager = nullptr;
    Callback* mCallback = nullptr;
    Initiator mInitiator;
    Messaging::ExchangeContext* mExchange = nullptr;
    uint16_t mSessionId = 0;
};

}  // namespace Pase
}  // namespace chip
