// CASE on the message layer: the responder behind the secure channel's unsolicited Sigma1
// (a node on its fabrics' operational network), and the initiator that opens an unsecured
// session and exchange to a node of one of its fabrics. Each attempt runs one CASE state
// machine on one exchange: the peer's messages and StatusReports go in, what the machine
// gives back goes out on the exchange (reliably), and an established attempt becomes a
// secure session of the message layer (type CASE, its keys, the peer's session id and
// retransmission intervals, both node ids, the fabric and the peer's CATs). Everything
// runs on the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/messaging/exchange.h"
#include "matter/secure_channel/case_session.h"

namespace chip {
namespace Case {

// What the responder tells the stack (optional).
class ResponderObserver {
public:
    virtual ~ResponderObserver() = default;
    virtual void OnCaseEstablished(Transport::SecureSession& session) = 0;
};

// The responder: a few attempts at a time, each on its own exchange and with its own
// timeout. A Sigma1 while all are in use is answered with the secure channel's BUSY
// StatusReport (the wait it asks for as its protocol data, milliseconds, 16 bits,
// little-endian).
class ResponderServer final : public Messaging::UnsolicitedMessageHandler {
public:
    static constexpr size_t kMaxHandshakes = 2;
    // How long an attempt waits for the initiator's next message.
    static constexpr System::Clock::Timeout kResponseTimeout = System::Clock::Milliseconds64(30000);
    static constexpr uint16_t kBusyMinimumWaitMs = 2000;

    struct Counters {
        uint32_t started = 0;
        uint32_t refused = 0;   // no attempt could start (busy, no session id)
        uint32_t busy = 0;      // of those, answered BUSY because every slot was in use
        uint32_t timeouts = 0;  // attempts the initiator left unanswered
    };

    // Registers for the secure channel's Sigma1 on `manager`.
    CHIP_ERROR Init(Messaging::ExchangeManager& manager, CredentialsDelegate& credentials,
                    ResponderObserver* observer = nullptr);
    void Shutdown();
    size_t RunningHandshakes() const;
    const Counters& GetCounters() const { return mCounters; }

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                            Messaging::ExchangeDelegate*& delegate) override;

private:
    // One attempt: its machine and its exchange.
    class Handshake final : public Messaging::ExchangeDelegate {
    public:
        CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override;
        void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
        void OnExchangeClosing(Messaging::ExchangeContext* ec) override;
        bool InUse() const { return starting || exchange != nullptr; }
        // Drops the attempt's state (its exchange is told nothing more).
        void Release();
        void Finish(Messaging::ExchangeContext* ec);

        ResponderServer* server = nullptr;
        Responder responder;
        Output out;
        Messaging::ExchangeContext* exchange = nullptr;
        // The Sigma1 is being handed over: the exchange comes with it.
        bool starting = false;
        uint16_t session_id = 0;
    };
    // Takes the exchange of a Sigma1 that came while every slot was in use: BUSY, then closed.
    class BusyAnswer final : public Messaging::ExchangeDelegate {
    public:
        CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override;
        void OnResponseTimeout(Messaging::ExchangeContext* ec) override { (void)ec; }
    };

    Messaging::ExchangeManager* mManager = nullptr;
    CredentialsDelegate* mCredentials = nullptr;
    ResponderObserver* mObserver = nullptr;
    BusyAnswer mBusyAnswer;
    Handshake mHandshakes[kMaxHandshakes];
    Counters mCounters;
};

// The initiator to one node.
class InitiatorClient final : public Messaging::ExchangeDelegate {
public:
    class Callback {
    public:
        virtual ~Callback() = default;
        // The attempt ended: CHIP_NO_ERROR with the session, or why not (session null).
        virtual void OnCaseComplete(CHIP_ERROR result, Transport::SecureSession* session, Failure failure) = 0;
    };

    // Opens an unsecured session to `peer` (whose advertised intervals are `peer_mrp`) and
    // sends Sigma1 for `peer_node_id` on the fabric `fabric` of `credentials`.
    CHIP_ERROR Start(Messaging::ExchangeManager& manager, const Inet::PeerAddress& peer,
                     const ReliableMessageProtocolConfig& peer_mrp, CredentialsDelegate& credentials, FabricIndex fabric,
                     NodeId peer_node_id, Callback& callback);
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
    Output mOut;
    Messaging::ExchangeContext* mExchange = nullptr;
    uint16_t mSessionId = 0;
};

}  // namespace Case
}  // namespace chip
