// What PASE's and CASE's exchanges share: the peer's messages handed to a session's state
// machine, what the machine gives back sent on the exchange, and the reserved session id.
#pragma once

#include <stdint.h>
#include <string.h>

#include "matter/core/error.h"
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
        return ec->SendStatusReport(report);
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

}  // namespace EstablishmentExchange
}  // namespace chip
