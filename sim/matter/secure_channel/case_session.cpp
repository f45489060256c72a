// What both CASE roles share: message dispatch by state, the end of an attempt, the
// ephemeral key and secret, the transcript, this node's encrypted part and the check of
// the peer's, the established session and the counts.
#include "matter/secure_channel/case_session.h"

#include "matter/core/logging.h"

namespace chip {
namespace Case {

namespace {

// Holds the state and steps that both CASE roles share. A per-attempt Session is reset by Begin
// and keeps the shared secret from an ephemeral ECDH key, a running transcript hash, and two
// scratch buffers, mPlain and mSealed, for building and sealing this node's TBS and TBE data and
// for opening and checking the peer's. Fail ends an attempt in one place: it counts and logs the
// failure, moves to kFailed, wipes the secrets and may turn the output into a StatusReport.
// Establish derives the session keys, copies the identities into mEstablished and wipes the same
// way. sStatistics holds one set of counts per role, index 0 for the initiator and 1 for the
// responder, shared by every session until ResetStatistics.
Statistics sStatistics[2];

// Used only in Fail's log line; a value outside the enum gives "?".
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
    case Failure::kNoSharedRoot:
        return "no fabric of the destination id";
    case Failure::kDecryptionFailed:
        return "encrypted part does not verify";
    case Failure::kUntrustedPeer:
        return "peer's certificates refused";
    case Failure::kBadSignature:
        return "peer's signature does not verify";
    case Failure::kPeerStatus:
        return "ended by the peer";
    case Failure::kInternal:
        return "internal error";
    }
    return "?";
}

}  // namespace

CHIP_ERROR FindFabric(CredentialsDelegate& delegate, FabricIndex fabric, FabricCredentials& out) {
    const size_t count = delegate.GetFabricCount();
    for (size_t i = 0; i < count; ++i) {
        // The match is on the local fabric index, not the fabric id, so two fabrics that share an
        // id are told apart.
        if (delegate.GetFabric(i, out) == CHIP_NO_ERROR && out.fabric_index == fabric) return CHIP_NO_ERROR;
    }
    // Reset because the last GetFabric call may have left another fabric's data in `out`.
    out = FabricCredentials();
    return CHIP_ERROR_NOT_FOUND;
}

// Only kInitiator maps to 0; any other role counts as the responder.
Statistics& Session::StatisticsOf(Role role) { return sStatistics[role == Role::kInitiator ? 0 : 1]; }
const Statistics& GetStatistics(Role role) { return sStatistics[role == Role::kInitiator ? 0 : 1]; }
void ResetStatistics() {
    sStatistics[0] = Statistics();
    sStatistics[1] = Statistics();
}

Session::~Session() { Wipe(); }

CHIP_ERROR Session::Begin(Role role, CredentialsDelegate& delegate, uint16_t local_session_id,
                    const SessionParameters& local_params) {
    // Wiping first removes an earlier attempt's secrets before new ones are made. mState is not
    // set here; callers set it after Begin succeeds.
    Wipe();
    mDelegate = &delegate;
    mRole = role;
    mLocalSessionId = local_session_id;
    mPeerSessionId = 0;
    mLocalParams = local_params;
    mPeerParams = SessionParameters();
    mFabric = FabricCredentials();
    mPeerNodeId = kUndefinedNodeId;
    mPeerCats = CATValues();
    mFailure = Failure::kNone;
    mEstablished = EstablishedSession();
    return mTranscript.Begin();
}

void Session::CountUnexpected() { ++StatisticsOf(mRole).unexpected_messages; }

void Session::Fail(Failure failure, CHIP_ERROR err, Output& out, bool reply, const StatusReport& status) {
    Statistics& statistics = StatisticsOf(mRole);
    // The three authentication failures share one counter. kInternal and kNone are logged but not
    // counted, so a signing error appears in no count.
    switch (failure) {
    case Failure::kMalformedMessage:
        ++statistics.malformed_messages;
        break;
    case Failure::kInvalidValue:
        ++statistics.invalid_values;
        break;
    case Failure::kUnexpectedMessage:
        ++statistics.unexpected_messages;
        break;
    case Failure::kNoSharedRoot:
        ++statistics.no_shared_root;
        break;
    case Failure::kDecryptionFailed:
    case Failure::kUntrustedPeer:
    case Failure::kBadSignature:
        ++statistics.authentication_failures;
        break;
    case Failure::kPeerStatus:
        ++statistics.peer_status_reports;
        break;
    case Failure::kNone:
    case Failure::kInternal:
        break;
    }
    ChipLogError(SecureChannel, "CASE failed on session %u: %s (%s)", static_cast<unsigned>(mLocalSessionId),
                 FailureText(failure), err.Format());
    mState = State::kFailed;
    mFailure = failure;
    // This clears the ephemeral key, secret, transcript and both scratch buffers. mFabric,
    // mEstablished and the peer ids are kept.
    Wipe();
    // `out` is cleared before the optional report, so no partly built message remains after a
    // failure.
    out.kind = Output::Kind::kNothing;
    out.length = 0;
    if (reply) SendStatus(status, out);
}

void Session::FailDecoding(CHIP_ERROR err, Output& out) {
    // A length out of range comes back as CHIP_ERROR_INVALID_ARGUMENT and counts as an invalid
    // value. A missing, repeated or mistyped element, or a cut payload, counts as malformed.
    Fail(err == CHIP_ERROR_INVALID_ARGUMENT ? Failure::kInvalidValue : Failure::kMalformedMessage, err, out,
         /*reply=*/true);
}

CHIP_ERROR Session::NewEphemeralKey() {
    ReturnErrorOnFailure(mEphemeralKey.Initialize(Crypto::ECPKeyTarget::ECDH));
    // Kept as raw bytes because the public key goes into the Sigma messages, both TBS forms and
    // the Sigma2 key salt.
    memcpy(mLocalEphPubKey, mEphemeralKey.Pubkey().ConstBytes(), kPublicKeyLength);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Session::DeriveSecret(const uint8_t (&peer_eph_pub_key)[kPublicKeyLength]) {
    // Stored before deriving, so it is set even when the point is refused; the caller then fails
    // the attempt.
    memcpy(mPeerEphPubKey, peer_eph_pub_key, kPublicKeyLength);
    return mEphemeralKey.ECDH_derive_secret(Crypto::P256PublicKey(peer_eph_pub_key), mSecret);
}

CHIP_ERROR Session::AddToTranscript(ByteSpan payload) { return mTranscript.AddData(payload); }

CHIP_ERROR Session::TranscriptHash(uint8_t (&out)[kHashLength]) {
    MutableByteSpan digest(out);
    ReturnErrorOnFailure(mTranscript.GetDigest(digest));
    // A digest of another size would leave part of `out` unwritten, so it is treated as internal.
    VerifyOrReturnError(digest.size() == kHashLength, CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Session::SealCredentials(Sealed which, const uint8_t (&key)[kSigmaKeyLength], const uint8_t* resumption_id,
                                    ByteSpan& sealed) {
    // The signed data names this node's key as sender and the peer's as receiver. OpenCredentials
    // on the other end rebuilds the same bytes with the roles swapped.
    TbsData tbs;
    tbs.noc = mFabric.noc;
    tbs.icac = mFabric.icac;
    memcpy(tbs.sender_eph_pub_key, mLocalEphPubKey, kPublicKeyLength);
    memcpy(tbs.receiver_eph_pub_key, mPeerEphPubKey, kPublicKeyLength);
    MutableByteSpan tbs_span(mPlain);
    // mPlain holds the TBS only until it is signed; the TBE encoding below overwrites it.
    ReturnErrorOnFailure(Encode(tbs, tbs_span));
    Crypto::P256ECDSASignature signature;
    ReturnErrorOnFailure(mDelegate->SignWithOperationalKey(mFabric.fabric_index, tbs_span, signature));
    // The fixed signature field takes exactly kSignatureLength bytes; any other length is
    // internal.
    VerifyOrReturnError(signature.Length() == kSignatureLength, CHIP_ERROR_INTERNAL);

    TbeData tbe;
    tbe.noc = mFabric.noc;
    tbe.icac = mFabric.icac;
    memcpy(tbe.signature, signature.ConstBytes(), kSignatureLength);
    // A null resumption id gives the TBEData3 form; a non-null one gives the TBEData2 form.
    if (resumption_id != nullptr) {
        tbe.has_resumption_id = true;
        memcpy(tbe.resumption_id, resumption_id, kResumptionIdLength);
    }
    MutableByteSpan tbe_span(mPlain);
    ReturnErrorOnFailure(Encode(tbe, tbe_span));
    MutableByteSpan sealed_span(mSealed);
    const CHIP_ERROR err = EncryptTbeData(which, key, tbe_span, sealed_span);
    // Cleared before the error check, so the plaintext is gone whether encryption succeeded or
    // failed.
    Crypto::ClearSecretData(mPlain, sizeof(mPlain));
    ReturnErrorOnFailure(err);
    // The result points into mSealed, so it is valid only until the next Wipe. The message must be
    // sent before Fail, Establish or Begin runs.
    sealed = sealed_span;
    return CHIP_NO_ERROR;
}

Failure Session::OpenCredentials(Sealed which, const uint8_t (&key)[kSigmaKeyLength], ByteSpan encrypted, CHIP_ERROR& err) {
    // The certificates are spans into the decrypted data: the TBSData is built elsewhere.
    MutableByteSpan plain(mPlain);
    // Every decryption failure, including one from a key that differs because of a changed random
    // or transcript, is reported as kDecryptionFailed.
    err = DecryptTbeData(which, key, encrypted, plain);
    if (err != CHIP_NO_ERROR) return Failure::kDecryptionFailed;
    TbeData tbe;
    // Sigma2's TBE must carry the resumption id; in Sigma3's, any resumption id is ignored.
    err = Decode(plain, tbe, which == Sealed::kSigma2);
    if (err != CHIP_NO_ERROR) return err == CHIP_ERROR_INVALID_ARGUMENT ? Failure::kInvalidValue : Failure::kMalformedMessage;

    Crypto::P256PublicKey peer_key;
    // Validation fills the peer's node id, CATs and NOC public key; that key alone verifies the
    // signature below.
    err = mDelegate->ValidatePeer(mFabric.fabric_index, tbe.noc, tbe.icac, mPeerNodeId, mPeerCats, peer_key);
    if (err != CHIP_NO_ERROR) return Failure::kUntrustedPeer;

    TbsData tbs;
    tbs.noc = tbe.noc;
    tbs.icac = tbe.icac;
    // This mirrors SealCredentials, with the peer as sender and this node as receiver.
    memcpy(tbs.sender_eph_pub_key, mPeerEphPubKey, kPublicKeyLength);
    memcpy(tbs.receiver_eph_pub_key, mLocalEphPubKey, kPublicKeyLength);
    MutableByteSpan tbs_span(mSealed);
    err = Encode(tbs, tbs_span);
    if (err != CHIP_NO_ERROR) return Failure::kInternal;
    Crypto::P256ECDSASignature signature;
    memcpy(signature.Bytes(), tbe.signature, kSignatureLength);
    (void)signature.SetLength(kSignatureLength);
    err = peer_key.ECDSA_validate_msg_signature(tbs_span.data(), tbs_span.size(), signature);
    Crypto::ClearSecretData(mPlain, sizeof(mPlain));
    // The signature check is the last step, so from here the result is only kNone or
    // kBadSignature.
    return err == CHIP_NO_ERROR ? Failure::kNone : Failure::kBadSignature;
}

CHIP_ERROR Session::Establish() {
    uint8_t hash[kHashLength];
    // The hash covers every message added so far, so both ends get the same keys only if they
    // hashed the same bytes.
    ReturnErrorOnFailure(TranscriptHash(hash));
    ReturnErrorOnFailure(DeriveSessionKeys(mSecret.Span(), mFabric.ipk, hash, mEstablished.keys));
    mEstablished.local_session_id = mLocalSessionId;
    mEstablished.peer_session_id = mPeerSessionId;
    mEstablished.role = mRole;
    mEstablished.peer_session_params = mPeerParams;
    mEstablished.fabric_index = mFabric.fabric_index;
    mEstablished.local_node_id = mFabric.node_id;
    mEstablished.peer_node_id = mPeerNodeId;
    mEstablished.peer_cats = mPeerCats;
    // The secret and transcript are wiped once the keys exist; mEstablished keeps only the keys
    // and identities.
    Wipe();
    mState = State::kEstablished;
    ++StatisticsOf(mRole).established;
    ChipLogProgress(SecureChannel, "CASE session established (local session %u, peer session %u, fabric %u, %s)",
                    static_cast<unsigned>(mLocalSessionId), static_cast<unsigned>(mPeerSessionId),
                    static_cast<unsigned>(mFabric.fabric_index), mRole == Role::kInitiator ? "initiator" : "responder");
    return CHIP_NO_ERROR;
}

const EstablishedSession& Session::GetEstablishedSession() const {
    // Calling this before establishment stops the program, so callers check IsEstablished first.
    VerifyOrDie(mState == State::kEstablished);
    return mEstablished;
}

void Session::SendStatus(const StatusReport& status, Output& out) {
    out.kind = Output::Kind::kStatusReport;
    out.opcode = Opcode::kStatusReport;
    out.status = status;
    // A status report carries no payload bytes.
    out.length = 0;
}

void Session::Wipe() {
    mEphemeralKey.Clear();
    Crypto::ClearSecretData(mSecret.Bytes(), mSecret.Capacity());
    (void)mSecret.SetLength(0);
    mTranscript.Clear();
    Crypto::ClearSecretData(mPlain, sizeof(mPlain));
    Crypto::ClearSecretData(mSealed, sizeof(mSealed));
}

}  // namespace Case
}  // namespace chip
