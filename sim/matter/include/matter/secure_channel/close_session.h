// The peer's CloseSession: the secure channel's StatusReport (general code SUCCESS,
// protocol code CLOSE_SESSION) that a peer sends on a secure session it is done with.
// Honoured only when it arrives encrypted on the session it closes: the message is
// acknowledged and that session ends with its exchanges (and whatever observes the
// session's end, subscriptions included). On an unsecured session, or any other
// StatusReport that opens an exchange, it is dropped (acknowledged if it asked).
#pragma once

#include "matter/core/error.h"
#include "matter/messaging/exchange.h"

namespace chip {
namespace SecureChannel {

class CloseSessionHandler final : public Messaging::UnsolicitedMessageHandler, public Messaging::ExchangeDelegate {
public:
    // Hears of a session its peer closed, before the session ends.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void OnSessionClosedByPeer(const Transport::SecureSession& session) = 0;
    };

    // Registers for the secure channel's unsolicited StatusReports on `manager`.
    CHIP_ERROR Init(Messaging::ExchangeManager& manager, Delegate* delegate = nullptr);
    void Shutdown();
    // Sessions ended by their peer's CloseSession since Init.
    uint32_t ClosedCount() const { return mClosed; }

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                            Messaging::ExchangeDelegate*& delegate) override;
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override { (void)ec; }

private:
    Messaging::ExchangeManager* mManager = nullptr;
    Delegate* mDelegate = nullptr;
    uint32_t mClosed = 0;
};

}  // namespace SecureChannel
}  // namespace chip
