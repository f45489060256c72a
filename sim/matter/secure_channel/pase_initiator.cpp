// The commissioner's side of PASE: asks for the PBKDF parameters (unless it has them),
// derives w0 and w1 from the passcode, proves it knows them and checks the responder's
// confirmation; the responder's StatusReport establishes the session.
#include "matter/secure_channel/pase_session.h"

#include "matter/core/logging.h"

namespace chip {
namespace Pase {

// Resets this object to the start of a handshake. No message is sent here: Start must follow, and
// until it runs the state is kUninitialized, which OnMessage treats as unexpected for every
// opcode.
CHIP_ERROR Initiator::Init(uint32_t passcode, uint16_t local_session_id, const SessionParameters& local_params,
                           const PbkdfParameters* known_pbkdf) {
    // A zero local session id is refused before Begin runs, so a failed Init leaves the earlier
    // attempt's state as it was.
    VerifyOrReturnError(local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
    Begin(Role::kInitiator, local_session_id, local_params);
    mPasscode = passcode;
    // Clearing first keeps a reused Initiator from carrying parameters from an earlier Init into
    // an attempt that passes none.
    mKnownPbkdf.ClearValue();
    if (known_pbkdf != nullptr) mKnownPbkdf.SetValue(*known_pbkdf);
    // Stays 0 until Start has encoded the request. OnPbkdfParamResponse hashes mRequest only up to
    // this length.
    mRequestLength = 0;
    mState = State::kUninitialized;
    return CHIP_NO_ERROR;
}

void Initiator::Start(Output& out) {
    // Resetting out first means the caller sees only what this call produces.
    out = Output();
    PbkdfParamRequest request;
    // The random is also kept in mRandom, because the response must echo it for
    // OnPbkdfParamResponse to accept it.
    CHIP_ERROR err = Crypto::DRBG_get_bytes(request.initiator_random, kRandomLength);
    memcpy(mRandom, request.initiator_random, kRandomLength);
    request.initiator_session_id = mLocalSessionId;
    request.passcode_id = kDefaultPasscodeId;
    // When this is true, the responder shown here leaves the parameters out of its response, and
    // OnPbkdfParamResponse then falls back on mKnownPbkdf.
    request.has_pbkdf_parameters = mKnownPbkdf.HasValue();
    request.initiator_session_params.SetValue(mLocalParams);
    // The request is encoded into the member buffer mRequest because these exact bytes are hashed
    // into the SPAKE2+ context once the response arrives.
    MutableByteSpan span(mRequest);
    if (err == CHIP_NO_ERROR) err = Encode(request, span);
    if (err != CHIP_NO_ERROR) {
        // Nothing was sent: there is no exchange to answer on.
        Fail(Failure::kInternal, err, out, /*reply=*/false);
        return;
    }
    // Encode leaves the span sized to the bytes it wrote, and that size is kept as the request
    // length.
    mRequestLength = span.size();
    SendMessage(Opcode::kPbkdfParamRequest, span, out);
    // The state advances only after the request is sent. An encoding failure returns earlier and
    // leaves the state unchanged.
    mState = State::kAwaitingPbkdfParamResponse;
}

// Each state accepts exactly one opcode. A repeated or out-of-order message fails the attempt and
// sends a reply.
void Initiator::OnMessage(Opcode opcode, ByteSpan payload, Output& out) {
    if (mState == State::kAwaitingPbkdfParamResponse && opcode == Opcode::kPbkdfParamResponse) {
        OnPbkdfParamResponse(payload, out);
    } else if (mState == State::kAwaitingPake2 && opcode == Opcode::kPake2) {
        OnPake2(payload, out);
    } else {
        Fail(Failure::kUnexpectedMessage, CHIP_ERROR_INCORRECT_STATE, out, /*reply=*/true);
    }
}

void Initiator::OnStatusReport(const StatusReport& report, Output& out) {
    // Only a success report that arrives after Pake3 establishes the session. If Establish fails,
    // the attempt fails without a reply.
    if (mState == State::kAwaitingStatusReport && report == kEstablishmentSuccess) {
        const CHIP_ERROR err = Establish();
        if (err != CHIP_NO_ERROR) Fail(Failure::kInternal, err, out, /*reply=*/false);
        return;
    }
    LogPeerReport(report);
    // A failure after our Pake3 is the responder refusing our confirmation.
    const bool refusal = mState == State::kAwaitingStatusReport && report.general_code != kGeneralCodeSuccess;
    Fail(refusal ? Failure::kPeerRefusedConfirmation : Failure::kPeerStatus, CHIP_ERROR_INCORRECT_STATE, out,
         /*reply=*/false);
}

void Initiator::OnPbkdfParamResponse(ByteSpan payload, Output& out) {
    PbkdfParamResponse response;
    if (!DecodeOrFail(payload, response, out)) return;
    // The response answers our request, and brings the parameters we asked for.
    const bool answers = memcmp(response.initiator_random, mRandom, kRandomLength) == 0;
    if (!answers || (!mKnownPbkdf.HasValue() && !response.pbkdf_parameters.HasValue())) {
        Fail(Failure::kInvalidValue, CHIP_ERROR_INVALID_ARGUMENT, out, /*reply=*/true);
        return;
    }
    mPeerSessionId = response.responder_session_id;
    if (response.responder_session_params.HasValue()) mPeerParams = response.responder_session_params.Value();
    // Known parameters take precedence, even when the response also carries parameters.
    const PbkdfParameters& pbkdf = mKnownPbkdf.HasValue() ? mKnownPbkdf.Value() : response.pbkdf_parameters.Value();

    uint8_t ws[kWsLength];
    Pake1 pake1;
    size_t pa_length = sizeof(pake1.pA);
    // ws holds w0s followed by w1s, each kSpake2p_WS_Length bytes long, and BeginProver below
    // takes the two halves separately.
    CHIP_ERROR err = ComputeWs(mPasscode, pbkdf, ws);
    // The context is built from the request bytes as sent and the response bytes as received. The
    // responder hashes the same pair in the same order, so both sides agree only if neither
    // message was altered.
    if (err == CHIP_NO_ERROR) err = InitSpake(ByteSpan(mRequest, mRequestLength), payload);
    if (err == CHIP_NO_ERROR) {
        err = mSpake.BeginProver(nullptr, 0, nullptr, 0, ws, Crypto::kSpake2p_WS_Length, ws + Crypto::kSpake2p_WS_Length,
                                 Crypto::kSpake2p_WS_Length);
    }
    // ws is wiped on every path, including after a failure, before pA is computed.
    Crypto::ClearSecretData(ws, sizeof(ws));
    if (err == CHIP_NO_ERROR) err = mSpake.ComputeRoundOne(nullptr, 0, pake1.pA, &pa_length);
    SendOrFail(err, Opcode::kPake1, pake1, State::kAwaitingPake2, out);
}

void Initiator::OnPake2(ByteSpan payload, Output& out) {
    Pake2 pake2;
    if (!DecodeOrFail(payload, pake2, out)) return;
    Pake3 pake3;
    size_t ca_length = sizeof(pake3.cA);
    // ComputeRoundTwo takes the responder's share pB and produces our confirmation cA for Pake3.
    CHIP_ERROR err = mSpake.ComputeRoundTwo(pake2.pB, sizeof(pake2.pB), pake3.cA, &ca_length);
    if (err != CHIP_NO_ERROR) {
        // pB is not a point of the curve.
        Fail(Failure::kInvalidValue, err, out, /*reply=*/true);
        return;
    }
    // cB is checked before Pake3 is sent, so a responder holding a different verifier never
    // receives cA.
    err = mSpake.KeyConfirm(pake2.cB, sizeof(pake2.cB));
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kConfirmationFailed, err, out, /*reply=*/true);
        return;
    }
    SendOrFail(CHIP_NO_ERROR, Opcode::kPake3, pake3, State::kAwaitingStatusReport, out);
}

}  // namespace Pase
}  // namespace chip
