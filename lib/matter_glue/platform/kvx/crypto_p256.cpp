// P-256 key pairs and public keys on TinyCrypt: key generation, ECDSA over SHA-256,
// ECDH, serialization and the certificate signing request.
#include <tinycrypt/ecc.h>
#include <tinycrypt/ecc_dh.h>
#include <tinycrypt/ecc_dsa.h>

#include <new>

#include "crypto_i.h"
#include "matter/core/logging.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

using Internal::kTinyCryptSuccess;
using Internal::library_call_succeeded;

// library_call_succeeded accepts this value alongside mbedTLS's 0, so TinyCrypt's success code
// must be exactly it.
static_assert(UECC_SUCCESS == kTinyCryptSuccess);
// The record holds the 32-byte scalar and the 64-byte point without its 0x04 prefix: 32 + 65 − 1 =
// 96 bytes.
static_assert(sizeof(mbedtls_uecc_keypair) == kP256_PrivateKey_Length + kP256_PublicKey_Length - 1);
// Size and alignment together let the record live in mKeypair's byte storage.
static_assert(sizeof(mbedtls_uecc_keypair) <= sizeof(P256KeypairContext));
static_assert(alignof(mbedtls_uecc_keypair) <= alignof(P256KeypairContext));

namespace {

// Views mKeypair's raw storage as the TinyCrypt record; std::launder makes the pointer to the
// bytes usable as a pointer to the record held there.
mbedtls_uecc_keypair* to_keypair(P256KeypairContext& context) {
    return std::launder(reinterpret_cast<mbedtls_uecc_keypair*>(context.mBytes));
}

}  // namespace

P256Keypair::~P256Keypair() { Clear(); }

// Wipes the record only when a key is held; Initialize and Deserialize call this first so a
// previous key is erased before it is replaced.
void P256Keypair::Clear() {
    if (!mInitialized) return;
    ClearSecretData(to_keypair(mKeypair), sizeof(mbedtls_uecc_keypair));
    mInitialized = false;
}

CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget) {
    Clear();
    mbedtls_uecc_keypair* keypair = to_keypair(mKeypair);
    // TinyCrypt fills both halves of the record; on failure mInitialized stays false, since Clear
    // reset it.
    const int result = uECC_make_key(keypair->public_key, keypair->private_key);
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    uint8_t* public_key = mPublicKey.Bytes();
    // mPublicKey keeps the 65-byte uncompressed form, 0x04 then X and Y, whereas the record keeps
    // only X and Y.
    public_key[0] = 0x04;
    memcpy(public_key + 1, keypair->public_key, sizeof(keypair->public_key));
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
    // An empty output counts as full capacity; any other preset length must be exactly 97, so 96
    // is refused.
    const size_t capacity = output.Length() == 0 ? kP256_SerializedKeypair_Length : output.Length();
    VerifyOrReturnError(capacity == kP256_SerializedKeypair_Length, CHIP_ERROR_INTERNAL);
    uint8_t private_key[kP256_PrivateKey_Length];
    memcpy(private_key, to_keypair(mKeypair)->private_key, sizeof(private_key));
    // Public key in bytes 0–64 and scalar in bytes 65–96, the layout Deserialize reads back.
    memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
    memcpy(output.Bytes() + kP256_PublicKey_Length, private_key, sizeof(private_key));
    // The stack copy of the scalar is wiped before returning.
    ClearSecretData(private_key, sizeof(private_key));
    return output.SetLength(kP256_SerializedKeypair_Length);
}

CHIP_ERROR P256Keypair::Deserialize(P256SerializedKeypair& input) {
    Clear();
    // The length first: nothing of a refused input reaches the record.
    VerifyOrReturnError(input.Length() == kP256_SerializedKeypair_Length, CHIP_ERROR_INVALID_ARGUMENT);
    mbedtls_uecc_keypair* keypair = to_keypair(mKeypair);
    const uint8_t* bytes = input.ConstBytes();
    // Byte 0, the 0x04 prefix, is skipped: the point comes from bytes 1–64 and the scalar from
    // bytes 65–96.
    memcpy(keypair->public_key, bytes + 1, sizeof(keypair->public_key));
    memcpy(keypair->private_key, bytes + kP256_PublicKey_Length, sizeof(keypair->private_key));
    VerifyOrReturnError(mPublicKey.Length() >= kP256_PublicKey_Length, CHIP_ERROR_NO_MEMORY);
    memcpy(mPublicKey.Bytes(), bytes, kP256_PublicKey_Length);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    // The 32-byte digest is signed, not the message; the output is raw r followed by s, 32 bytes
    // each.
    const int result = uECC_sign(to_keypair(mKeypair)->private_key, digest, sizeof(digest), out_signature.Bytes());
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    return out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
    // An empty output asks for the full 32-byte secret; a preset length such as 16 keeps only the
    // secret's first 16 bytes.
    const size_t wanted = out_secret.Length() == 0 ? kP256_FE_Length : out_secret.Length();
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    // Skips the 0x04 prefix, since TinyCrypt takes only X and Y.
    const uint8_t* remote = remote_public_key.ConstBytes() + 1;
    // A point off the curve would leak bits of the private key: refused before use.
    VerifyOrReturnError(library_call_succeeded(uECC_valid_public_key(remote)), CHIP_ERROR_INTERNAL);
    // TinyCrypt writes the full 32-byte x-coordinate; the output length is set only afterwards.
    const int result = uECC_shared_secret(remote, to_keypair(mKeypair)->private_key, out_secret.Bytes());
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(wanted <= kP256_FE_Length, CHIP_ERROR_INVALID_ARGUMENT);
    return out_secret.SetLength(wanted);
}

CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const {
    // The caller's capacity bounds the request; on any error csr_length is set to 0 so that no
    // partial request looks like a result.
    MutableByteSpan span(csr, csr_length);
    const CHIP_ERROR err = GenerateCertificateSigningRequest(this, span);
    if (err != CHIP_NO_ERROR) {
        csr_length = 0;
        return err;
    }
    csr_length = span.size();
    // The finished request is logged in hexadecimal.
    ChipLogByteSpan(Crypto, ByteSpan(csr, csr_length));
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    return ECDSA_validate_hash_signature(digest, sizeof(digest), signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
    // Only a 32-byte digest and a 64-byte raw r||s signature are accepted; DER signatures must be
    // converted first.
    VerifyOrReturnError(hash != nullptr && hash_length == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_ARGUMENT);
    // bytes + 1 skips the public key's 0x04 prefix.
    const int result = uECC_verify(bytes + 1, hash, static_cast<unsigned>(hash_length), signature.ConstBytes());
    // A failed check means the signature does not match, so it is reported as an invalid signature
    // rather than an internal error.
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INVALID_SIGNATURE);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
