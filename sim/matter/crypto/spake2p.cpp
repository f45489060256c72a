// SPAKE2+ as the Matter standard uses it for PASE, over a platform's group operations.
//
// Transcript TT: the context, the prover's and the verifier's identities, M, N, X, Y, Z,
// V and w0, each preceded by its length as 8 bytes little-endian. Ka || Ke = SHA-256(TT);
// KcA || KcB = HKDF(Ka, no salt, "ConfirmationKeys", 32 bytes); the prover confirms with
// HMAC(KcA, Y), the verifier with HMAC(KcB, X).
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

// Runs one SPAKE2+ exchange as a state machine over an abstract group and hash, with a concrete
// class supplying only SHA-256, HKDF and HMAC. The state moves INIT → STARTED → R1 → R2 → KC
// through Init, BeginProver or BeginVerifier, ComputeRoundOne, ComputeRoundTwo, KeyConfirm and
// GetKeys, and each step checks the state left by the one before. A single running hash context is
// fed by every InternalHash call across these steps, so the order of those calls fixes the
// transcript bytes. The two sides must produce the same bytes in that order. The shares are stored
// as bytes in mOwnShare and mPeerShare between rounds, and the key material is stored in Kae and
// Kcab. These serve both the transcript and the confirmation MACs.
const uint8_t spake2p_M_p256[kP256_Point_Length] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7,
    0x24, 0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab,
    0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f, 0xf3, 0x55,
    0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac,
    0x8e, 0x5c, 0x7b, 0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d,
    0x55, 0xa1, 0x2e, 0x2d, 0x20,
};

// Second fixed point. WriteMN loads it into N right after M and hashes it after M. The verifier
// blinds its share with it in round one.
const uint8_t spake2p_N_p256[kP256_Point_Length] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99,
    0x7f, 0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49,
    0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07, 0xd6, 0x0a,
    0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68,
    0xc6, 0x4d, 0x9b, 0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b,
    0x1e, 0x65, 0x6e, 0xdb, 0xe7,
};

namespace {
// sizeof minus one leaves out the terminating NUL, so the KDF receives exactly the 16 characters.
constexpr char kConfirmationInfo[] = "ConfirmationKeys";
}  // namespace

Spake2p::Spake2p(size_t fe_size_, size_t point_size_, size_t hash_size_)
    : fe_size(fe_size_), point_size(point_size_), hash_size(hash_size_) {
    // These bounds keep every fixed buffer sized by the kMAX_ constants large enough, such as the
    // point and field-element scratch arrays in round two. A constructor cannot return an error,
    // so a bad size aborts instead.
    VerifyOrDie(fe_size <= kMAX_FE_Length && point_size <= kMAX_Point_Length && hash_size <= kMAX_Hash_Length);
}

// Prefixes every item with its length as 8 little-endian bytes. For example, 65 becomes 41 00 00
// 00 00 00 00 00. An empty item still hashes its 8 zero bytes, so it keeps its place in the
// transcript. Hash is skipped for it, so a null pointer with length zero never reaches the hash.
CHIP_ERROR Spake2p::InternalHash(const uint8_t* in, size_t in_len) {
    uint8_t length[8];
    const uint64_t n = in_len;
    for (size_t i = 0; i < sizeof(length); ++i) length[i] = static_cast<uint8_t>(n >> (8 * i));
    ReturnErrorOnFailure(Hash(length, sizeof(length)));
    if (in_len) ReturnErrorOnFailure(Hash(in, in_len));
    return CHIP_NO_ERROR;
}

// Must run after both identities are hashed, so that M and N follow them in the transcript.
// Loading M and N here also gives the round computations their blinding points.
CHIP_ERROR Spake2p::WriteMN() {
    ReturnErrorOnFailure(PointLoad(spake2p_M_p256, sizeof(spake2p_M_p256), M));
    ReturnErrorOnFailure(PointLoad(spake2p_N_p256, sizeof(spake2p_N_p256), N));
    ReturnErrorOnFailure(InternalHash(spake2p_M_p256, sizeof(spake2p_M_p256)));
    return InternalHash(spake2p_N_p256, sizeof(spake2p_N_p256));
}

// A null context is accepted only with length zero. Clear resets everything before InitImpl begins
// a fresh hash, and the context is hashed first.
CHIP_ERROR Spake2p::Init(const uint8_t* context, size_t context_len) {
    VerifyOrReturnError(context != nullptr || context_len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    Clear();
    ReturnErrorOnFailure(InitImpl());
    ReturnErrorOnFailure(InternalHash(context, context_len));
    state = CHIP_SPAKE2P_STATE::INIT;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginVerifier(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                                  size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* Lin,
                                  size_t Lin_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::INIT, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(w0in != nullptr && Lin != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The peer here is the prover, so both roles hash the prover's identity before the verifier's.
    ReturnErrorOnFailure(InternalHash(peer_identity, peer_identity_len));
    ReturnErrorOnFailure(InternalHash(my_identity, my_identity_len));
    ReturnErrorOnFailure(WriteMN());
    ReturnErrorOnFailure(FELoad(w0in, w0in_len, w0));
    ReturnErrorOnFailure(PointLoad(Lin, Lin_len, L));
    // L is checked here because round two multiplies it by the verifier's secret scalar.
    ReturnErrorOnFailure(PointIsValid(L));
    role = CHIP_SPAKE2P_ROLE::VERIFIER;
    state = CHIP_SPAKE2P_STATE::STARTED;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginProver(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                                size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len, const uint8_t* w1in,
                                size_t w1in_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::INIT, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(w0in != nullptr && w1in != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The prover hashes its own identity first, which mirrors the verifier's order. It loads w1
    // instead of L.
    ReturnErrorOnFailure(InternalHash(my_identity, my_identity_len));
    ReturnErrorOnFailure(InternalHash(peer_identity, peer_identity_len));
    ReturnErrorOnFailure(WriteMN());
    ReturnErrorOnFailure(FELoad(w0in, w0in_len, w0));
    ReturnErrorOnFailure(FELoad(w1in, w1in_len, w1));
    role = CHIP_SPAKE2P_ROLE::PROVER;
    state = CHIP_SPAKE2P_STATE::STARTED;
    return CHIP_NO_ERROR;
}

// On input, *out_len must hold at least point_size. The prover must pass no peer share, and the
// verifier must pass exactly one point.
CHIP_ERROR Spake2p::ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::STARTED, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= point_size, CHIP_ERROR_INVALID_ARGUMENT);
    if (role == CHIP_SPAKE2P_ROLE::VERIFIER) {
        // The verifier answers the prover's share, which it keeps for round two.
        VerifyOrReturnError(pab != nullptr && pab_len == point_size, CHIP_ERROR_INVALID_ARGUMENT);
        memcpy(mPeerShare, pab, point_size);
    } else {
        VerifyOrReturnError(pab == nullptr && pab_len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    }
    ReturnErrorOnFailure(FEGenerate(xy));
    void* share = role == CHIP_SPAKE2P_ROLE::PROVER ? X : Y;
    void* blind = role == CHIP_SPAKE2P_ROLE::PROVER ? M : N;
    // share = xy·G + w0·blind. For the prover this gives X = x·G + w0·M, and for the verifier Y =
    // y·G + w0·N.
    ReturnErrorOnFailure(PointAddMul(share, G, xy, blind, w0));
    ReturnErrorOnFailure(PointWrite(share, out, point_size));
    // The encoded share is kept for the transcript and for checking the peer's confirmation MAC.
    memcpy(mOwnShare, out, point_size);
    *out_len = point_size;
    state = CHIP_SPAKE2P_STATE::R1;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R1, CHIP_ERROR_INCORRECT_STATE);
    // On input, *out_len must be at least hash_size.
    VerifyOrReturnError(in != nullptr && in_len == point_size, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= hash_size, CHIP_ERROR_INVALID_ARGUMENT);
    if (role == CHIP_SPAKE2P_ROLE::VERIFIER) {
        // The share answered in round one is the one the prover confirms.
        VerifyOrReturnError(memcmp(in, mPeerShare, point_size) == 0, CHIP_ERROR_INVALID_ARGUMENT);
    }
    // For the verifier, this rewrites the bytes already there. For the prover, it records Y for
    // the first time.
    memcpy(mPeerShare, in, point_size);

    void* peer = role == CHIP_SPAKE2P_ROLE::PROVER ? Y : X;
    ReturnErrorOnFailure(PointLoad(in, in_len, peer));
    ReturnErrorOnFailure(PointIsValid(peer));
    // Z = xy·(peer − w0·B) and V = w1·(Y − w0·N) or y·L, with B = N for the prover and M
    // for the verifier.
    void* blind = role == CHIP_SPAKE2P_ROLE::PROVER ? N : M;
    ReturnErrorOnFailure(FEMul(tempbn, xy, w0));
    // This negates M or N in place. The blinding point therefore no longer holds its original
    // value, and only a new Init reloads it through WriteMN.
    ReturnErrorOnFailure(PointInvert(blind));
    // With tempbn = xy·w0 and the blind negated, this gives Z = xy·peer + xy·w0·(−blind) =
    // xy·(peer − w0·blind).
    ReturnErrorOnFailure(PointAddMul(Z, peer, xy, blind, tempbn));
    ReturnErrorOnFailure(PointCofactorMul(Z));
    if (role == CHIP_SPAKE2P_ROLE::PROVER) {
        ReturnErrorOnFailure(FEMul(tempbn, w1, w0));
        // peer·w1 + (w1·w0)·(−N) = w1·(Y − w0·N). This matches the verifier's y·L when L = w1·G.
        ReturnErrorOnFailure(PointAddMul(V, peer, w1, blind, tempbn));
    } else {
        ReturnErrorOnFailure(PointMul(V, L, xy));
    }
    ReturnErrorOnFailure(PointCofactorMul(V));

    uint8_t point[kMAX_Point_Length];
    // X is hashed before Y in both roles, so both sides feed identical bytes into the transcript.
    const uint8_t* x_share = role == CHIP_SPAKE2P_ROLE::PROVER ? mOwnShare : mPeerShare;
    const uint8_t* y_share = role == CHIP_SPAKE2P_ROLE::PROVER ? mPeerShare : mOwnShare;
    ReturnErrorOnFailure(InternalHash(x_share, point_size));
    ReturnErrorOnFailure(InternalHash(y_share, point_size));
    ReturnErrorOnFailure(PointWrite(Z, point, point_size));
    ReturnErrorOnFailure(InternalHash(point, point_size));
    ReturnErrorOnFailure(PointWrite(V, point, point_size));
    ReturnErrorOnFailure(InternalHash(point, point_size));
    uint8_t fe[kMAX_FE_Length];
    ReturnErrorOnFailure(FEWrite(w0, fe, fe_size));
    ReturnErrorOnFailure(InternalHash(fe, fe_size));
    // The encodings of Z, V and w0 are secret, so the scratch copies are wiped once they have been
    // hashed.
    ClearSecretData(point, sizeof(point));
    ClearSecretData(fe, sizeof(fe));

    ReturnErrorOnFailure(GenerateKeys());
    // Our confirmation covers the peer's share.
    const uint8_t* my_key = role == CHIP_SPAKE2P_ROLE::PROVER ? Kcab : Kcab + hash_size / 2;
    MutableByteSpan mac(out, *out_len);
    // Keys are hash_size / 2 bytes each, which is 16 for SHA-256. Mac shrinks the span to the tag
    // length, and that length is returned in *out_len.
    ReturnErrorOnFailure(Mac(my_key, hash_size / 2, in, in_len, mac));
    *out_len = mac.size();
    state = CHIP_SPAKE2P_STATE::R2;
    return CHIP_NO_ERROR;
}

// HashFinalize closes the transcript, so the hash context accepts no more data after this. Kae
// then holds Ka in its first half and Ke in its second.
CHIP_ERROR Spake2p::GenerateKeys() {
    MutableByteSpan kae(Kae, sizeof(Kae));
    ReturnErrorOnFailure(HashFinalize(kae));
    VerifyOrReturnError(kae.size() == hash_size, CHIP_ERROR_INTERNAL);
    // Only Ka, the first hash_size / 2 bytes, is the HKDF secret. The full hash_size output fills
    // Kcab with KcA followed by KcB.
    return KDF(Kae, hash_size / 2, nullptr, 0, reinterpret_cast<const uint8_t*>(kConfirmationInfo),
               sizeof(kConfirmationInfo) - 1, Kcab, hash_size);
}

CHIP_ERROR Spake2p::KeyConfirm(const uint8_t* in, size_t in_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R2, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(in != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The peer's confirmation covers our share.
    const uint8_t* peer_key = role == CHIP_SPAKE2P_ROLE::PROVER ? Kcab + hash_size / 2 : Kcab;
    // Any in_len is passed on, and MacVerify decides whether it matches. The state advances only
    // on success.
    ReturnErrorOnFailure(MacVerify(peer_key, hash_size / 2, in, in_len, mOwnShare, point_size));
    state = CHIP_SPAKE2P_STATE::KC;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::GetKeys(uint8_t* out, size_t* out_len) {
    // Ke is released only after the peer's confirmation passed.
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::KC, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= hash_size / 2, CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out, Kae + hash_size / 2, hash_size / 2);
    *out_len = hash_size / 2;
    return CHIP_NO_ERROR;
}

// The SHA-256, HKDF and HMAC share of the P-256 suite; the group operations are the
// platform's.

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitImpl() {
    // The hash context must be started before Init hashes the context into it.
    ReturnErrorOnFailure(sha256_hash_ctx.Begin());
    return InitInternal();
}

// Every call appends to the same running digest. Nothing is hashed per item.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Hash(const uint8_t* in, size_t in_len) {
    return sha256_hash_ctx.AddData(ByteSpan(in, in_len));
}

// Finish writes the digest and sets the span's size. GenerateKeys checks that size against
// hash_size.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::HashFinalize(MutableByteSpan& out_span) {
    return sha256_hash_ctx.Finish(out_span);
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                              size_t salt_length, const uint8_t* info, size_t info_length,
                                              uint8_t* out, size_t out_length) {
    // A fresh HKDF object is used for each derivation. The null salt is passed through with length
    // zero.
    HKDF_sha hkdf;
    return hkdf.HKDF_SHA256(secret, secret_length, salt, salt_length, info, info_length, out, out_length);
}

}  // namespace Crypto
}  // namespace chip
