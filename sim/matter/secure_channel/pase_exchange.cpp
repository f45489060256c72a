// PASE's two roles on exchanges of the message layer.
#include "matter/secure_channel/pase_exchange.h"

#include "establishment_exchange_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace Pase {

namespace {

using Messaging::ExchangeContext;
using Protocols::SecureChannel::MsgType;
using namespace EstablishmentExchange;

// Fixes the session type to PASE so it matches the make_params(established, peer) shape that Step
// expects.
Transport::SecureSessionParams SessionParams(const EstablishedSession& established, const Inet::PeerAddress& peer) {
    return CommonSessionParams(Transport::SecureSessionType::kPASE, established, peer);
}

}  // namespace

// All three values are always set, so every offer names each interval and the threshold.
SessionParameters ToSessionParameters(const ReliableMessageProtocolConfig& config) {
    SessionParameters parameters;
    parameters.idle_interval_ms.SetValue(static_cast<uint32_t>(config.idle_retrans_timeout.count()));
    parameters.active_interval_ms.SetValue(static_cast<uint32_t>(config.active_retrans_timeout.count()));
    parameters.active_threshold_ms.SetValue(static_cast<uint16_t>(config.active_threshold.count()));
    return parameters;
}

// Starts from a default config and overrides only the values the peer sent; any missing value
// keeps its default.
ReliableMessageProtocolConfig ToMrpConfig(const SessionParameters& parameters) {
    ReliableMessageProtocolConfig config;
    if (parameters.idle_interval_ms.HasValue()) {
        config.idle_retrans_timeout = System::Clock::Milliseconds32(parameters.idle_interval_ms.Value());
    }
    if (parameters.active_interval_ms.HasValue()) {
        config.active_retrans_timeout = System::Clock::Milliseconds32(parameters.active_interval_ms.Value());
    }
    if (parameters.active_threshold_ms.HasValue()) {
        config.active_threshold = System::Clock::Milliseconds16(parameters.active_threshold_ms.Value());
    }
    return config;
}

// ---- The commissionee's side

CHIP_ERROR ResponderServer::Init(Messaging::ExchangeManager& manager, ResponderDelegate& delegate) {
    // Only PBKDFParamRequest opens an attempt; the later messages arrive on the attempt's
    // exchange.
    mManager = &manager;
    mDelegate = &delegate;
    return manager.RegisterUnsolicitedMessageHandlerForType(Protocols::kSecureChannel,
                                                            static_cast<uint8_t>(MsgType::kPBKDFParamRequest), this);
}

void ResponderServer::Shutdown() {
    if (mManager == nullptr) return;
    (void)mManager->UnregisterUnsolicitedMessageHandlerForType(Protocols::kSecureChannel,
                                                               static_cast<uint8_t>(MsgType::kPBKDFParamRequest));
    // mExchange is cleared before Abort so that OnExchangeClosing, if Abort calls it, finds no
    // match and does not run Abandon as well.
    if (mExchange != nullptr) {
        ExchangeContext* ec = mExchange;
        mExchange = nullptr;
        ec->Abort();
    }
    mResponder.Abort();
    // FreeSessionId does nothing when the id is zero, so this also holds after an attempt has
    // ended.
    FreeSessionId(mManager, mSessionId);
    mStarting = false;
    mManager = nullptr;
}

CHIP_ERROR ResponderServer::OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                                         Messaging::ExchangeDelegate*& delegate) {
    // Only a PBKDFParamRequest on an unsecured session starts an attempt.
    VerifyOrReturnError(header.HasMessageType(Protocols::kSecureChannel,
                                              static_cast<uint8_t>(MsgType::kPBKDFParamRequest)) &&
                            !session.IsSecure(),
                        CHIP_ERROR_NO_MESSAGE_HANDLER);
    // One commissioner at a time: while an attempt runs or its session lives.
    const bool established =
        mManager->GetSessions().FindSecureOfType(Transport::SecureSessionType::kPASE) != nullptr;
    // mStarting covers the gap between accepting a request and binding its exchange, so a second
    // request arriving then also gets BUSY through mBusyAnswer.
    if (mStarting || mExchange != nullptr || established) {
        ++mCounters.refused;
        ++mCounters.busy;
        ChipLogError(SecureChannel, "PASE: request refused (%s): answered busy",
                     established ? "a PASE session is established" : "an attempt is running");
        delegate = &mBusyAnswer;
        return CHIP_NO_ERROR;
    }
    // A closed window gets an error, not BUSY, and the request counts as refused.
    if (!mDelegate->CanStartPase()) {
        ++mCounters.refused;
        ChipLogError(SecureChannel, "PASE: request refused (the window is not open)");
        return CHIP_ERROR_INCORRECT_STATE;
    }
    Responder::Verifier verifier;
    CHIP_ERROR err = mDelegate->GetVerifier(verifier);
    // The steps run in order and stop at the first error; on failure the reserved id is freed
    // again.
    if (err == CHIP_NO_ERROR) err = mManager->GetSessions().AllocateSessionId(mSessionId);
    if (err == CHIP_NO_ERROR) err = mResponder.Init(verifier, mSessionId, ToSessionParameters(mManager->GetLocalMrpConfig()));
    if (err != CHIP_NO_ERROR) {
        ++mCounters.refused;
        FreeSessionId(mManager, mSessionId);
        ChipLogError(SecureChannel, "PASE: request refused: %s", err.Format());
        return err;
    }
    ++mCounters.started;
    // The exchange is bound when this same request reaches OnMessageReceived.
    mStarting = true;
    delegate = this;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ResponderServer::OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) {
    // The first message after acceptance binds the attempt to its exchange and sets the wait for
    // each answer.
    if (mStarting) {
        mStarting = false;
        mExchange = ec;
        ec->SetResponseTimeout(kResponseTimeout);
    }
    // Messages on any other exchange are refused.
    VerifyOrReturnError(ec == mExchange, CHIP_ERROR_INCORRECT_STATE);
    Output out;
    Transport::SecureSession* session = nullptr;
    CHIP_ERROR made = CHIP_NO_ERROR;
    switch (Step("PASE", *mManager, mResponder, out, ec, header, payload, SessionParams, session, made)) {
    case Outcome::kRunning:
        break;
    case Outcome::kEstablished:
        // Zeroed before Finish so the id the session now holds is not freed.
        mSessionId = 0;  // the session holds it now
        Finish(ec);
        mDelegate->OnPaseEstablished(*session);
        break;
    // Step has already answered BUSY, so all that remains is closing the exchange.
    case Outcome::kNoRoom:
        Finish(ec);
        break;
    case Outcome::kFailed: {
        // The delegate hears of a failure only when the machine counts it as a passcode attempt.
        const bool attempt = mResponder.IsFailedPasscodeAttempt();
        Finish(ec);
        if (attempt) mDelegate->OnPaseFailedAttempt();
        break;
    }
    }
    return CHIP_NO_ERROR;
}

void ResponderServer::OnResponseTimeout(ExchangeContext* ec) {
    // Timeouts of other exchanges, such as busy answers, are ignored.
    if (ec != mExchange) return;
    ChipLogError(SecureChannel, "PASE: the commissioner went silent");
    Abandon();
}

void ResponderServer::OnExchangeClosing(ExchangeContext* ec) {
    if (ec != mExchange) return;
    Abandon();
}

// The attempt's exchange went before the attempt ended; after Pake2 that is a failed
// attempt like any other.
void ResponderServer::Abandon() {
    DropAttempt(mManager, mResponder, mSessionId, mExchange);
    // Abandoning after Pake2 counts as a failed passcode attempt, like a rejected one.
    if (mResponder.IsFailedPasscodeAttempt()) mDelegate->OnPaseFailedAttempt();
}

CHIP_ERROR ResponderServer::BusyAnswer::OnMessageReceived(ExchangeContext* ec, const PayloadHeader&, ByteSpan) {
    // Every request that got mBusyAnswer as its delegate is sent BUSY with the minimum wait, and
    // its exchange is closed.
    return AnswerBusy(ec, kBusyMinimumWaitMs);
}

// The attempt is over: the exchange closes (an owed acknowledgement goes at once, the last
// report is still retransmitted until acknowledged).
void ResponderServer::Finish(ExchangeContext* ec) {
    // mExchange is cleared before Close so OnExchangeClosing ignores this exchange and does not
    // abandon an attempt that has already ended.
    FreeSessionId(mManager, mSessionId);
    mExchange = nullptr;
    ec->Close();
}

// ---- The commissioner's side

CHIP_ERROR InitiatorClient::Start(Messaging::ExchangeManager& manager, const Inet::PeerAddress& peer,
                                  const ReliableMessageProtocolConfig& peer_mrp, uint32_t passcode, Callback& callback) {
    // One attempt per client at a time; mExchange stays set until the attempt ends.
    VerifyOrReturnError(mExchange == nullptr, CHIP_ERROR_INCORRECT_STATE);
    mManager = &manager;
    mCallback = &callback;
    Output out;
    // The initiator waits for each answer as long as the responder does; on an error OpenAttempt
    // frees the id and leaves mExchange null.
    return OpenAttempt(
        manager, peer, peer_mrp, ResponderServer::kResponseTimeout, this, mInitiator, out,
        [&](uint16_t id) { return mInitiator.Init(passcode, id, ToSessionParameters(manager.GetLocalMrpConfig())); },
        mSessionId, mExchange);
}

CHIP_ERROR InitiatorClient::OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) {
    VerifyOrReturnError(ec == mExchange, CHIP_ERROR_INCORRECT_STATE);
    Output out;
    CHIP_ERROR result = CHIP_NO_ERROR;
    Transport::SecureSession* session = nullptr;
    // When the attempt ends, the callback gets no error and the session, or the session table's
    // error, or CHIP_ERROR_INTERNAL for a failed machine, along with the machine's own failure.
    if (InitiatorStep("PASE", *mManager, mInitiator, out, mExchange, header, payload, SessionParams, CHIP_ERROR_INTERNAL, mSessionId,
                      result, session)) {
        mCallback->OnPaseComplete(result, session, mInitiator.GetFailure());
    }
    return CHIP_NO_ERROR;
}

// A silent responder ends the attempt with CHIP_ERROR_TIMEOUT.
void InitiatorClient::OnResponseTimeout(ExchangeContext* ec) { Abandon(ec, CHIP_ERROR_TIMEOUT); }

// An exchange closed under the attempt ends it with CHIP_ERROR_CONNECTION_ABORTED.
void InitiatorClient::OnExchangeClosing(ExchangeContext* ec) { Abandon(ec, CHIP_ERROR_CONNECTION_ABORTED); }

void InitiatorClient::Abandon(ExchangeContext* ec, CHIP_ERROR why) {
    // InitiatorStep clears mExchange before closing the exchange, so this check stops the callback
    // from being called twice for one attempt.
    if (ec != mExchange) return;
    DropAttempt(mManager, mInitiator, mSessionId, mExchange);
    mCallback->OnPaseComplete(why, nullptr, mInitiator.GetFailure());
}

}  // namespace Pase
}  // namespace chip
