// A secure session's keys and its messages' encryption (AES-CCM-128 through the
// platform's crypto).
#include "matter/transport/session.h"

#include <string.h>

namespace chip {
namespace Transport {

// Lays out the 13-byte AES-CCM nonce. Byte 0 is the security flags, bytes 1–4 the message counter
// and bytes 5–12 the sender's node id, both least significant byte first. Flags 0x01, counter
// 0x12345678 and node 0x0102030405060708 give 01 78563412 0807060504030201.
void BuildMessageNonce(uint8_t security_flags, uint32_t message_counter, NodeId sender_node_id,
                       uint8_t (&nonce)[Crypto::kAES_CCM128_Nonce_Length]) {
    nonce[0] = security_flags;
    for (size_t i = 0; i < 4; ++i) nonce[1 + i] = static_cast<uint8_t>(message_counter >> (8 * i));
    for (size_t i = 0; i < 8; ++i) nonce[5 + i] = static_cast<uint8_t>(sender_node_id >> (8 * i));
}

SecureSession::~SecureSession() { Clear(); }

// A zero local session id is refused before anything changes. Keys map by role: an initiator sends
// with i2r and receives with r2i, and a responder does the reverse. So two ends built from the
// same key pair with opposite roles each decrypt what the other encrypts.
CHIP_ERROR SecureSession::Init(const SecureSessionParams& params) {
    VerifyOrReturnError(params.local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
    // Clearing first wipes the keys and ids left from an earlier session in this object before the
    // new ones go in.
    Clear();
    ReturnErrorOnFailure(mSendCounter.Init());
    mType = params.type;
    mRole = params.role;
    mLocalSessionId = params.local_session_id;
    mPeerSessionId = params.peer_session_id;
    mLocalNodeId = params.local_node_id;
    mPeerNodeId = params.peer_node_id;
    mFabricIndex = params.fabric_index;
    mPeerCATs = params.peer_cats;
    mPeerAddress = params.peer_address;
    mPeerMrp = params.peer_mrp;
    mLastReceive = System::Clock::Timestamp(0);
    mHasReceived = false;
    mReception.Reset();
    const bool initiator = params.role == SessionRole::kInitiator;
    Crypto::RawKeySessionKeystore keystore;
    ReturnErrorOnFailure(keystore.CreateKey(initiator ? params.i2r_key : params.r2i_key, mSendKey));
    ReturnErrorOnFailure(keystore.CreateKey(initiator ? params.r2i_key : params.i2r_key, mReceiveKey));
    memcpy(mAttestationChallenge, params.attestation_challenge, sizeof mAttestationChallenge);
    return CHIP_NO_ERROR;
}

// Wipes both keys and the attestation challenge with ClearSecretData, and resets ids, fabric and
// CATs. Peer address, node ids and role keep their values.
void SecureSession::Clear() {
    Crypto::ClearSecretData(mSendKey.AsMutable<Crypto::Symmetric128BitsKeyByteArray>(), kSessionKeyLength);
    Crypto::ClearSecretData(mReceiveKey.AsMutable<Crypto::Symmetric128BitsKeyByteArray>(), kSessionKeyLength);
    Crypto::ClearSecretData(mAttestationChallenge, sizeof mAttestationChallenge);
    mLocalSessionId = 0;
    mPeerSessionId = 0;
    mFabricIndex = kUndefinedFabricIndex;
    mPeerCATs = CATValues();
}

// Only a CASE session names the peer node and its CATs as subject. Any other type yields a PASE
// descriptor carrying the fabric index alone.
Access::SubjectDescriptor SecureSession::GetSubjectDescriptor() const {
    Access::SubjectDescriptor subject;
    subject.fabricIndex = mFabricIndex;
    if (mType == SecureSessionType::kCASE) {
        subject.authMode = Access::AuthMode::kCase;
        subject.subject = mPeerNodeId;
        subject.cats = mPeerCATs;
    } else {
        subject.authMode = Access::AuthMode::kPase;
    }
    return subject;
}

// Encrypts in place. message holds the encoded header followed by the plaintext, length bytes in
// all. The header is the additional data, the ciphertext replaces the plaintext and the tag lands
// right after it, so length grows by kMessageTagLength. With an 8-byte header and 12-byte payload,
// 20 becomes 36. The nonce names mLocalNodeId as sender.
CHIP_ERROR SecureSession::Encrypt(const PacketHeader& header, uint8_t* message, size_t header_length, size_t& length,
                                  size_t capacity) const {
    VerifyOrReturnError(header_length <= length, CHIP_ERROR_INVALID_ARGUMENT);
    // capacity >= length is tested first so that capacity - length cannot wrap around.
    VerifyOrReturnError(capacity >= length && capacity - length >= kMessageTagLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t nonce[Crypto::kAES_CCM128_Nonce_Length];
    BuildMessageNonce(header.security_flags, header.message_counter, mLocalNodeId, nonce);
    uint8_t* payload = message + header_length;
    ReturnErrorOnFailure(Crypto::AES_CCM_encrypt(payload, length - header_length, message, header_length, mSendKey, nonce,
                                                 sizeof nonce, payload, message + length, kMessageTagLength));
    length += kMessageTagLength;
    return CHIP_NO_ERROR;
}

// Decrypts in place and points payload at the plaintext, excluding the trailing tag. The nonce's
// sender is the header's source node id when present, else the peer's node id. Any crypto failure
// is reported as CHIP_ERROR_INTEGRITY_CHECK_FAILED, and payload is then left untouched.
CHIP_ERROR SecureSession::Decrypt(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length,
                                  MutableByteSpan& payload) const {
    // The comparisons run in this order so that neither subtraction wraps. 23 bytes behind an
    // 8-byte header leave 15, one short of the 16-byte tag the tests use.
    VerifyOrReturnError(length >= header_length && length - header_length >= kMessageTagLength,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t nonce[Crypto::kAES_CCM128_Nonce_Length];
    BuildMessageNonce(header.security_flags, header.message_counter, header.source_node_id.ValueOr(mPeerNodeId), nonce);
    const size_t encrypted = length - header_length - kMessageTagLength;
    uint8_t* data = message + header_length;
    const CHIP_ERROR err = Crypto::AES_CCM_decrypt(data, encrypted, message, header_length, data + encrypted,
                                                   kMessageTagLength, mReceiveKey, nonce, sizeof nonce, data);
    VerifyOrReturnError(err == CHIP_NO_ERROR, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    payload = MutableByteSpan(data, encrypted);
    return CHIP_NO_ERROR;
}

}  // namespace Transport
}  // namespace chip
