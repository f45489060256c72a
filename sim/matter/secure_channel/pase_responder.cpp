// The commissionee's side of PASE: answers the PBKDF parameters with the setup data's
// salt and iterations, verifies the commissioner's share and confirmation against the
// setup data's verifier, and reports the outcome with a StatusReport.
#include "matter/secure_channel/pase_session.h"

#include "matter/core/logging.h"

namespace chip {
namespace Pase {

// The provider's serialized verifier is w0 followed by L, and its length must equal
// kSpake2p_VerifierSerialized_Length exactly. The salt and iteration count are then read into
// out.pbkdf.
CHIP_ERROR Responder::LoadVerifier(DeviceLayer::CommissionableDataProvider& provider, Verifier& out) {
    uint8_t serialized[Crypto::kSpake2p_VerifierSerialized_Length + 1];
    MutableByteSpan verifier(serialized);
    size_t verifier_length = 0;
    CHIP_ERROR err = provider.GetSpake2pVerifier(verifier, verifier_length);
    if (err == CHIP_NO_ERROR && verifier_length != Crypto::kSpake2p_VerifierSerialized_Length) {
        err = CHIP_ERROR_INVALID_ARGUMENT;
    }
    if (err == CHIP_NO_ERROR) {
        memcpy(out.w0, serialized, sizeof(out.w0));
        memcpy(out.L, serialized + sizeof(out.w0), sizeof(out.L));
    }
    // The serialized copy is wiped on every path before an error is returned.
    Crypto::ClearSecretData(serialized, sizeof(serialized));
    ReturnErrorOnFailure(err);

    MutableByteSpan salt(out.pbkdf.salt);
    ReturnErrorOnFailure(provider.GetSpake2pSalt(salt));
    // The provider sets the span's size, and the salt length is taken from that size after the
    // call.
    out.pbkdf.salt_length = salt.size();
    ReturnErrorOnFailure(provider.GetSpake2pIterationCount(out.pbkdf.iterations));
    // These bounds are checked here, so setup data that the response encoder would refuse fails at
    // load time instead of in the middle of a handshake.
    VerifyOrReturnError(out.pbkdf.salt_length >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
                            out.pbkdf.iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations &&
                            out.pbkdf.iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations,
                        CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// Unlike the initiator, the responder is ready as soon as Init returns, waiting for a
// PbkdfParamRequest. A zero session id is refused before any state changes.
CHIP_ERROR Responder::Init(const Verifier& verifier, uint16_t local_session_id, const SessionParameters& local_params) {
    VerifyOrReturnError(local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
    Begin(Role::kResponder, local_session_id, local_params);
    memcpy(mW0, verifier.w0, sizeof(mW0));
    memcpy(mL, verifier.L, sizeof(mL));
    mPbkdf = verifier.pbkdf;
    mState = State::kAwaitingPbkdfParamRequest;
    return CHIP_NO_ERROR;
}

// Each state accepts one opcode. Anything else, including a repeat, fails the attempt with a
// reply.
void Responder::OnMessage(Opcode opcode, ByteSpan payload, Output& out) {
    if (mState == State::kAwaitingPbkdfParamRequest && opcode == Opcode::kPbkdfParamRequest) {
        OnPbkdfParamRequest(payload, out);
    } else if (mState == State::kAwaitingPake1 && opcode == Opcode::kPake1) {
        OnPake1(payload, out);
    } else if (mState == State::kAwaitingPake3 && opcode == Opcode::kPake3) {
        OnPake3(payload, out);
    } else {
        Fail(Failure::kUnexpectedMessage, CHIP_ERROR_INCORRECT_STATE, out, /*reply=*/true);
    }
}

// Every report ends the attempt here. The responder never receives a success report, because it
// sends the success itself.
void Responder::OnStatusReport(const StatusReport& report, Output& out) {
    // The initiator refuses our confirmation (it holds another passcode) by a failure
    // after Pake2; any other report ends the attempt as the peer's choice.
    const bool refusal = mState == State::kAwaitingPake3 && report.general_code != kGeneralCodeSuccess;
    LogPeerReport(report);
    Fail(refusal ? Failure::kPeerRefusedConfirmation : Failure::kPeerStatus, CHIP_ERROR_INCORRECT_STATE, out,
         /*reply=*/false);
}

void Responder::OnPbkdfParamRequest(ByteSpan payload, Output& out) {
    PbkdfParamRequest request;
    if (!DecodeOrFail(payload, request, out)) return;
    // Only the default passcode id is served. Any other id fails with a reply.
    if (request.passcode_id != kDefaultPasscodeId) {
        Fail(Failure::kInvalidValue, CHIP_ERROR_INVALID_ARGUMENT, out, true);
        return;
    }
    mPeerSessionId = request.initiator_session_id;
    if (request.initiator_session_params.HasValue()) mPeerParams = request.initiator_session_params.Value();

    PbkdfParamResponse response;
    memcpy(response.initiator_random, request.initiator_random, kRandomLength);
    CHIP_ERROR err = Crypto::DRBG_get_bytes(response.responder_random, kRandomLength);
    response.responder_session_id = mLocalSessionId;
    // The parameters are left out only when the initiator says it already holds them, matching the
    // initiator's fallback on its known parameters.
    if (!request.has_pbkdf_parameters) response.pbkdf_parameters.SetValue(mPbkdf);
    response.responder_session_params.SetValue(mLocalParams);

    // The encoded response is needed only until InitSpake hashes it. The initiator, by contrast,
    // keeps its request in a member until the reply arrives.
    uint8_t encoded[kMaxMessageLength];
    MutableByteSpan response_span(encoded);
    if (err == CHIP_NO_ERROR) err = Encode(response, response_span);
    // The received request bytes come first and our encoded response second, the same order the
    // initiator hashes.
    if (err == CHIP_NO_ERROR) err = InitSpake(payload, response_span);
    // The verifier role uses w0 and L. This side never holds w1 or the passcode.
    if (err == CHIP_NO_ERROR) err = mSpake.BeginVerifier(nullptr, 0, nullptr, 0, mW0, sizeof(mW0), mL, sizeof(mL));
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kInternal, err, out, true);
        return;
    }
    // The state advances only once everything before it has succeeded. A random, encoding or
    // SPAKE2+ failure fails the attempt with a reply and leaves the state unchanged.
    SendMessage(Opcode::kPbkdfParamResponse, response_span, out);
    mState = State::kAwaitingPake1;
}

void Responder::OnPake1(ByteSpan payload, Output& out) {
    Pake1 pake1;
    if (!DecodeOrFail(payload, pake1, out)) return;
    Pake2 pake2;
    size_t pb_length = sizeof(pake2.pB);
    size_t cb_length = sizeof(pake2.cB);
    // Round one takes the initiator's pA and produces pB. Round two produces our confirmation cB.
    // A failure in round one is not handled here but passed to SendOrFail through err.
    CHIP_ERROR err = mSpake.ComputeRoundOne(pake1.pA, sizeof(pake1.pA), pake2.pB, &pb_length);
    if (err == CHIP_NO_ERROR) {
        // A share that is not a point of the curve is the peer's fault.
        err = mSpake.ComputeRoundTwo(pake1.pA, sizeof(pake1.pA), pake2.cB, &cb_length);
        if (err != CHIP_NO_ERROR) {
            Fail(Failure::kInvalidValue, err, out, true);
            return;
        }
    }
    SendOrFail(err, Opcode::kPake2, pake2, State::kAwaitingPake3, out);
    // mConfirmationGiven is true only when SendOrFail sent Pake2 and moved the state to
    // kAwaitingPake3.
    mConfirmationGiven = mState == State::kAwaitingPake3;
}

void Responder::OnPake3(ByteSpan payload, Output& out) {
    Pake3 pake3;
    if (!DecodeOrFail(payload, pake3, out)) return;
    // A cA that does not match fails the attempt with a reply, and the session is not established.
    CHIP_ERROR err = mSpake.KeyConfirm(pake3.cA, sizeof(pake3.cA));
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kConfirmationFailed, err, out, true);
        return;
    }
    // Establish runs before the success report is sent, so a failure to establish results in a
    // failure reply and never in a false success.
    err = Establish();
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kInternal, err, out, true);
        return;
    }
    SendStatus(kEstablishmentSuccess, out);
}

}  // namespace Pase
}  // namespace chip
