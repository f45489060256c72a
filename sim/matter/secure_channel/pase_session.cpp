// What both PASE roles share: message dispatch by state, the end of an attempt, the
// SPAKE2+ transcript's start, the established session and the counts.
#include "matter/secure_channel/pase_session.h"

#include "matter/core/logging.h"

namespace chip {
namespace Pase {

namespace {

// Counts shared by every session in the process, one slot per role: slot 0 for the initiator and
// slot 1 for the responder, as StatisticsOf picks them.
Statistics sStatistics[2];

// Text for the error log only; a value outside the enum falls through to "?".
const char* FailureText(Failure failure) {
    switch (failure) {
    case Failure::kNone:
        return "none";
    case Failure::kMalformedMessage:
        return "malformed message";
    case Failure::kInvalidValue:
        return "invalid value";
    case Failure::kUnexpectedMessage:
        return "unexpected message";
    case Failure::kConfirmationFailed:
        return "key confirmation failed";
    case Failure::kPeerRefusedConfirmation:
        return "peer refused our key confirmation";
    case Failure::kPeerStatus:
        return "ended by the peer";
    case Failure::kInternal:
        return "internal error";
    }
    return "?";
}

// Any role that is not kInitiator lands in slot 1.
Statistics& StatisticsOf(Role role) { return sStatistics[role == Role::kInitiator ? 0 : 1]; }

}  // namespace

const Statistics& GetStatistics(Role role) { return StatisticsOf(role); }
// Zeroes both roles' counts; the tests call it before each case so that counts from earlier
// attempts don't leak in.
void ResetStatistics() {
    sStatistics[0] = Statistics();
    sStatistics[1] = Statistics();
}

Session::~Session() { Wipe(); }

// Starts a fresh attempt on a reused object: SPAKE2+ state from an earlier attempt is wiped first,
// and the peer's id, parameters, failure, established session and confirmation flag are reset;
// mState is not touched here.
void Session::Begin(Role role, uint16_t local_session_id, const SessionParameters& local_params) {
    Wipe();
    mRole = role;
    mLocalSessionId = local_session_id;
    mPeerSessionId = 0;
    mLocalParams = local_params;
    mPeerParams = SessionParameters();
    mFailure = Failure::kNone;
    mEstablished = EstablishedSession();
    mConfirmationGiven = false;
}

// Only bumps the count and leaves the state alone, so a caller can drop a stray message and let
// the attempt go on.
void Session::CountUnexpected() { ++StatisticsOf(mRole).unexpected_messages; }

// Ends the attempt. Each failure kind bumps its own counter; the two confirmation failures and
// kInternal have none. The steps then run in a fixed order: count, log, mark kFailed, wipe SPAKE2+
// state, clear `out`, and optionally put a kInvalidParameter status report in it.
void Session::Fail(Failure failure, CHIP_ERROR err, Output& out, bool reply) {
    switch (failure) {
    case Failure::kMalformedMessage:
        ++StatisticsOf(mRole).malformed_messages;
        break;
    case Failure::kInvalidValue:
        ++StatisticsOf(mRole).invalid_values;
        break;
    case Failure::kUnexpectedMessage:
        ++StatisticsOf(mRole).unexpected_messages;
        break;
    case Failure::kConfirmationFailed:
    case Failure::kPeerRefusedConfirmation:
        break;
    case Failure::kPeerStatus:
        ++StatisticsOf(mRole).peer_status_reports;
        break;
    case Failure::kNone:
    case Failure::kInternal:
        break;
    }
    // A failure counts as a passcode guess when confirmation was already given, whatever its kind.
    // For example, a malformed Pake3 after the responder sent Pake2 counts. Either confirmation
    // failure always counts.
    if (mConfirmationGiven || failure == Failure::kConfirmationFailed || failure == Failure::kPeerRefusedConfirmation) {
        ++StatisticsOf(mRole).failed_passcode_attempts;
    }
    ChipLogError(SecureChannel, "PASE failed on session %u: %s (%s)", static_cast<unsigned>(mLocalSessionId), FailureText(failure),
                 err.Format());
    mState = State::kFailed;
    mFailure = failure;
    Wipe();
    // Discards anything half-written into `out`, so the caller sends either the status report or
    // nothing.
    out = Output();
    if (reply) SendStatus(kInvalidParameter, out);
}

// CHIP_ERROR_INVALID_ARGUMENT from the decoder means the message was well formed but held a bad
// value; any other error counts as malformed. Both kinds reply to the peer.
void Session::FailDecoding(CHIP_ERROR err, Output& out) {
    Fail(err == CHIP_ERROR_INVALID_ARGUMENT ? Failure::kInvalidValue : Failure::kMalformedMessage, err, out,
         /*reply=*/true);
}

// Turns the finished SPAKE2+ exchange into session keys. Ke is half of a SHA-256 hash, 16 bytes.
// Once the keys are derived, the SPAKE2+ state is cleared and the session counts as established.
CHIP_ERROR Session::Establish() {
    uint8_t ke[Crypto::kSHA256_Hash_Length / 2];
    size_t ke_length = sizeof(ke);
    CHIP_ERROR err = mSpake.GetKeys(ke, &ke_length);
    if (err == CHIP_NO_ERROR) err = DeriveSessionKeys(ByteSpan(ke, ke_length), mEstablished.keys);
    // Ke is cleared before the error check, so no failure path leaves the secret on the stack.
    Crypto::ClearSecretData(ke, sizeof(ke));
    ReturnErrorOnFailure(err);
    mEstablished.local_session_id = mLocalSessionId;
    mEstablished.peer_session_id = mPeerSessionId;
    mEstablished.role = mRole;
    mEstablished.peer_session_params = mPeerParams;
    mSpake.Clear();
    mState = State::kEstablished;
    ++StatisticsOf(mRole).established;
    ChipLogProgress(SecureChannel, "PASE session established (local session %u, peer session %u, %s)",
                    static_cast<unsigned>(mLocalSessionId), static_cast<unsigned>(mPeerSessionId), mRole == Role::kInitiator ? "initiator" : "responder");
    return CHIP_NO_ERROR;
}

// Aborts the process unless the attempt is established; callers must check IsEstablished first.
const EstablishedSession& Session::GetEstablishedSession() const {
    VerifyOrDie(mState == State::kEstablished);
    return mEstablished;
}

void Session::SendMessage(Opcode opcode, ByteSpan payload, Output& out) {
    // Aborts rather than truncating a payload that does not fit the output buffer.
    VerifyOrDie(payload.size() <= sizeof(out.payload));
    out.kind = Output::Kind::kMessage;
    out.opcode = opcode;
    memcpy(out.payload, payload.data(), payload.size());
    out.length = payload.size();
}

// A status report carries no payload bytes, so the length is 0.
void Session::SendStatus(const StatusReport& status, Output& out) {
    out.kind = Output::Kind::kStatusReport;
    out.opcode = Opcode::kStatusReport;
    out.status = status;
    out.length = 0;
}

// The SPAKE2+ context depends on both messages in this order, request then response. The
// independent commissioner test recomputes it as SHA-256 over a fixed prefix followed by the two
// payloads.
CHIP_ERROR Session::InitSpake(ByteSpan request, ByteSpan response) {
    uint8_t context[Crypto::kSHA256_Hash_Length];
    ReturnErrorOnFailure(ComputeContextHash(request, response, context));
    return mSpake.Init(context, sizeof(context));
}

// Clears only the SPAKE2+ state; mEstablished and its keys stay.
void Session::Wipe() { mSpake.Clear(); }

// A caller giving up on the attempt counts it as a passcode guess only if the peer already holds
// our confirmation. Nothing here changes the state.
void Session::OnAbandoned() {
    if (mConfirmationGiven) ++StatisticsOf(mRole).failed_passcode_attempts;
}

}  // namespace Pase
}  // namespace chip
