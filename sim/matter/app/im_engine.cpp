// The interaction model's responder: the protocol's registration on the message layer,
// one handler per exchange, the dispatch of each message by its opcode, and what every
// interaction shares (statuses, sending, the session's subject and the access check).
#include "matter/app/im_engine.h"

#include "im_i.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace app {

// These buffers are static, so one of each is shared by every handler: a payload built in mOut
// must be sent before any other handler builds its own.
uint8_t ImExchangeHandler::mValue[kMaxAttributeValueLength];
uint8_t ImExchangeHandler::mOut[Protocols::InteractionModel::kMaxPayloadLength];

using Protocols::InteractionModel::MsgType;

// ---- The engine.

InteractionModelEngine::~InteractionModelEngine() { Shutdown(); }

CHIP_ERROR InteractionModelEngine::Init(Messaging::ExchangeManager& exchanges, Access::AccessChecker* checker) {
    // A second Init without Shutdown fails with CHIP_ERROR_INCORRECT_STATE. A registration failure
    // returns before any field is set, so the engine stays uninitialized.
    VerifyOrReturnError(mExchanges == nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(exchanges.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, this));
    mExchanges = &exchanges;
    mChecker = checker;
    mCounters = Counters();
    // Ids from a random start: a peer that still holds a subscription from before a
    // restart does not take a new one's reports for its own.
    uint32_t start = 0;
    // When the DRBG fails or yields zero, mNextSubscriptionId keeps its prior value.
    if (Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&start), sizeof start) == CHIP_NO_ERROR && start != 0) {
        mNextSubscriptionId = start;
    }
    // Each observer added here is removed again by Shutdown; the session-release one is removed
    // through mExchanges, the manager given here.
    exchanges.AddSessionReleaseObserver(this);
    AddAttributeChangeObserver(this);
    EventLog::Instance().AddObserver(this);
    return CHIP_NO_ERROR;
}

void InteractionModelEngine::Shutdown() {
    // Uninitialized or already shut down: there is nothing to undo, which lets the destructor call
    // this after an explicit Shutdown.
    if (mExchanges == nullptr) return;
    (void)mExchanges->UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
    EndAllSubscriptions();
    RemoveAttributeChangeObserver(this);
    EventLog::Instance().RemoveObserver(this);
    mExchanges->RemoveSessionReleaseObserver(this);
    // Aborting a handler that has an exchange releases it through OnExchangeClosing, which clears
    // its slot. The check below then sees the slot changed and does not delete it a second time. A
    // handler without an exchange is still in its slot and is deleted here.
    for (ImExchangeHandler*& handler : mHandlers) {
        if (handler == nullptr) continue;
        ImExchangeHandler* going = handler;
        going->Abort();  // releases it through OnExchangeClosing when it has an exchange
        if (handler == going) {
            Platform::Delete(going);
            handler = nullptr;
        }
    }
    mExchanges = nullptr;
    mChecker = nullptr;
}

size_t InteractionModelEngine::ActiveHandlerCount() const {
    size_t count = 0;
    for (const ImExchangeHandler* handler : mHandlers) count += handler != nullptr ? 1 : 0;
    return count;
}

CHIP_ERROR InteractionModelEngine::OnUnsolicitedMessageReceived(const PayloadHeader& header,
                                                                const Transport::Session& session,
                                                                Messaging::ExchangeDelegate*& delegate) {
    // Refused before any handler exists, so the message gets no answer and is counted in
    // refused_unsecured.
    if (!session.IsSecure()) {
        mCounters.refused_unsecured++;
        ChipLogError(InteractionModel, "Opcode 0x%02x refused: not on a secure session", static_cast<unsigned>(header.opcode));
        return CHIP_ERROR_INCORRECT_STATE;
    }
    delegate = NewHandler();
    // A null handler means every slot is taken or the allocation failed. Both are counted as busy
    // and refused with CHIP_ERROR_NO_MEMORY.
    if (delegate != nullptr) return CHIP_NO_ERROR;
    mCounters.refused_busy++;
    ChipLogError(InteractionModel, "Opcode 0x%02x refused: every handler is in use", static_cast<unsigned>(header.opcode));
    return CHIP_ERROR_NO_MEMORY;
}

ImExchangeHandler* InteractionModelEngine::NewHandler() {
    for (ImExchangeHandler*& handler : mHandlers) {
        if (handler != nullptr) continue;
        // The slot takes whatever Platform::New returns, so a failed allocation leaves it empty.
        handler = Platform::New<ImExchangeHandler>(*this, mChecker);
        return handler;
    }
    return nullptr;
}

void InteractionModelEngine::Release(ImExchangeHandler* going) {
    for (ImExchangeHandler*& handler : mHandlers) {
        if (handler == going) {
            handler = nullptr;
            Platform::Delete(going);
            return;
        }
    }
}

// ---- What writes and invokes share.

CHIP_ERROR DecodeActionRequest(ByteSpan payload, ActionRequest& request) {
    TLV::TLVReader reader;
    ReturnErrorOnFailure(OpenMessage(payload, reader));
    bool has_requests = false;
    // Context tags 0, 1 and 3 are read as booleans. Tag 2 must be an array, and a copy of its
    // reader is kept for the caller to walk later. Other tags are skipped.
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            return r.Get(request.suppress_response);
        case 1:
            return r.Get(request.timed_request);
        case 2:
            VerifyOrReturnError(r.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
            has_requests = true;
            request.requests = r;
            return CHIP_NO_ERROR;
        case 3:
            return r.Get(request.more_chunks);
        default:
            return CHIP_NO_ERROR;
        }
    }));
    // A request without tag 2 is rejected with CHIP_ERROR_INVALID_TLV_ELEMENT; a write carrying
    // only tag 0 is one such request.
    VerifyOrReturnError(has_requests, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// ---- One exchange.

CHIP_ERROR ImExchangeHandler::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                                ByteSpan payload) {
    mExchange = ec;
    // While mInCallback is set, a close during Dispatch only marks mClosed, so the handler is not
    // deleted under its own frame.
    mInCallback = true;
    Dispatch(header, payload);
    mInCallback = false;
    // Released last: nothing of this handler is touched after.
    if (mClosed) mEngine.Release(this);
    // Failures are handled inside Dispatch, so the message layer is always told CHIP_NO_ERROR.
    return CHIP_NO_ERROR;
}

void ImExchangeHandler::Dispatch(const PayloadHeader& header, ByteSpan payload) {
    if (header.protocol != Protocols::kInteractionModel) {
        InvalidAction("not of the interaction model");
        return;
    }
    const MsgType type = static_cast<MsgType>(header.opcode);
    // A handler in the middle of an interaction only accepts the message that continues it. Only
    // kIdle falls through to start a new interaction by opcode.
    switch (mState) {
    case State::kReadChunking: {
        Status status = Status::Failure;
        // The peer's StatusResponse paces chunking: Success asks for the next chunk, and any other
        // status ends the report without another message.
        if (type != MsgType::StatusResponse || DecodeStatusResponse(payload, status) != CHIP_NO_ERROR) {
            InvalidAction("a chunked report waits for a StatusResponse");
            return;
        }
        if (status != Status::Success) {
            ChipLogProgress(InteractionModel, "Report ended by the peer: status 0x%02x", static_cast<unsigned>(status));
            Finish();
            return;
        }
        SendReportChunk();
        return;
    }
    case State::kSubscriptionReport:
        OnSubscriptionStatus(type, payload);
        return;
    case State::kWriteChunking:
        if (type != MsgType::WriteRequest) {
            InvalidAction("a chunked write waits for its next chunk");
            return;
        }
        // Later chunks keep the timed flag of the first chunk, held in mTimedWrite.
        HandleWrite(payload, mTimedWrite);
        return;
    case State::kAwaitingTimedAction:
        // Past its timeout the held action is not run and is answered UnsupportedAccess rather
        // than InvalidAction.
        if (TimedActionExpired()) {
            ChipLogError(InteractionModel, "Timed action after its timeout");
            SendStatusResponse(Status::UnsupportedAccess);
            return;
        }
        if (type == MsgType::WriteRequest) {
            HandleWrite(payload, true);
        } else if (type == MsgType::InvokeRequest) {
            HandleInvoke(payload, true);
        } else {
            InvalidAction("a timed request is followed by a write or an invoke only");
        }
        return;
    case State::kDone:
        return;
    case State::kIdle:
        break;
    }
    switch (type) {
    case MsgType::ReadRequest:
        HandleRead(payload);
        return;
    case MsgType::WriteRequest:
        HandleWrite(payload, false);
        return;
    case MsgType::InvokeRequest:
        HandleInvoke(payload, false);
        return;
    case MsgType::TimedRequest:
        HandleTimedRequest(payload);
        return;
    case MsgType::SubscribeRequest:
        HandleSubscribe(payload);
        return;
    // Responses and unknown opcodes land here, such as a StatusResponse (0x01) or opcode 0x30
    // arriving at an idle handler.
    default:
        ChipLogError(InteractionModel, "Opcode 0x%02x not served", static_cast<unsigned>(header.opcode));
        InvalidAction("unexpected opcode");
        return;
    }
}

void ImExchangeHandler::OnResponseTimeout(Messaging::ExchangeContext*) {
    // The peer did not answer a message sent with kExpectResponse, so the interaction is marked
    // done and any subscription on it is ended.
    ChipLogProgress(InteractionModel, "Exchange %u: the peer did not go on", static_cast<unsigned>(mExchange->GetExchangeId()));
    mState = State::kDone;
    EndSubscription("the peer did not answer its report");
}

void ImExchangeHandler::OnExchangeClosing(Messaging::ExchangeContext*) {
    // From here on Send does nothing, since the exchange is gone.
    mExchange = nullptr;
    mState = State::kDone;
    EndSubscription("its report's exchange ended");
    // mClosed keeps a second closing from releasing the handler twice. Inside OnMessageReceived,
    // the release waits until Dispatch returns.
    if (mClosed) return;
    mClosed = true;
    if (!mInCallback) mEngine.Release(this);
}

void ImExchangeHandler::Abort() {
    if (mExchange != nullptr) mExchange->Abort();
}

void ImExchangeHandler::Finish() {
    mState = State::kDone;
    if (mExchange != nullptr) mExchange->Close();
}

void ImExchangeHandler::InvalidAction(const char* why) {
    // Counted in invalid_actions, then answered with a StatusResponse that expects no reply, which
    // ends the exchange.
    ChipLogError(InteractionModel, "Invalid action: %s", why);
    mEngine.mCounters.invalid_actions++;
    SendStatusResponse(Status::InvalidAction);
}

void ImExchangeHandler::SendStatusResponse(Status status, bool expect_response) {
    MutableByteSpan out(mOut, sizeof mOut);
    // If the status cannot be encoded, the exchange is closed with no reply.
    if (EncodeStatusResponse(status, out) != CHIP_NO_ERROR) {
        Finish();
        return;
    }
    Send(MsgType::StatusResponse, out.size(), expect_response);
}

void ImExchangeHandler::Send(MsgType type, size_t length, bool expect_response) {
    if (mExchange == nullptr) return;
    const Messaging::SendFlags flags =
        expect_response ? Messaging::SendFlags(Messaging::SendMessageFlags::kExpectResponse) : Messaging::SendFlags();
    const CHIP_ERROR err =
        mExchange->SendMessage(Protocols::kInteractionModel, static_cast<uint8_t>(type), ByteSpan(mOut, length), flags);
    // A failed send ends the interaction, since the peer will not see the message.
    if (err != CHIP_NO_ERROR) {
        ChipLogError(InteractionModel, "Opcode 0x%02x not sent: %s", static_cast<unsigned>(type), err.Format());
        Finish();
        return;
    }
    // A reply that expects nothing back ends the interaction. With kExpectResponse, the handler
    // stays in its state for the peer's next message.
    if (!expect_response) Finish();
}

Transport::SecureSession* ImExchangeHandler::Session() const {
    // Null for a missing exchange or session and for an unsecured session; the IsSecure check is
    // what makes the static_cast valid.
    if (mExchange == nullptr || mExchange->GetSession() == nullptr || !mExchange->GetSession()->IsSecure()) return nullptr;
    return static_cast<Transport::SecureSession*>(mExchange->GetSession());
}

Access::SubjectDescriptor ImExchangeHandler::Subject() const {
    const Transport::SecureSession* session = Session();
    // Without a secure session the subject is a default-constructed descriptor.
    return session != nullptr ? session->GetSubjectDescriptor() : Access::SubjectDescriptor();
}

bool ImExchangeHandler::Allowed(const Access::RequestPath& path, Access::Privilege privilege) {
    const Access::SubjectDescriptor subject = Subject();
    // Without a checker, only PASE sessions are allowed. With a checker, any error from Check
    // refuses the access.
    if (mChecker == nullptr) return subject.authMode == Access::AuthMode::kPase;
    return mChecker->Check(subject, path, privilege) == CHIP_NO_ERROR;
}

}  // namespace app
}  // namespace chip
