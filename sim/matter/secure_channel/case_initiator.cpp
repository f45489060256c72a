// The initiator's side of CASE: names the node it wants on its fabric by the destination
// id, checks the responder's certificates and signature in Sigma2 (it must be that node),
// answers with its own in Sigma3; the responder's StatusReport establishes the session.
#include "matter/secure_channel/case_session.h"

#include "matter/core/logging.h"

namespace chip {
namespace Case {

CHIP_ERROR Initiator::Init(CredentialsDelegate& delegate, FabricIndex fabric, NodeId peer_node_id, uint16_t local_session_id,
                           const SessionParameters& local_params) {
    VerifyOrReturnError(local_session_id != 0 && peer_node_id != kUndefinedNodeId, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(Begin(Role::kInitiator, delegate, local_session_id, local_params));
    ReturnErrorOnFailure(FindFabric(delegate, fabric, mFabric));
    mExpectedPeer = peer_node_id;
    mState = State::kUninitialized;
    return CHIP_NO_ERROR;
}

void Initiator::Start(Output& out) {
    out.kind = Output::Kind::kNothing;
    out.length = 0;
    Sigma1 sigma1;
    CHIP_ERROR err = Crypto::DRBG_get_bytes(sigma1.initiator_random, kRandomLength);
    if (err == CHIP_NO_ERROR) {
        err = ComputeDestinationId(mFabric.ipk, sigma1.initiator_random, mFabric.root_public_key, mFabric.fabric_id,
                                   mExpectedPeer, sigma1.destination_id);
    }
    if (err == CHIP_NO_ERROR) err = NewEphemeralKey();
    sigma1.initiator_session_id = mLocalSessionId;
    memcpy(sigma1.initiator_eph_pub_key, mLocalEphPubKey, kPublicKeyLength);
    sigma1.initiator_session_params.SetValue(mLocalParams);
    if (err != CHIP_NO_ERROR) {
        // Nothing was sent: there is no exchange to answer on.
        Fail(Failure::kInternal, err, out, /*reply=*/false);
        return;
    }
    mState = State::kAwaitingSigma2;  // running, so that a failure of the encoding is counted as one
    SendOrFail(CHIP_NO_ERROR, Opcode::kSigma1, sigma1, State::kAwaitingSigma2, out);
    if (out.kind == Output::Kind::kStatusReport) out.kind = Output::Kind::kNothing;
}

void Initiator::OnMessage(Opcode opcode, ByteSpan payload, Output& out) {
    if (mState == State::kAwaitingSigma2 && opcode == Opcode::kSigma2) {
        OnSigma2(payload, out);
    } else {
        // Sigma2_Resume included: this node never asks to resume.
        Fail(Failure::kUnexpectedMessage, CHIP_ERROR_INCORRECT_STATE, out, /*reply=*/true);
    }
}

void Initiator::OnStatusReport(const StatusReport& report, Output& out) {
    if (mState == State::kAwaitingStatusReport && report == kEstablishmentSuccess) {
        const CHIP_ERROR err = Establish();
        if (err != CHIP_NO_ERROR) Fail(Failure::kInternal, err, out, /*reply=*/false);
        return;
    }
    LogPeerReport(report);
    Fail(Failure::kPeerStatus, CHIP_ERROR_INCORRECT_STATE, out, /*reply=*/false);
}

void Initiator::OnSigma2(ByteSpan payload, Output& out) {
    Sigma2 sigma2;
    if (!DecodeOrFail(payload, sigma2, out)) return;
    CHIP_ERROR err = DeriveSecret(sigma2.responder_eph_pub_key);
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kInvalidValue, err, out, /*reply=*/true);
        return;
    }
    mPeerSessionId = sigma2.responder_session_id;
    if (sigma2.responder_session_params.HasValue()) mPeerParams = sigma2.responder_session_params.Value();

    uint8_t hash[kHashLength];
    uint8_t key[kSigmaKeyLength];
    err = TranscriptHash(hash);
    if (err == CHIP_NO_ERROR) {
        err = DeriveSigma2Key(mSecret.Span(), mFabric.ipk, sigma2.responder_random, sigma2.responder_eph_pub_key, hash, key);
    }
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kInternal, err, out, /*reply=*/true);
        return;
    }
    Failure failure = OpenCredentials(Sealed::kSigma2, key, sigma2.encrypted2, err);
    if (failure == Failure::kNone && mPeerNodeId != mExpectedPeer) {
        // A node of the fabric, but not the one asked for.
        failure = Failure::kUntrustedPeer;
        err = CHIP_ERROR_INVALID_CASE_PARAMETER;
    }
    if (failure != Failure::kNone) {
        Crypto::ClearSecretData(key, sizeof(key));
        Fail(failure, err, out, /*reply=*/true);
        return;
    }

    err = AddToTranscript(payload);
    if (err == CHIP_NO_ERROR) err = TranscriptHash(hash);
    if (err == CHIP_NO_ERROR) err = DeriveSigma3Key(mSecret.Span(), mFabric.ipk, hash, key);
    Sigma3 sigma3;
    if (err == CHIP_NO_ERROR) err = SealCredentials(Sealed::kSigma3, key, nullptr, sigma3.encrypted3);
    Crypto::ClearSecretData(key, sizeof(key));
    SendOrFail(err, Opcode::kSigma3, sigma3, State::kAwaitingStatusReport, out);
}

}  // namespace Case
}  // namespace chip
