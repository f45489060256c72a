// CASE's two roles on exchanges of the message layer.
#include "matter/secure_channel/case_exchange.h"

#include "establishment_exchange_i.h"
#include "matter/core/logging.h"
#include "matter/secure_channel/pase_exchange.h"

namespace chip {
namespace Case {

namespace {

using Messaging::ExchangeContext;
using Protocols::SecureChannel::MsgType;
using namespace EstablishmentExchange;

// Adds CASE's identities to the common parameters: both node ids, the fabric index and the peer's
// CATs, taken from the finished handshake.
Transport::SecureSessionParams SessionParams(const EstablishedSession& established, const Inet::PeerAddress& peer) {
    Transport::SecureSessionParams params = CommonSessionParams(Transport::SecureSessionType::kCASE, established, peer);
    params.local_node_id = established.local_node_id;
    params.peer_node_id = established.peer_node_id;
    params.fabric_index = established.fabric_index;
    params.peer_cats = established.peer_cats;
    return params;
}

}  // namespace

// ---- The responder

CHIP_ERROR ResponderServer::Init(Messaging::ExchangeManager& manager, CredentialsDelegate& credentials,
                                 ResponderObserver* observer) {
    // Each handshake slot gets its back-pointer to the server before the Sigma1 handler is
    // registered, because an incoming message uses that pointer.
    mManager = &manager;
    mCredentials = &credentials;
    mObserver = observer;
    for (Handshake& handshake : mHandshakes) handshake.server = this;
    return manager.RegisterUnsolicitedMessageHandlerForType(Protocols::kSecureChannel,
                                                            static_cast<uint8_t>(MsgType::kCASE_Sigma1), this);
}

void ResponderServer::Shutdown() {
    // Calling Shutdown without Init, or a second time, does nothing because mManager is null.
    if (mManager == nullptr) return;
    (void)mManager->UnregisterUnsolicitedMessageHandlerForType(Protocols::kSecureChannel,
                                                               static_cast<uint8_t>(MsgType::kCASE_Sigma1));
    for (Handshake& handshake : mHandshakes) {
        if (handshake.exchange != nullptr) {
            ExchangeContext* ec = handshake.exchange;
            // The slot's exchange is cleared before Abort, so a closing callback raised by Abort
            // finds ec != exchange and returns. Release below then does the cleanup exactly once.
            handshake.exchange = nullptr;
            ec->Abort();
        }
        handshake.Release();
    }
    mManager = nullptr;
}

size_t ResponderServer::RunningHandshakes() const {
    size_t count = 0;
    // Counts the slots whose handshake is in use.
    for (const Handshake& handshake : mHandshakes) count += handshake.InUse() ? 1 : 0;
    return count;
}

CHIP_ERROR ResponderServer::OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                                         Messaging::ExchangeDelegate*& delegate) {
    // Only a Sigma1 on an unsecured session starts an attempt.
    VerifyOrReturnError(header.HasMessageType(Protocols::kSecureChannel, static_cast<uint8_t>(MsgType::kCASE_Sigma1)) &&
                            !session.IsSecure(),
                        CHIP_ERROR_NO_MESSAGE_HANDLER);
    // The first free slot takes the attempt; the slots form a fixed array, so the number of
    // concurrent attempts is bounded by its size.
    Handshake* free = nullptr;
    for (Handshake& handshake : mHandshakes) {
        if (!handshake.InUse()) {
            free = &handshake;
            break;
        }
    }
    // With every slot busy, the Sigma1 still gets a delegate: the shared busy answer, which
    // replies with a busy status instead of leaving the message unanswered.
    if (free == nullptr) {
        ++mCounters.refused;
        ++mCounters.busy;
        ChipLogError(SecureChannel, "CASE: Sigma1 refused (every attempt slot is in use): answered busy");
        delegate = &mBusyAnswer;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR err = mManager->GetSessions().AllocateSessionId(free->session_id);
    if (err == CHIP_NO_ERROR) {
        err = free->responder.Init(*mCredentials, free->session_id, Pase::ToSessionParameters(mManager->GetLocalMrpConfig()));
    }
    // If getting a session id or setting up the responder fails, the id is freed, a refusal is
    // counted, and the error goes back to the exchange layer.
    if (err != CHIP_NO_ERROR) {
        ++mCounters.refused;
        FreeSessionId(mManager, free->session_id);
        ChipLogError(SecureChannel, "CASE: Sigma1 refused: %s", err.Format());
        return err;
    }
    ++mCounters.started;
    // The exchange is not known until the first OnMessageReceived; starting makes that call adopt
    // the exchange and arm its response timeout.
    free->starting = true;
    delegate = free;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ResponderServer::Handshake::OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) {
    if (starting) {
        starting = false;
        exchange = ec;
        ec->SetResponseTimeout(kResponseTimeout);
    }
    // A message on any exchange other than the adopted one is rejected.
    VerifyOrReturnError(ec == exchange, CHIP_ERROR_INCORRECT_STATE);
    Transport::SecureSession* session = nullptr;
    CHIP_ERROR made = CHIP_NO_ERROR;
    switch (Step("CASE", *server->mManager, responder, out, ec, header, payload, SessionParams, session, made)) {
    case Outcome::kRunning:
        break;
    case Outcome::kEstablished:
        session_id = 0;  // the session holds it now
        Finish(ec);
        if (server->mObserver != nullptr) server->mObserver->OnCaseEstablished(*session);
        break;
    case Outcome::kNoRoom:
    case Outcome::kFailed:
        Finish(ec);
        break;
    }
    // Failures of the handshake are handled through Step's outcome and by closing the exchange, so
    // the exchange layer always gets success here.
    return CHIP_NO_ERROR;
}

void ResponderServer::Handshake::OnResponseTimeout(ExchangeContext* ec) {
    // A timeout from an exchange this slot does not hold is ignored.
    if (ec != exchange) return;
    ChipLogError(SecureChannel, "CASE: the initiator went silent");
    ++server->mCounters.timeouts;
    Release();
}

void ResponderServer::Handshake::OnExchangeClosing(ExchangeContext* ec) {
    if (ec != exchange) return;
    Release();
}

void ResponderServer::Handshake::Release() {
    DropAttempt(server->mManager, responder, session_id, exchange);
    // Clearing starting as well lets the slot adopt a fresh exchange on its next Sigma1.
    starting = false;
}

// The attempt is over: the exchange closes (an owed acknowledgement goes at once, the last
// report is still retransmitted until acknowledged).
void ResponderServer::Handshake::Finish(ExchangeContext* ec) {
    FreeSessionId(server->mManager, session_id);
    exchange = nullptr;
    ec->Close();
}

CHIP_ERROR ResponderServer::BusyAnswer::OnMessageReceived(ExchangeContext* ec, const PayloadHeader&, ByteSpan) {
    // Every message given to the busy answer gets a busy reply with kBusyMinimumWaitMs; it keeps
    // no state, so one instance serves every refused attempt.
    return AnswerBusy(ec, kBusyMinimumWaitMs);
}

// ---- The initiator

CHIP_ERROR InitiatorClient::Start(Messaging::ExchangeManager& manager, const Inet::PeerAddress& peer,
                                  const ReliableMessageProtocolConfig& peer_mrp, CredentialsDelegate& credentials,
                                  FabricIndex fabric, NodeId peer_node_id, Callback& callback) {
    // A client runs one attempt at a time, so Start fails while its exchange is still open.
    VerifyOrReturnError(mExchange == nullptr, CHIP_ERROR_INCORRECT_STATE);
    mManager = &manager;
    mCallback = &callback;
    // The lambda captures Start's parameters by reference with [&], so OpenAttempt must use it
    // before Start returns.
    return OpenAttempt(
        manager, peer, peer_mrp, ResponderServer::kResponseTimeout, this, mInitiator, mOut,
        [&](uint16_t id) {
            return mInitiator.Init(credentials, fabric, peer_node_id, id,
                                   Pase::ToSessionParameters(manager.GetLocalMrpConfig()));
        },
        mSessionId, mExchange);
}

CHIP_ERROR InitiatorClient::OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) {
    VerifyOrReturnError(ec == mExchange, CHIP_ERROR_INCORRECT_STATE);
    CHIP_ERROR result = CHIP_NO_ERROR;
    Transport::SecureSession* session = nullptr;
    // The callback is told only when InitiatorStep returns true, and it receives the result, the
    // session and the initiator's failure detail.
    if (InitiatorStep("CASE", *mManager, mInitiator, mOut, mExchange, header, payload, SessionParams, CHIP_ERROR_INVALID_CASE_PARAMETER, mSessionId,
                      result, session)) {
        mCallback->OnCaseComplete(result, session, mInitiator.GetFailure());
    }
    return CHIP_NO_ERROR;
}

void InitiatorClient::OnResponseTimeout(ExchangeContext* ec) { Abandon(ec, CHIP_ERROR_TIMEOUT); }

void InitiatorClient::OnExchangeClosing(ExchangeContext* ec) { Abandon(ec, CHIP_ERROR_CONNECTION_ABORTED); }

void InitiatorClient::Abandon(ExchangeContext* ec, CHIP_ERROR why) {
    // A timeout and a closing exchange both end here, each with its own error. Callbacks from
    // other exchanges are ignored, and the callback gets a null session.
    if (ec != mExchange) return;
    DropAttempt(mManager, mInitiator, mSessionId, mExchange);
    mCallback->OnCaseComplete(why, nullptr, mInitiator.GetFailure());
}

}  // namespace Case
}  // namespace chip
