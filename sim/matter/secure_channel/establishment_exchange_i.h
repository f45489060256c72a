// What PASE's and CASE's exchanges share: the peer's messages handed to a session's state
// machine, what the machine gives back sent on the exchange, and the reserved session id.
#pragma once

#include <stdint.h>
#include <string.h>

#include "matter/core/error.h"
#include "matter/core/logging.h"
#include "matter/core/span.h"
#include "matter/messaging/exchange.h"
#include "matter/messaging/status_report.h"
#include "matter/secure_channel/pase_exchange.h"
#include "matter/secure_channel/pase_session.h"

namespace chip {
namespace EstablishmentExchange {

// Hands the peer's message to the machine; messages of other protocols on the exchange
// are not the establishment's and are left alone.
template <class Session, class Output>
void Feed(Session& session, const PayloadHeader& header, ByteSpan payload, Output& out) {
    out.kind = Output::Kind::kNothing;
    out.length = 0;
    if (header.protocol != Protocols::kSecureChannel) return;
    if (header.opcode == static_cast<uint8_t>(Protocols::SecureChannel::MsgType::kStatusReport)) {
        Protocols::StatusReport report;
        if (report.Decode(payload) == CHIP_NO_ERROR) {
            Pase::StatusReport status;
            status.general_code = static_cast<uint16_t>(report.general_code);
            status.protocol_id = report.protocol.ToFullyQualified();
            status.protocol_code = report.protocol_code;
            session.HandleStatusReport(status, out);
            return;
        }
        // A report that does not decode is dropped (and counted) as a stray message.
    }
    session.HandleMessage(header.opcode, payload, out);
}

// A failure (or BUSY) to a peer without a secure session goes once, asking for no
// acknowledgement, so its exchange is freed at once: no unauthenticated peer makes this
// node hold an exchange for the retransmissions. Success goes reliably.
inline Messaging::SendFlags AnswerFlags(const Messaging::ExchangeContext* ec, const Protocols::StatusReport& report) {
    const bool stranger = ec->GetSession() == nullptr || !ec->GetSession()->IsSecure();
    return Messaging::SendFlags(stranger && !report.IsSuccess() ? Messaging::SendMessageFlags::kNoAutoRequestAck
                                                                : Messaging::SendMessageFlags::kNone);
}

template <class Output>
CHIP_ERROR Send(Messaging::ExchangeContext* ec, const Output& out) {
    switch (out.kind) {
    case Output::Kind::kNothing:
        return CHIP_NO_ERROR;
    case Output::Kind::kMessage:
        return ec->SendMessage(Protocols::kSecureChannel, static_cast<uint8_t>(out.opcode), out.Payload(),
                               Messaging::SendFlags(Messaging::SendMessageFlags::kExpectResponse));
    case Output::Kind::kStatusReport: {
        Protocols::StatusReport report;
        report.general_code = static_cast<Protocols::GeneralStatusCode>(out.status.general_code);
        report.protocol = Protocols::Id::FromFullyQualified(out.status.protocol_id);
        report.protocol_code = out.status.protocol_code;
        return ec->SendStatusReport(report, AnswerFlags(ec, report));
    }
    }
    return CHIP_ERROR_INTERNAL;
}

// What makes a secure session of an established one: its type, role, ids, keys, the
// peer's address and intervals.
template <class Established>
Transport::SecureSessionParams CommonSessionParams(Transport::SecureSessionType type, const Established& established,
                                                   const Inet::PeerAddress& peer) {
    Transport::SecureSessionParams params;
    params.type = type;
    params.role = established.role == Pase::Role::kInitiator ? Transport::SessionRole::kInitiator
                                                             : Transport::SessionRole::kResponder;
    params.local_session_id = established.local_session_id;
    params.peer_session_id = established.peer_session_id;
    memcpy(params.i2r_key, established.keys.i2r_key, sizeof(params.i2r_key));
    memcpy(params.r2i_key, established.keys.r2i_key, sizeof(params.r2i_key));
    memcpy(params.attestation_challenge, established.keys.attestation_challenge, sizeof(params.attestation_challenge));
    params.peer_address = peer;
    params.peer_mrp = Pase::ToMrpConfig(established.peer_session_params);
    return params;
}

inline void FreeSessionId(Messaging::ExchangeManager* manager, uint16_t& id) {
    if (manager != nullptr && id != 0) manager->GetSessions().FreeSessionId(id);
    id = 0;
}

// What became of an attempt after a message of the peer.
enum class Outcome : uint8_t {
    kRunning,
    kEstablished,  // the session is made (the reserved session id is its own now)
    kNoRoom,       // established, but the session table is full
    kFailed,
};

// The secure channel's BUSY with the wait it asks for (milliseconds, 16 bits,
// little-endian).
inline CHIP_ERROR SendBusy(Messaging::ExchangeContext* ec, uint16_t wait_ms);

// The wait a BUSY asks for when the session table had no room for an established session.
constexpr uint16_t kNoRoomWaitMs = 5000;

// The peer's message on the attempt's exchange: fed to the machine, and once the machine
// is established the session made from `make_params(established, peer address)` (`made`
// says why it could not be); then the machine's answer sent. The peer hears of success
// only once the session is stored: without room for it, it hears BUSY instead. `name`
// starts the log lines.
template <class Machine, class Output, class MakeParams>
Outcome Step(const char* name, Messaging::ExchangeManager& manager, Machine& machine, Output& out,
             Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload, MakeParams make_params,
             Transport::SecureSession*& session, CHIP_ERROR& made) {
    Feed(machine, header, payload, out);
    session = nullptr;
    made = CHIP_NO_ERROR;
    if (machine.IsEstablished()) {
        made = manager.EstablishSecureSession(make_params(machine.GetEstablishedSession(), ec->GetPeerAddress()), session);
        if (made != CHIP_NO_ERROR) {
            ChipLogError(SecureChannel, "%s: no room for the session (%s): answered busy", name, made.Format());
            session = nullptr;
            const CHIP_ERROR err = SendBusy(ec, kNoRoomWaitMs);
            if (err != CHIP_NO_ERROR) ChipLogError(SecureChannel, "%s: answer not sent: %s", name, err.Format());
            return Outcome::kNoRoom;
        }
    }
    const CHIP_ERROR err = Send(ec, out);
    if (err != CHIP_NO_ERROR) ChipLogError(SecureChannel, "%s: answer not sent: %s", name, err.Format());
    if (session != nullptr) return Outcome::kEstablished;
    return machine.IsRunning() ? Outcome::kRunning : Outcome::kFailed;
}

// The initiator's Step: true when the attempt ended (its exchange closed, its session id
// the session's or freed), with `result`: no error and the session, or why not (`failed`
// when the machine failed).
template <class Machine, class Output, class MakeParams>
bool InitiatorStep(const char* name, Messaging::ExchangeManager& manager, Machine& machine, Output& out,
                   Messaging::ExchangeContext*& exchange, const PayloadHeader& header, ByteSpan payload,
                   MakeParams make_params, CHIP_ERROR failed, uint16_t& session_id, CHIP_ERROR& result,
                   Transport::SecureSession*& session) {
    Messaging::ExchangeContext* ec = exchange;
    CHIP_ERROR made = CHIP_NO_ERROR;
    const Outcome outcome = Step(name, manager, machine, out, ec, header, payload, make_params, session, made);
    if (outcome == Outcome::kRunning) return false;
    if (outcome == Outcome::kEstablished) session_id = 0;  // the session holds it now
    result = outcome == Outcome::kEstablished ? CHIP_NO_ERROR : outcome == Outcome::kNoRoom ? made : failed;
    FreeSessionId(&manager, session_id);
    exchange = nullptr;
    ec->Close();
    return true;
}

// Opens an initiator's attempt to `peer`: an unsecured session, a reserved session id,
// the machine readied by `init(session_id)`, an exchange (waiting `timeout` for each
// answer) and the first message `start(out)` gives, sent. On an error nothing is left.
template <class Machine, class Output, class Init>
CHIP_ERROR OpenAttempt(Messaging::ExchangeManager& manager, const Inet::PeerAddress& peer,
                       const ReliableMessageProtocolConfig& peer_mrp, System::Clock::Timeout timeout,
                       Messaging::ExchangeDelegate* delegate, Machine& machine, Output& out, Init init, uint16_t& session_id,
                       Messaging::ExchangeContext*& exchange) {
    Transport::UnsecuredSession* session = manager.NewUnsecuredSession(peer, peer_mrp);
    VerifyOrReturnError(session != nullptr, CHIP_ERROR_NO_MEMORY);
    ReturnErrorOnFailure(manager.GetSessions().AllocateSessionId(session_id));
    CHIP_ERROR err = init(session_id);
    Messaging::ExchangeContext* ec = err == CHIP_NO_ERROR ? manager.NewContext(session, delegate) : nullptr;
    if (err == CHIP_NO_ERROR && ec == nullptr) err = CHIP_ERROR_NO_MEMORY;
    if (err == CHIP_NO_ERROR) {
        ec->SetResponseTimeout(timeout);
        machine.Start(out);
        err = out.kind == Output::Kind::kMessage ? Send(ec, out) : CHIP_ERROR_INTERNAL;
        if (err != CHIP_NO_ERROR) ec->Abort();
    }
    if (err != CHIP_NO_ERROR) {
        FreeSessionId(&manager, session_id);
        return err;
    }
    exchange = ec;
    return CHIP_NO_ERROR;
}

// The attempt's exchange went (closed, timed out): the machine aborted, its session id
// freed.
template <class Machine>
void DropAttempt(Messaging::ExchangeManager* manager, Machine& machine, uint16_t& session_id,
                 Messaging::ExchangeContext*& exchange) {
    machine.Abort();
    FreeSessionId(manager, session_id);
    exchange = nullptr;
}

// A first message while the responder can take no other attempt: the secure channel's
// BUSY, with the wait it asks for (milliseconds, 16 bits, little-endian), and the
// exchange closed.
inline CHIP_ERROR SendBusy(Messaging::ExchangeContext* ec, uint16_t wait_ms) {
    const uint8_t wait[2] = {static_cast<uint8_t>(wait_ms & 0xFF), static_cast<uint8_t>(wait_ms >> 8)};
    Protocols::StatusReport report =
        Protocols::StatusReport::SecureChannel(Protocols::GeneralStatusCode::kBusy, Protocols::SecureChannel::StatusCode::kBusy);
    report.protocol_data = ByteSpan(wait);
    return ec->SendStatusReport(report, AnswerFlags(ec, report));
}

inline CHIP_ERROR AnswerBusy(Messaging::ExchangeContext* ec, uint16_t wait_ms) {
    const CHIP_ERROR err = SendBusy(ec, wait_ms);
    ec->Close();
    return err;
}

}  // namespace EstablishmentExchange
}  // namespace chip
