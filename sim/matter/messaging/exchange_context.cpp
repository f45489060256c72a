// Sending on exchanges: the protocol header with the piggybacked acknowledgement, the
// message header and counter of the session, encryption, and the copy kept for
// retransmission.
#include <string.h>

#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/messaging/exchange.h"

namespace chip {
namespace Messaging {

// Fails on an exchange with no manager or one already closed. Otherwise the manager builds and
// sends the message.
CHIP_ERROR ExchangeContext::SendMessage(Protocols::Id protocol, uint8_t opcode, ByteSpan payload, SendFlags flags) {
    VerifyOrReturnError(mManager != nullptr && !mClosed, CHIP_ERROR_INCORRECT_STATE);
    return mManager->SendOnExchange(this, protocol, opcode, payload, flags);
}

// The size is checked before allocating, so an over-long report is refused without encoding. The
// buffer is freed whether or not encoding or sending succeeded.
CHIP_ERROR ExchangeContext::SendStatusReport(const Protocols::StatusReport& report, SendFlags flags) {
    VerifyOrReturnError(report.EncodedLength() <= Transport::kMaxMessageLength, CHIP_ERROR_MESSAGE_TOO_LONG);
    // On the heap: the stack's thread has little stack to spare.
    auto* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(report.EncodedLength()));
    MutableByteSpan out(buffer, report.EncodedLength());
    CHIP_ERROR err = report.Encode(out);
    if (err == CHIP_NO_ERROR) err = SendMessage(Protocols::SecureChannel::MsgType::kStatusReport, out, flags);
    Platform::MemoryFree(buffer);
    return err;
}

// Does nothing if already closed. The exchange is marked closed and its delegate cleared before
// OnExchangeClosing runs, so Dispatch hands it no further messages. An acknowledgement still owed
// goes out as a standalone one.
void ExchangeContext::Close() {
    if (mManager == nullptr || mClosed) return;
    mClosed = true;
    mAwaitingResponse = false;
    ExchangeDelegate* delegate = mDelegate;
    mDelegate = nullptr;
    if (delegate != nullptr) delegate->OnExchangeClosing(this);
    if (mAckOwed) mManager->FlushAck(this);
    ExchangeManager* manager = mManager;
    manager->CloseIfDone(this);
    manager->ScheduleTimer();
}

// Unlike Close, this works on a closed exchange too and sends no owed acknowledgement. The
// delegate is told only if the exchange was still open. The slot is released at once, freeing any
// copy kept for retransmission.
void ExchangeContext::Abort() {
    if (mManager == nullptr) return;
    ExchangeDelegate* delegate = mClosed ? nullptr : mDelegate;
    mClosed = true;
    mDelegate = nullptr;
    if (delegate != nullptr) delegate->OnExchangeClosing(this);
    mManager->ReleaseExchange(this);
}

// The session must be live. Unless kNoAutoRequestAck is set, the message asks for an
// acknowledgement. Only one such message can be unacknowledged per exchange, so a second reliable
// send while one waits fails with CHIP_ERROR_INCORRECT_STATE. Unreliable sends are still allowed
// then.
CHIP_ERROR ExchangeManager::SendOnExchange(ExchangeContext* ec, Protocols::Id protocol, uint8_t opcode, ByteSpan payload,
                                           SendFlags flags) {
    VerifyOrReturnError(IsInitialized() && mSessions.IsLive(ec->mSession), CHIP_ERROR_INCORRECT_STATE);
    const bool reliable = !flags.Has(SendMessageFlags::kNoAutoRequestAck);
    VerifyOrReturnError(!(reliable && ec->mRetransmit.active), CHIP_ERROR_INCORRECT_STATE);
    PayloadHeader header;
    header.exchange_flags = static_cast<uint8_t>((ec->mInitiator ? PayloadHeader::kFlagInitiator : 0) |
                                                 (reliable ? PayloadHeader::kFlagReliable : 0));
    header.opcode = opcode;
    header.exchange_id = ec->mExchangeId;
    header.protocol = protocol;
    // An acknowledgement owed to the peer rides along with this message.
    if (ec->mAckOwed) header.ack_counter.SetValue(ec->mAckCounter);
    size_t length = 0;
    uint32_t counter = 0;
    ReturnErrorOnFailure(BuildMessage(ec->mSession, header, payload, mSendBuffer, sizeof mSendBuffer, length, counter));
    ReturnErrorOnFailure(Transmit(ec->mSession, mSendBuffer, length));
    // Cleared only after a successful transmit. A failed send leaves the acknowledgement owed, for
    // the next message or a standalone one.
    ec->mAckOwed = false;
    const System::Clock::Timestamp now = Now();
    if (reliable) {
        // The encrypted bytes are copied because mSendBuffer is reused by the next send.
        // Retransmissions resend this copy with the same counter, which Dispatch matches against
        // the peer's acknowledgement.
        auto* copy = static_cast<uint8_t*>(Platform::MemoryAlloc(length));
        memcpy(copy, mSendBuffer, length);
        ec->mRetransmit.active = true;
        ec->mRetransmit.counter = counter;
        ec->mRetransmit.transmissions = 1;
        ec->mRetransmit.message = copy;
        ec->mRetransmit.length = length;
        // First retry time: now plus the session's backoff for zero retransmissions so far.
        ec->mRetransmit.next = now + System::Clock::Timestamp(NextBackoff(ec->mSession, 0).count());
    }
    // A response deadline is set only when the caller asks for one and the exchange has a positive
    // timeout.
    if (flags.Has(SendMessageFlags::kExpectResponse) && ec->mResponseTimeout.count() > 0) {
        ec->mAwaitingResponse = true;
        ec->mResponseDeadline = now + System::Clock::Timestamp(ec->mResponseTimeout.count());
    }
    ScheduleTimer();
    return CHIP_NO_ERROR;
}

// An empty-payload message on the secure channel protocol whose only content is the acknowledged
// counter. It uses a message counter of its own. The stack buffer fits the largest headers plus a
// tag.
CHIP_ERROR ExchangeManager::SendStandaloneAck(Transport::Session* session, uint16_t exchange_id, bool initiator,
                                              uint32_t counter) {
    PayloadHeader header;
    header.exchange_flags = initiator ? PayloadHeader::kFlagInitiator : 0;
    header.opcode = static_cast<uint8_t>(Protocols::SecureChannel::MsgType::kStandaloneAck);
    header.exchange_id = exchange_id;
    header.protocol = Protocols::kSecureChannel;
    header.ack_counter.SetValue(counter);
    uint8_t buffer[PacketHeader::kMaxLength + PayloadHeader::kMaxLength + Transport::kMessageTagLength];
    size_t length = 0;
    uint32_t sent_counter = 0;
    ReturnErrorOnFailure(BuildMessage(session, header, ByteSpan(), buffer, sizeof buffer, length, sent_counter));
    ReturnErrorOnFailure(Transmit(session, buffer, length));
    mCounters.standalone_acks_sent++;
    return CHIP_NO_ERROR;
}

// The owed flag is cleared before sending, so a failed acknowledgement is only logged. A
// retransmission from the peer then arrives as a duplicate, which the receiving code acknowledges
// again.
void ExchangeManager::FlushAck(ExchangeContext* ec) {
    if (!ec->mAckOwed) return;
    ec->mAckOwed = false;
    const CHIP_ERROR err = SendStandaloneAck(ec->mSession, ec->mExchangeId, ec->mInitiator, ec->mAckCounter);
    if (err != CHIP_NO_ERROR) {
        ChipLogProgress(ExchangeManager, "Exchange %u: acknowledgement of %lu not sent: %s",
                        static_cast<unsigned>(ec->mExchangeId), static_cast<unsigned long>(ec->mAckCounter), err.Format());
    }
}

// Secure sessions name the peer's session id. Unsecured ones carry the ephemeral initiator node id
// as source when this node initiated, and as destination when it responds. The total, with room
// for the tag on secure sessions, is checked before a counter is taken, so a message that does not
// fit uses up no counter.
CHIP_ERROR ExchangeManager::BuildMessage(Transport::Session* session, const PayloadHeader& payload_header,
                                         ByteSpan payload, uint8_t* out, size_t capacity, size_t& length,
                                         uint32_t& counter) {
    PacketHeader header;
    Transport::SecureSession* secure = nullptr;
    if (session->IsSecure()) {
        secure = static_cast<Transport::SecureSession*>(session);
        header.session_id = secure->GetPeerSessionId();
    } else {
        const auto* unsecured = static_cast<const Transport::UnsecuredSession*>(session);
        if (unsecured->GetRole() == Transport::SessionRole::kInitiator) {
            header.source_node_id.SetValue(unsecured->GetEphemeralInitiatorNodeId());
        } else {
            header.destination_node_id.SetValue(unsecured->GetEphemeralInitiatorNodeId());
        }
    }
    const size_t header_length = header.EncodedLength();
    const size_t total = header_length + payload_header.EncodedLength() + payload.size() +
                         (secure != nullptr ? Transport::kMessageTagLength : 0);
    VerifyOrReturnError(total <= capacity && total <= Transport::kMaxMessageLength, CHIP_ERROR_MESSAGE_TOO_LONG);
    if (secure != nullptr) {
        // Secure sessions take their own send counter, while unsecured messages share one global
        // counter.
        ReturnErrorOnFailure(secure->GetSendCounter().Advance(counter, false));
        mSessions.MarkUsed(secure);
    } else {
        ReturnErrorOnFailure(mSessions.GetGlobalUnsecuredCounter().Advance(counter, true));
    }
    header.message_counter = counter;
    size_t written = 0;
    ReturnErrorOnFailure(header.Encode(MutableByteSpan(out, capacity), written));
    size_t payload_header_length = 0;
    ReturnErrorOnFailure(payload_header.Encode(MutableByteSpan(out + written, capacity - written), payload_header_length));
    written += payload_header_length;
    if (!payload.empty()) memcpy(out + written, payload.data(), payload.size());
    written += payload.size();
    // Only secure messages are encrypted. The tag's room was already counted in the total above.
    if (secure != nullptr) ReturnErrorOnFailure(secure->Encrypt(header, out, header_length, written, capacity));
    length = written;
    return CHIP_NO_ERROR;
}

// Sends to the session's current peer address, which ReceiveSecure updates from each authenticated
// message, and counts the outcome.
CHIP_ERROR ExchangeManager::Transmit(Transport::Session* session, const uint8_t* message, size_t length) {
    const CHIP_ERROR err = mTransport->SendMessage(session->GetPeerAddress(), message, length);
    if (err != CHIP_NO_ERROR) {
        mCounters.send_failures++;
        return err;
    }
    mCounters.sent++;
    return CHIP_NO_ERROR;
}

}  // namespace Messaging
}  // namespace chip
