// The responder's side of CASE: finds which of its fabrics Sigma1 is for by the
// destination id, answers with Sigma2 (its certificates and signature, encrypted), checks
// the initiator's in Sigma3 and reports the outcome with a StatusReport.
#include "matter/secure_channel/case_session.h"

#include "matter/core/logging.h"

namespace chip {
namespace Case {

// Runs the responder's half of CASE as a state machine on the Session base. Init refuses session
// id 0 and starts an attempt in kAwaitingSigma1; OnMessage accepts only Sigma1 in that state and
// Sigma3 in kAwaitingSigma3, and any other message ends the attempt with a reply. On Sigma1 it
// picks the fabric whose destination id matches, makes an ephemeral key and shared secret, and
// hashes Sigma1 into the transcript. It then derives the Sigma2 key and seals its certificates,
// signature and a fresh resumption id into Sigma2. On Sigma3 it derives the Sigma3 key from the
// transcript so far, opens and checks the initiator's credentials, adds Sigma3 to the transcript
// and establishes the session, answering with a success StatusReport.
CHIP_ERROR Responder::Init(CredentialsDelegate& delegate, uint16_t local_session_id, const SessionParameters& local_params) {
    VerifyOrReturnError(local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(Begin(Role::kResponder, delegate, local_session_id, local_params));
    mState = State::kAwaitingSigma1;
    return CHIP_NO_ERROR;
}

void Responder::OnMessage(Opcode opcode, ByteSpan payload, Output& out) {
    if (mState == State::kAwaitingSigma1 && opcode == Opcode::kSigma1) {
        OnSigma1(payload, out);
    } else if (mState == State::kAwaitingSigma3 && opcode == Opcode::kSigma3) {
        OnSigma3(payload, out);
    } else {
        // This covers a Sigma1 repeated after Sigma2 was sent and opcodes of other protocols; the
        // tests show kInvalidParameter as the reply.
        Fail(Failure::kUnexpectedMessage, CHIP_ERROR_INCORRECT_STATE, out, /*reply=*/true);
    }
}

void Responder::OnStatusReport(const StatusReport& report, Output& out) {
    LogPeerReport(report);
    // No responder state waits for a report, so any report, success included, ends the attempt as
    // kPeerStatus. Nothing is sent back.
    Fail(Failure::kPeerStatus, CHIP_ERROR_INCORRECT_STATE, out, /*reply=*/false);
}

bool Responder::FindDestination(const Sigma1& sigma1) {
    // Every fabric is tried. One the delegate cannot return, or whose id cannot be computed, is
    // skipped without ending the search.
    const size_t count = mDelegate->GetFabricCount();
    for (size_t i = 0; i < count; ++i) {
        FabricCredentials fabric;
        if (mDelegate->GetFabric(i, fabric) != CHIP_NO_ERROR) continue;
        uint8_t candidate[kDestinationIdLength];
        if (ComputeDestinationId(fabric.ipk, sigma1.initiator_random, fabric.root_public_key, fabric.fabric_id,
                                 fabric.node_id, candidate) != CHIP_NO_ERROR) {
            continue;
        }
        // The comparison runs in constant time. The first match is kept in mFabric, whose IPK keys
        // every later derivation; fabrics with the same fabric and node ids but another root or
        // IPK give other ids.
        if (Crypto::IsBufferContentEqualConstantTime(candidate, sigma1.destination_id, kDestinationIdLength)) {
            mFabric = fabric;
            return true;
        }
    }
    return false;
}

void Responder::OnSigma1(ByteSpan payload, Output& out) {
    Sigma1 sigma1;
    if (!DecodeOrFail(payload, sigma1, out)) return;
    // Resumption takes both its fields; either alone is a malformed request.
    if (sigma1.has_resumption_id != sigma1.has_initiator_resume_mic) {
        Fail(Failure::kInvalidValue, CHIP_ERROR_INVALID_ARGUMENT, out, /*reply=*/true);
        return;
    }
    if (!FindDestination(sigma1)) {
        // The reply carries kNoSharedTrustRoots, the S1/1 in the tests' flows, instead of the
        // status Fail sends by default.
        Fail(Failure::kNoSharedRoot, CHIP_ERROR_NOT_FOUND, out, /*reply=*/true, kNoSharedTrustRoots);
        return;
    }
    if (sigma1.has_resumption_id) {
        // This node keeps no resumption state: the full handshake answers.
        ++StatisticsOf(mRole).resumptions_declined;
        ChipLogProgress(SecureChannel, "CASE: resumption asked, answered with a full Sigma2");
    }
    // Peer values are stored only after every check on Sigma1 has passed. The peer's parameters
    // stay at their defaults when tag 5 is absent.
    mPeerSessionId = sigma1.initiator_session_id;
    if (sigma1.initiator_session_params.HasValue()) mPeerParams = sigma1.initiator_session_params.Value();

    // A failure to make the key falls through with err set, skips every later step and reaches
    // SendOrFail.
    CHIP_ERROR err = NewEphemeralKey();
    if (err == CHIP_NO_ERROR) {
        err = DeriveSecret(sigma1.initiator_eph_pub_key);
        if (err != CHIP_NO_ERROR) {
            // Not a point of the curve.
            Fail(Failure::kInvalidValue, err, out, /*reply=*/true);
            return;
        }
    }
    Sigma2 sigma2;
    uint8_t resumption_id[kResumptionIdLength];
    uint8_t sigma1_hash[kHashLength];
    uint8_t s2k[kSigmaKeyLength];
    // Each step runs only if all before it succeeded. The resumption id is new random even when
    // Sigma1 asked to resume.
    if (err == CHIP_NO_ERROR) err = Crypto::DRBG_get_bytes(sigma2.responder_random, kRandomLength);
    if (err == CHIP_NO_ERROR) err = Crypto::DRBG_get_bytes(resumption_id, kResumptionIdLength);
    // Sigma1 enters the transcript as received. An element the initiator did not hash therefore
    // makes the Sigma2 key differ between the two sides.
    if (err == CHIP_NO_ERROR) err = AddToTranscript(payload);
    if (err == CHIP_NO_ERROR) err = TranscriptHash(sigma1_hash);
    if (err == CHIP_NO_ERROR) {
        // The salt binds the IPK, the responder's random and ephemeral key, and the hash of
        // Sigma1.
        err = DeriveSigma2Key(mSecret.Span(), mFabric.ipk, sigma2.responder_random, mLocalEphPubKey, sigma1_hash, s2k);
    }
    if (err == CHIP_NO_ERROR) err = SealCredentials(Sealed::kSigma2, s2k, resumption_id, sigma2.encrypted2);
    // The key is cleared whether sealing succeeded or not.
    Crypto::ClearSecretData(s2k, sizeof(s2k));
    // These fields are filled unconditionally; err, passed with the next state, decides the
    // outcome in SendOrFail.
    sigma2.responder_session_id = mLocalSessionId;
    memcpy(sigma2.responder_eph_pub_key, mLocalEphPubKey, kPublicKeyLength);
    sigma2.responder_session_params.SetValue(mLocalParams);
    SendOrFail(err, Opcode::kSigma2, sigma2, State::kAwaitingSigma3, out);
}

void Responder::OnSigma3(ByteSpan payload, Output& out) {
    Sigma3 sigma3;
    if (!DecodeOrFail(payload, sigma3, out)) return;
    uint8_t hash[kHashLength];
    uint8_t s3k[kSigmaKeyLength];
    // At this point the hash does not cover Sigma3, which is added only after it checks out.
    CHIP_ERROR err = TranscriptHash(hash);
    if (err == CHIP_NO_ERROR) err = DeriveSigma3Key(mSecret.Span(), mFabric.ipk, hash, s3k);
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kInternal, err, out, /*reply=*/true);
        return;
    }
    const Failure failure = OpenCredentials(Sealed::kSigma3, s3k, sigma3.encrypted3, err);
    // The key is cleared before the failure check, so it is wiped on every path from here.
    Crypto::ClearSecretData(s3k, sizeof(s3k));
    if (failure != Failure::kNone) {
        Fail(failure, err, out, /*reply=*/true);
        return;
    }
    // Sigma3 joins the transcript before Establish, so the session keys' salt covers it as well.
    err = AddToTranscript(payload);
    if (err == CHIP_NO_ERROR) err = Establish();
    if (err != CHIP_NO_ERROR) {
        Fail(Failure::kInternal, err, out, /*reply=*/true);
        return;
    }
    // Shown as S0/0 in the tests' flows.
    SendStatus(kEstablishmentSuccess, out);
}

}  // namespace Case
}  // namespace chip
