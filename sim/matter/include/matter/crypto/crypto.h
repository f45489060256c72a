// The stack's cryptographic interface. The platform implements the primitives (hashes,
// MACs, key derivations, AES-CCM, random bytes, P-256 key pairs, the SPAKE2+ group
// operations); the stack supplies what is built on them (signature format conversion,
// the certificate signing request, the SPAKE2+ protocol).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "matter/core/error.h"
#include "matter/core/span.h"

namespace chip {
namespace Crypto {

constexpr size_t kP256_FE_Length = 32;
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 2 * kP256_FE_Length;
constexpr size_t kP256_Point_Length = 2 * kP256_FE_Length + 1;
constexpr size_t kP256_PublicKey_Length = kP256_Point_Length;
constexpr size_t kP256_PrivateKey_Length = kP256_FE_Length;
constexpr size_t kSHA256_Hash_Length = 32;
constexpr size_t kMAX_Hash_Length = kSHA256_Hash_Length;
constexpr size_t kMAX_FE_Length = kP256_FE_Length;
constexpr size_t kMAX_Point_Length = kP256_Point_Length;
constexpr size_t kMAX_ECDH_Secret_Length = kP256_FE_Length;
constexpr size_t kMax_ECDSA_Signature_Length_Der = 72;
constexpr size_t kAES_CCM128_Key_Length = 16;
constexpr size_t kAES_CCM128_Block_Length = 16;
constexpr size_t kAES_CCM128_Nonce_Length = 13;
constexpr size_t kAES_CCM128_Tag_Length = 16;
constexpr size_t kMAX_CSR_Length = 255;
constexpr size_t kMIN_CSR_Buffer_Size = kMAX_CSR_Length + 1;
constexpr size_t kSpake2p_Min_PBKDF_Salt_Length = 16;
constexpr size_t kSpake2p_Max_PBKDF_Salt_Length = 32;
constexpr uint32_t kSpake2p_Min_PBKDF_Iterations = 1000;
constexpr uint32_t kSpake2p_Max_PBKDF_Iterations = 100000;
constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;
// Bytes of a platform's SHA-256 streaming context (wiped whole when cleared).
constexpr size_t kMAX_Hash_SHA256_Context_Size = 120;
// Bytes of a platform's P-256 key-pair record.
constexpr size_t kMAX_P256Keypair_Context_Size = 96;

// The serialized key pair: 0x04, X, Y, then the private scalar, all big-endian.
constexpr size_t kP256_SerializedKeypair_Length = kP256_PublicKey_Length + kP256_PrivateKey_Length;

enum class ECPKeyTarget : uint8_t {
    ECDH = 0,
    ECDSA = 1,
};

enum class SupportedECPKeyTypes : uint8_t {
    ECP256R1 = 0,
};

// Random bytes from the platform's generator.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);
// Zeroes memory in a way the compiler keeps.
void ClearSecretData(void* buf, size_t len);
template <class T>
void ClearSecretData(T& object) {
    ClearSecretData(&object, sizeof(object));
}
// True when the n bytes are equal; the time taken does not depend on where they differ.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n);
CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer);

// A buffer with a capacity and a current length.
template <size_t kCapacity>
class CapacityBoundBuffer {
public:
    CHIP_ERROR SetLength(size_t length) {
        VerifyOrReturnError(length <= kCapacity, CHIP_ERROR_INVALID_ARGUMENT);
        mLength = length;
        return CHIP_NO_ERROR;
    }
    size_t Length() const { return mLength; }
    static constexpr size_t Capacity() { return kCapacity; }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator uint8_t*() { return mBytes; }
    operator const uint8_t*() const { return mBytes; }
    ByteSpan Span() const { return ByteSpan(mBytes, mLength); }

protected:
    uint8_t mBytes[kCapacity] = {};
    size_t mLength = 0;
};

// A buffer for secrets: wiped when it goes.
template <size_t kCapacity>
class SensitiveDataBuffer : public CapacityBoundBuffer<kCapacity> {
public:
    SensitiveDataBuffer() = default;
    SensitiveDataBuffer(const SensitiveDataBuffer&) = delete;
    SensitiveDataBuffer& operator=(const SensitiveDataBuffer&) = delete;
    ~SensitiveDataBuffer() { ClearSecretData(this->mBytes, kCapacity); }
};

using P256ECDSASignature = CapacityBoundBuffer<kP256_ECDSA_Signature_Length_Raw>;
using P256ECDHDerivedSecret = SensitiveDataBuffer<kMAX_ECDH_Secret_Length>;
using P256SerializedKeypair = SensitiveDataBuffer<kP256_SerializedKeypair_Length>;

// An uncompressed P-256 public key: 0x04, X, Y.
class P256PublicKey {
public:
    P256PublicKey() = default;
    explicit P256PublicKey(const uint8_t (&raw)[kP256_PublicKey_Length]) { memcpy(bytes, raw, sizeof(bytes)); }
    explicit P256PublicKey(FixedByteSpan<kP256_PublicKey_Length> raw) { memcpy(bytes, raw.data(), sizeof(bytes)); }

    SupportedECPKeyTypes Type() const { return SupportedECPKeyTypes::ECP256R1; }
    size_t Length() const { return kP256_PublicKey_Length; }
    operator uint8_t*() { return bytes; }
    operator const uint8_t*() const { return bytes; }
    const uint8_t* ConstBytes() const { return bytes; }
    uint8_t* Bytes() { return bytes; }
    bool Matches(const P256PublicKey& other) const { return memcmp(bytes, other.bytes, sizeof(bytes)) == 0; }

    // SHA-256 of the message, then the signature check.
    CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                            const P256ECDSASignature& signature) const;
    // The hash must be 32 bytes and the signature 64; a signature that does not verify
    // gives CHIP_ERROR_INVALID_SIGNATURE.
    CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                             const P256ECDSASignature& signature) const;

private:
    uint8_t bytes[kP256_PublicKey_Length] = {};
};

// The platform's key-pair record, opaque to the stack.
struct P256KeypairContext {
    alignas(uint32_t) uint8_t mBytes[kMAX_P256Keypair_Context_Size];
};

class P256KeypairBase {
public:
    virtual ~P256KeypairBase() = default;
    virtual CHIP_ERROR Initialize(ECPKeyTarget key_target) = 0;
    virtual CHIP_ERROR Serialize(P256SerializedKeypair& output) const = 0;
    virtual CHIP_ERROR Deserialize(P256SerializedKeypair& input) = 0;
    virtual CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const = 0;
    // ECDSA with SHA-256 over the message; the signature is raw r and s.
    virtual CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const = 0;
    virtual CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                          P256ECDHDerivedSecret& out_secret) const = 0;
    virtual const P256PublicKey& Pubkey() const = 0;
};

// A P-256 key pair of the platform.
class P256Keypair : public P256KeypairBase {
public:
    P256Keypair() = default;
    ~P256Keypair() override;
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;

    CHIP_ERROR Initialize(ECPKeyTarget key_target) override;
    CHIP_ERROR Serialize(P256SerializedKeypair& output) const override;
    CHIP_ERROR Deserialize(P256SerializedKeypair& input) override;
    CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const override;
    CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const override;
    CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                  P256ECDHDerivedSecret& out_secret) const override;
    const P256PublicKey& Pubkey() const override { return mPublicKey; }
    void Clear();
    bool IsInitialized() const { return mInitialized; }

protected:
    P256PublicKey mPublicKey;
    mutable P256KeypairContext mKeypair = {};
    bool mInitialized = false;
};

// 128-bit symmetric key handles; on this platform they hold the raw key.
using Symmetric128BitsKeyByteArray = uint8_t[kAES_CCM128_Key_Length];

class SymmetricKeyHandle {
public:
    template <class T>
    const T& As() const {
        static_assert(sizeof(T) <= sizeof(mContext));
        return *reinterpret_cast<const T*>(mContext);
    }
    template <class T>
    T& AsMutable() {
        static_assert(sizeof(T) <= sizeof(mContext));
        return *reinterpret_cast<T*>(mContext);
    }
    ~SymmetricKeyHandle() { ClearSecretData(mContext, sizeof(mContext)); }

private:
    alignas(uintptr_t) uint8_t mContext[kAES_CCM128_Key_Length] = {};
};

class Aes128KeyHandle : public SymmetricKeyHandle {};
class Hmac128KeyHandle : public SymmetricKeyHandle {};

// Puts raw key bytes into key handles.
class RawKeySessionKeystore {
public:
    CHIP_ERROR CreateKey(const Symmetric128BitsKeyByteArray& key_material, Aes128KeyHandle& key) {
        memcpy(key.AsMutable<Symmetric128BitsKeyByteArray>(), key_material, sizeof(Symmetric128BitsKeyByteArray));
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR CreateKey(const Symmetric128BitsKeyByteArray& key_material, Hmac128KeyHandle& key) {
        memcpy(key.AsMutable<Symmetric128BitsKeyByteArray>(), key_material, sizeof(Symmetric128BitsKeyByteArray));
        return CHIP_NO_ERROR;
    }
};

// AES-128 in CCM mode; the tag is 8, 12 or 16 bytes.
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length);
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad, size_t aad_length,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext);

// SHA-256 over data fed in pieces.
class Hash_SHA256_stream {
public:
    Hash_SHA256_stream();
    ~Hash_SHA256_stream();
    Hash_SHA256_stream(const Hash_SHA256_stream&) = delete;
    Hash_SHA256_stream& operator=(const Hash_SHA256_stream&) = delete;

    CHIP_ERROR Begin();
    CHIP_ERROR AddData(const ByteSpan data);
    // The digest of the data so far; the stream goes on.
    CHIP_ERROR GetDigest(MutableByteSpan& out_buffer);
    // The digest; the span must hold 32 bytes and is shortened to them.
    CHIP_ERROR Finish(MutableByteSpan& out_buffer);
    void Clear();

private:
    struct HashSHA256OpaqueContext {
        alignas(8) uint8_t mOpaque[kMAX_Hash_SHA256_Context_Size];
    };
    HashSHA256OpaqueContext mContext = {};
};

class HKDF_sha {
public:
    virtual ~HKDF_sha() = default;
    // HKDF with SHA-256; an empty salt is allowed, an empty info is not.
    virtual CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                                   const uint8_t* info, size_t info_length, uint8_t* out_buffer, size_t out_length);
};

class HMAC_sha {
public:
    virtual ~HMAC_sha() = default;
    // HMAC-SHA256 into the first 32 bytes of the output (which must hold them).
    virtual CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message, size_t message_length,
                                   uint8_t* out_buffer, size_t out_length);
    virtual CHIP_ERROR HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                   uint8_t* out_buffer, size_t out_length);
};

class PBKDF2_sha256 {
public:
    virtual ~PBKDF2_sha256() = default;
    // PBKDF2 with HMAC-SHA256; the salt is 16 to 32 bytes.
    virtual CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                                     unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

// Signature forms: DER (SEQUENCE of two INTEGERs) and raw (r then s, each
// `fe_length_bytes` long, big-endian).
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length_bytes, const ByteSpan& asn1_sig, MutableByteSpan& out_raw_sig);
CHIP_ERROR EcdsaRawSignatureToAsn1(size_t fe_length_bytes, const ByteSpan& raw_sig, MutableByteSpan& out_asn1_sig);

// A DER certificate signing request (subject O=CSR) for the key pair, signed with it;
// the span is shortened to the request.
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span);

// ---- SPAKE2+ (P-256, SHA-256, HKDF, HMAC) as the Matter standard uses it for PASE.

enum class CHIP_SPAKE2P_ROLE : uint8_t {
    VERIFIER = 0,
    PROVER = 1,
};

enum class CHIP_SPAKE2P_STATE : uint8_t {
    PREINIT = 0,
    INIT,
    STARTED,
    R1,
    R2,
    KC,
};

// The protocol over the group operations of a platform. The prover knows w0 and w1, the
// verifier w0 and L = w1·G; both end with the same keys, and each confirms the other's.
class Spake2p {
public:
    Spake2p(size_t fe_size, size_t point_size, size_t hash_size);
    virtual ~Spake2p() = default;

    // Starts the transcript with the context (the hash of the messages so far).
    CHIP_ERROR Init(const uint8_t* context, size_t context_len);
    virtual void Clear() = 0;
    CHIP_ERROR BeginVerifier(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                             size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* Lin,
                             size_t Lin_len);
    CHIP_ERROR BeginProver(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                           size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* w1in,
                           size_t w1in_len);
    // Our share (X for the prover, Y for the verifier, 65 bytes); the verifier is given
    // the prover's share in `pab`.
    CHIP_ERROR ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len);
    // Takes the peer's share and gives our key confirmation (32 bytes).
    CHIP_ERROR ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);
    // Checks the peer's key confirmation.
    CHIP_ERROR KeyConfirm(const uint8_t* in, size_t in_len);
    // The shared encryption key Ke (16 bytes), after the confirmation.
    CHIP_ERROR GetKeys(uint8_t* out, size_t* out_len);

    virtual CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                           MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                                 const uint8_t* in, size_t in_len) = 0;
    virtual CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) = 0;
    virtual CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR FEGenerate(void* fe) = 0;
    virtual CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) = 0;
    virtual CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) = 0;
    virtual CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) = 0;
    virtual CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2, const void* fe2) = 0;
    virtual CHIP_ERROR PointInvert(void* R) = 0;
    virtual CHIP_ERROR PointCofactorMul(void* R) = 0;
    virtual CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) = 0;
    virtual CHIP_ERROR PointIsValid(void* R) = 0;

    CHIP_SPAKE2P_STATE GetState() const { return state; }

protected:
    virtual CHIP_ERROR InitImpl() = 0;
    virtual CHIP_ERROR Hash(const uint8_t* in, size_t in_len) = 0;
    virtual CHIP_ERROR HashFinalize(MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                           const uint8_t* info, size_t info_length, uint8_t* out, size_t out_length) = 0;

    // The group's elements: set by the platform's InitInternal.
    void* M = nullptr;
    void* N = nullptr;
    const void* G = nullptr;
    void* X = nullptr;
    void* Y = nullptr;
    void* L = nullptr;
    void* Z = nullptr;
    void* V = nullptr;
    void* w0 = nullptr;
    void* w1 = nullptr;
    void* xy = nullptr;
    void* tempbn = nullptr;

    CHIP_SPAKE2P_STATE state = CHIP_SPAKE2P_STATE::PREINIT;
    CHIP_SPAKE2P_ROLE role = CHIP_SPAKE2P_ROLE::VERIFIER;
    size_t fe_size;
    size_t point_size;
    size_t hash_size;

private:
    CHIP_ERROR InternalHash(const uint8_t* in, size_t in_len);
    CHIP_ERROR WriteMN();
    CHIP_ERROR GenerateKeys();

    uint8_t mOwnShare[kMAX_Point_Length] = {};
    uint8_t mPeerShare[kMAX_Point_Length] = {};
    uint8_t Kcab[kMAX_Hash_Length] = {};
    uint8_t Kae[kMAX_Hash_Length] = {};
};

// The platform's SPAKE2+ context: the points M, N, X, Y, L, Z, V (16 native words each:
// X then Y) and the field elements w0, w1, xy, tempbn (8 native words each).
struct Spake2p_Context {
    const void* md_info;
    uint32_t M[16];
    uint32_t N[16];
    uint32_t X[16];
    uint32_t Y[16];
    uint32_t L[16];
    uint32_t Z[16];
    uint32_t V[16];
    uint32_t w0[8];
    uint32_t w1[8];
    uint32_t xy[8];
    uint32_t tempbn[8];
};
static_assert(sizeof(Spake2p_Context) == sizeof(void*) + 7 * 64 + 4 * 32, "no padding in the SPAKE2+ context");

class Spake2p_P256_SHA256_HKDF_HMAC : public Spake2p {
public:
    Spake2p_P256_SHA256_HKDF_HMAC() : Spake2p(kP256_FE_Length, kP256_Point_Length, kSHA256_Hash_Length) {
        memset(&mSpake2pContext, 0, sizeof(mSpake2pContext));
    }
    ~Spake2p_P256_SHA256_HKDF_HMAC() override { Spake2p_P256_SHA256_HKDF_HMAC::Clear(); }

    // Zeroes the context and points the group elements at their slots.
    CHIP_ERROR InitInternal();
    void Clear() override;
    CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                   MutableByteSpan& out_span) override;
    CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len, const uint8_t* in,
                         size_t in_len) override;
    CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) override;
    CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) override;
    CHIP_ERROR FEGenerate(void* fe) override;
    CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) override;
    CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) override;
    CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) override;
    CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) override;
    CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2, const void* fe2) override;
    CHIP_ERROR PointInvert(void* R) override;
    CHIP_ERROR PointCofactorMul(void* R) override;
    CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) override;
    CHIP_ERROR PointIsValid(void* R) override;

protected:
    CHIP_ERROR InitImpl() override;
    CHIP_ERROR Hash(const uint8_t* in, size_t in_len) override;
    CHIP_ERROR HashFinalize(MutableByteSpan& out_span) override;
    CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                   const uint8_t* info, size_t info_length, uint8_t* out, size_t out_length) override;

private:
    Hash_SHA256_stream sha256_hash_ctx;
    Spake2p_Context mSpake2pContext;
};

// The SPAKE2+ points M and N of P-256, uncompressed.
extern const uint8_t spake2p_M_p256[kP256_Point_Length];
extern const uint8_t spake2p_N_p256[kP256_Point_Length];

}  // namespace Crypto
}  // namespace chip
