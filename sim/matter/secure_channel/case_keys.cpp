// The CASE key schedule: the destination id, the keys of the two encrypted parts and the
// session keys, and the encryption of the parts.
#include "matter/secure_channel/case_session.h"

namespace chip {
namespace Case {

namespace {

// Derives the CASE secrets and seals the encrypted parts of Sigma2 and Sigma3. The destination id
// is an HMAC-SHA256 keyed by the IPK. The Sigma2 key, the Sigma3 key and the session keys come
// from HKDF-SHA256 over the shared secret, each with its own salt and info string. The encrypted
// parts use AES-CCM with a fixed nonce per part and no associated data. Salts and intermediate
// outputs live in local buffers that are wiped before return, and Derive refuses an empty secret.
constexpr char kSigma2Info[] = "Sigma2";
constexpr char kSigma3Info[] = "Sigma3";
constexpr char kSessionKeysInfo[] = "SessionKeys";
// The nonce depends only on which part is sealed; NonceOf picks it from the Sealed value.
constexpr uint8_t kSigma2Nonce[Crypto::kAES_CCM128_Nonce_Length] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                                   'i', 'g', 'm', 'a', '2', 'N'};
constexpr uint8_t kSigma3Nonce[Crypto::kAES_CCM128_Nonce_Length] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                                   'i', 'g', 'm', 'a', '3', 'N'};

// Writes the least significant byte first: a value of 0x0102 gives out[0] = 0x02, out[1] = 0x01
// and six zero bytes.
void PutLittleEndian64(uint8_t* out, uint64_t value) {
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// HKDF-SHA256 of the secret with `salt` and the info string (without its terminator).
template <size_t kInfoSize>
CHIP_ERROR Derive(ByteSpan secret, ByteSpan salt, const char (&info)[kInfoSize], uint8_t* out, size_t out_length) {
    VerifyOrReturnError(!secret.empty(), CHIP_ERROR_INVALID_ARGUMENT);
    Crypto::HKDF_sha hkdf;
    // kInfoSize counts the string literal's terminator, so kSigma2Info has kInfoSize 7 and 6 bytes
    // are passed.
    return hkdf.HKDF_SHA256(secret.data(), secret.size(), salt.data(), salt.size(), reinterpret_cast<const uint8_t*>(info),
                            kInfoSize - 1, out, out_length);
}

// The salt of S3K and of the session keys: the IPK, then a transcript hash.
struct IpkAndHash {
    // Laid out as the IPK followed by the hash; the destructor wipes the bytes when the salt goes
    // out of scope.
    uint8_t bytes[kIpkLength + kHashLength];
    IpkAndHash(const uint8_t (&ipk)[kIpkLength], const uint8_t (&hash)[kHashLength]) {
        memcpy(bytes, ipk, kIpkLength);
        memcpy(bytes + kIpkLength, hash, kHashLength);
    }
    ~IpkAndHash() { Crypto::ClearSecretData(bytes, sizeof(bytes)); }
    ByteSpan Span() const { return ByteSpan(bytes, sizeof(bytes)); }
};

const uint8_t* NonceOf(Sealed which) { return which == Sealed::kSigma2 ? kSigma2Nonce : kSigma3Nonce; }

void AsKey(const uint8_t (&raw)[kSigmaKeyLength], Crypto::Aes128KeyHandle& key) {
    // Wraps the raw key bytes in a handle through a raw-key keystore; the status CreateKey returns
    // is discarded.
    Crypto::RawKeySessionKeystore keystore;
    (void)keystore.CreateKey(raw, key);
}

}  // namespace

CHIP_ERROR ComputeDestinationId(const uint8_t (&ipk)[kIpkLength], const uint8_t (&initiator_random)[kRandomLength],
                                const Crypto::P256PublicKey& root_public_key, FabricId fabric_id, NodeId node_id,
                                uint8_t (&out)[kDestinationIdLength]) {
    // Random, then the root public key, then the fabric id and the node id as 8 little-endian
    // bytes each, which is why 8 + 8 is added to the size.
    uint8_t message[kRandomLength + kPublicKeyLength + 8 + 8];
    memcpy(message, initiator_random, kRandomLength);
    memcpy(message + kRandomLength, root_public_key.ConstBytes(), kPublicKeyLength);
    PutLittleEndian64(message + kRandomLength + kPublicKeyLength, fabric_id);
    PutLittleEndian64(message + kRandomLength + kPublicKeyLength + 8, node_id);
    Crypto::HMAC_sha hmac;
    return hmac.HMAC_SHA256(ipk, kIpkLength, message, sizeof(message), out, sizeof(out));
}

CHIP_ERROR DeriveSigma2Key(ByteSpan secret, const uint8_t (&ipk)[kIpkLength], const uint8_t (&responder_random)[kRandomLength],
                           const uint8_t (&responder_eph_pub_key)[kPublicKeyLength], const uint8_t (&sigma1_hash)[kHashLength],
                           uint8_t (&key)[kSigmaKeyLength]) {
    // Salt order: IPK, then the responder's random, then its ephemeral public key, then the Sigma1
    // transcript hash.
    uint8_t salt[kIpkLength + kRandomLength + kPublicKeyLength + kHashLength];
    uint8_t* at = salt;
    memcpy(at, ipk, kIpkLength);
    at += kIpkLength;
    memcpy(at, responder_random, kRandomLength);
    at += kRandomLength;
    memcpy(at, responder_eph_pub_key, kPublicKeyLength);
    at += kPublicKeyLength;
    memcpy(at, sigma1_hash, kHashLength);
    const CHIP_ERROR err = Derive(secret, ByteSpan(salt), kSigma2Info, key, sizeof(key));
    Crypto::ClearSecretData(salt, sizeof(salt));
    return err;
}

CHIP_ERROR DeriveSigma3Key(ByteSpan secret, const uint8_t (&ipk)[kIpkLength], const uint8_t (&transcript_hash)[kHashLength],
                           uint8_t (&key)[kSigmaKeyLength]) {
    const IpkAndHash salt(ipk, transcript_hash);
    return Derive(secret, salt.Span(), kSigma3Info, key, sizeof(key));
}

CHIP_ERROR DeriveSessionKeys(ByteSpan secret, const uint8_t (&ipk)[kIpkLength], const uint8_t (&transcript_hash)[kHashLength],
                             SessionKeys& keys) {
    const IpkAndHash salt(ipk, transcript_hash);
    // One HKDF output split in order into the initiator-to-responder key, the
    // responder-to-initiator key and the attestation challenge.
    uint8_t out[2 * Pase::kSessionKeyLength + Pase::kAttestationChallengeLength];
    const CHIP_ERROR err = Derive(secret, salt.Span(), kSessionKeysInfo, out, sizeof(out));
    if (err == CHIP_NO_ERROR) {
        memcpy(keys.i2r_key, out, Pase::kSessionKeyLength);
        memcpy(keys.r2i_key, out + Pase::kSessionKeyLength, Pase::kSessionKeyLength);
        memcpy(keys.attestation_challenge, out + 2 * Pase::kSessionKeyLength, Pase::kAttestationChallengeLength);
    }
    // The output buffer is wiped whether or not derivation succeeded.
    Crypto::ClearSecretData(out, sizeof(out));
    return err;
}

CHIP_ERROR EncryptTbeData(Sealed which, const uint8_t (&key)[kSigmaKeyLength], ByteSpan plain, MutableByteSpan& out) {
    // The tag is written right after the ciphertext, so out needs room for the plaintext plus
    // kMicLength; an empty plaintext is rejected with the same error.
    VerifyOrReturnError(!plain.empty() && out.size() >= plain.size() + kMicLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    Crypto::Aes128KeyHandle handle;
    AsKey(key, handle);
    ReturnErrorOnFailure(Crypto::AES_CCM_encrypt(plain.data(), plain.size(), nullptr, 0, handle, NonceOf(which),
                                                 Crypto::kAES_CCM128_Nonce_Length, out.data(), out.data() + plain.size(),
                                                 kMicLength));
    out.reduce_size(plain.size() + kMicLength);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DecryptTbeData(Sealed which, const uint8_t (&key)[kSigmaKeyLength], ByteSpan encrypted, MutableByteSpan& out) {
    // The input must hold the tag plus at least one byte; kMicLength + n bytes decrypt to n bytes.
    VerifyOrReturnError(encrypted.size() > kMicLength, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t length = encrypted.size() - kMicLength;
    VerifyOrReturnError(out.size() >= length, CHIP_ERROR_BUFFER_TOO_SMALL);
    Crypto::Aes128KeyHandle handle;
    AsKey(key, handle);
    const CHIP_ERROR err = Crypto::AES_CCM_decrypt(encrypted.data(), length, nullptr, 0, encrypted.data() + length, kMicLength,
                                                   handle, NonceOf(which), Crypto::kAES_CCM128_Nonce_Length, out.data());
    // On failure, any partial plaintext is wiped and every decrypt error is reported as
    // CHIP_ERROR_INTEGRITY_CHECK_FAILED.
    if (err != CHIP_NO_ERROR) {
        Crypto::ClearSecretData(out.data(), length);
        return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    out.reduce_size(length);
    return CHIP_NO_ERROR;
}

}  // namespace Case
}  // namespace chip
