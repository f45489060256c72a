// The SPAKE2+ group operations of P-256 on TinyCrypt's arithmetic: field elements are
// 8 native words modulo the group order n, points 16 native words (X then Y).
#include <mbedtls/md.h>
#include <tinycrypt/ecc.h>
#include <tinycrypt/ecc_dh.h>

#include "crypto_i.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

using Internal::library_call_succeeded;

// Every element and point buffer is read as uECC_word_t, so a word must be 32 bits for 8 words to
// hold one 256-bit value.
static_assert(sizeof(uECC_word_t) == sizeof(uint32_t), "the context holds 32-bit words");

namespace {

// Element buffers hold NUM_ECC_WORDS words, least significant word first; point buffers hold twice
// that, X words then Y words.
uECC_word_t* words(void* p) { return static_cast<uECC_word_t*>(p); }
const uECC_word_t* words(const void* p) { return static_cast<const uECC_word_t*>(p); }

// A big-endian number of 1 to 64 bytes, reduced modulo n.
CHIP_ERROR load_reduced(const uint8_t* in, size_t in_len, uECC_word_t* fe) {
    VerifyOrReturnError(in != nullptr && in_len > 0 && in_len <= 2 * NUM_ECC_BYTES, CHIP_ERROR_INVALID_ARGUMENT);
    // Zero-filled because only the words the input covers are written, while uECC_vli_mmod reads
    // all 2·NUM_ECC_WORDS; a 40-byte input fills the low 10 words and leaves 6 at zero.
    uECC_word_t wide[2 * NUM_ECC_WORDS] = {};
    uECC_vli_bytesToNative(wide, in, static_cast<int>(in_len));
    // The full value is reduced modulo the order n, so n + 5 given as 32 bytes loads as 5.
    uECC_vli_mmod(fe, wide, curve_n);
    // The unreduced copy may hold secret input such as w0s, so it is wiped before returning.
    ClearSecretData(wide, sizeof(wide));
    return CHIP_NO_ERROR;
}

}  // namespace

// Must run before any group operation: it zeroes the context, selects SHA-256, and points each
// element member at its buffer in mSpake2pContext, so results land where Clear wipes them.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitInternal() {
    memset(&mSpake2pContext, 0, sizeof(mSpake2pContext));
    mSpake2pContext.md_info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    M = mSpake2pContext.M;
    N = mSpake2pContext.N;
    X = mSpake2pContext.X;
    Y = mSpake2pContext.Y;
    L = mSpake2pContext.L;
    Z = mSpake2pContext.Z;
    V = mSpake2pContext.V;
    w0 = mSpake2pContext.w0;
    w1 = mSpake2pContext.w1;
    xy = mSpake2pContext.xy;
    tempbn = mSpake2pContext.tempbn;
    // G refers to the library's constant base point rather than a context buffer, which is why
    // Clear only drops the reference instead of wiping it.
    G = curve_G;
    return CHIP_NO_ERROR;
}

void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
    // A context already in PREINIT is left as it is; otherwise every buffer is wiped, and protocol
    // steps are refused until Init runs again.
    if (state == CHIP_SPAKE2P_STATE::PREINIT) return;
    ClearSecretData(mSpake2pContext.M, sizeof(mSpake2pContext.M));
    ClearSecretData(mSpake2pContext.N, sizeof(mSpake2pContext.N));
    ClearSecretData(mSpake2pContext.X, sizeof(mSpake2pContext.X));
    ClearSecretData(mSpake2pContext.Y, sizeof(mSpake2pContext.Y));
    ClearSecretData(mSpake2pContext.L, sizeof(mSpake2pContext.L));
    ClearSecretData(mSpake2pContext.Z, sizeof(mSpake2pContext.Z));
    ClearSecretData(mSpake2pContext.V, sizeof(mSpake2pContext.V));
    ClearSecretData(mSpake2pContext.w0, sizeof(mSpake2pContext.w0));
    ClearSecretData(mSpake2pContext.w1, sizeof(mSpake2pContext.w1));
    ClearSecretData(mSpake2pContext.xy, sizeof(mSpake2pContext.xy));
    ClearSecretData(mSpake2pContext.tempbn, sizeof(mSpake2pContext.tempbn));
    G = nullptr;
    state = CHIP_SPAKE2P_STATE::PREINIT;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                                              MutableByteSpan& out_span) {
    // Writes exactly 32 bytes at the start of out_span, then shrinks the span to that size; a
    // 40-byte span comes back with size 32.
    VerifyOrReturnError(out_span.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    HMAC_sha hmac;
    ReturnErrorOnFailure(hmac.HMAC_SHA256(key, key_len, in, in_len, out_span.data(), kSHA256_Hash_Length));
    out_span.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac,
                                                    size_t mac_len, const uint8_t* in, size_t in_len) {
    // Only a full 32-byte tag is accepted; any other length fails before hashing.
    VerifyOrReturnError(mac != nullptr && mac_len == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t computed[kSHA256_Hash_Length];
    MutableByteSpan computed_span(computed);
    ReturnErrorOnFailure(Mac(key, key_len, in, in_len, computed_span));
    // The comparison takes the same time wherever the tags differ, and the recomputed tag is wiped
    // before a mismatch is reported as CHIP_ERROR_INTERNAL.
    const bool equal = IsBufferContentEqualConstantTime(computed, mac, kSHA256_Hash_Length);
    ClearSecretData(computed, sizeof(computed));
    VerifyOrReturnError(equal, CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FELoad(const uint8_t* in, size_t in_len, void* fe) {
    return load_reduced(in, in_len, words(fe));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEWrite(const void* fe, uint8_t* out, size_t out_len) {
    // The output must be exactly 32 bytes; the element is written big-endian as stored, with no
    // reduction.
    VerifyOrReturnError(out != nullptr && out_len == NUM_ECC_BYTES, CHIP_ERROR_INVALID_ARGUMENT);
    uECC_vli_nativeToBytes(out, NUM_ECC_BYTES, words(fe));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate(void* fe) {
    uint8_t public_key[2 * NUM_ECC_BYTES];
    uint8_t private_key[NUM_ECC_BYTES];
    // The private half of a fresh key pair serves as a random scalar in 1 to n − 1; the public
    // half is discarded.
    const int result = uECC_make_key(public_key, private_key);
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    if (library_call_succeeded(result)) {
        uECC_vli_bytesToNative(words(fe), private_key, NUM_ECC_BYTES);
        err = CHIP_NO_ERROR;
    }
    ClearSecretData(private_key, sizeof(private_key));
    return err;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEMul(void* fer, const void* fe1, const void* fe2) {
    uECC_vli_modMult(words(fer), words(fe1), words(fe2), curve_n);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointLoad(const uint8_t* in, size_t in_len, void* R) {
    // Only the uncompressed form: 0x04, X, Y.
    VerifyOrReturnError(in != nullptr && in_len == kP256_Point_Length && in[0] == 0x04, CHIP_ERROR_INVALID_ARGUMENT);
    // No curve check is made here; PointIsValid is the separate test for points from a peer.
    uECC_vli_bytesToNative(words(R), in + 1, NUM_ECC_BYTES);
    uECC_vli_bytesToNative(words(R) + NUM_ECC_WORDS, in + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointWrite(const void* R, uint8_t* out, size_t out_len) {
    VerifyOrReturnError(out != nullptr && out_len >= kP256_Point_Length, CHIP_ERROR_INVALID_ARGUMENT);
    // Bytes past the 65-byte encoding are zeroed, so a larger buffer holds no stale data after the
    // point.
    memset(out, 0, out_len);
    out[0] = 0x04;
    uECC_vli_nativeToBytes(out + 1, NUM_ECC_BYTES, words(R));
    uECC_vli_nativeToBytes(out + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES, words(R) + NUM_ECC_WORDS);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointMul(void* R, const void* P1, const void* fe1) {
    // A zero scalar is refused by the library and reported as CHIP_ERROR_INTERNAL.
    const int result = EccPoint_mult_safer(words(R), words(P1), words(fe1));
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                                                      const void* fe2) {
    uECC_word_t R1[2 * NUM_ECC_WORDS];
    uECC_word_t R2[2 * NUM_ECC_WORDS];
    uECC_word_t z[NUM_ECC_WORDS];
    ReturnErrorOnFailure(PointMul(R1, P1, fe1));
    ReturnErrorOnFailure(PointMul(R2, P2, fe2));
    // Both products are affine (Z = 1), so they share a Z; their sum then has Z = X2 - X1.
    uECC_vli_modSub(z, R2, R1, curve_p);
    // Equal X (P1·fe1 = ±P2·fe2): the co-Z formula has no answer there.
    VerifyOrReturnError(!uECC_vli_isZero(z), CHIP_ERROR_INTERNAL);
    // The co-Z step leaves the sum in R2 as Jacobian X and Y over Z = X2 − X1, and overwrites R1
    // with a point that is not used again.
    XYcZ_add(R1, R1 + NUM_ECC_WORDS, R2, R2 + NUM_ECC_WORDS);
    // With z = 1/(X2 − X1), apply_z multiplies X by z² and Y by z³, giving the affine sum that
    // PointWrite expects.
    uECC_vli_modInv(z, z, curve_p);
    apply_z(R2, R2 + NUM_ECC_WORDS, z);
    // R is written only here, after P1 and P2 were last read, so R may be the same buffer as
    // either of them.
    memcpy(R, R2, sizeof(R2));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointInvert(void* R) {
    uECC_word_t* y = words(R) + NUM_ECC_WORDS;
    // p − Y negates the point and leaves X unchanged.
    uECC_vli_sub(y, curve_p, y);
    return CHIP_NO_ERROR;
}

// P-256 has cofactor 1, so multiplying by it changes nothing.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointCofactorMul(void*) { return CHIP_NO_ERROR; }

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in,
                                                   size_t w1in_len) {
    // *L_len is the buffer size on entry and becomes 65, the uncompressed point length, on
    // success.
    VerifyOrReturnError(Lout != nullptr && L_len != nullptr && *L_len >= kP256_Point_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    uECC_word_t w1_native[NUM_ECC_WORDS];
    uECC_word_t point[2 * NUM_ECC_WORDS];
    // w1s of 1 to 64 bytes is reduced modulo n exactly as FELoad does before L = w1·G is formed.
    ReturnErrorOnFailure(load_reduced(w1in, w1in_len, w1_native));
    const int result = EccPoint_mult_safer(point, curve_G, w1_native);
    // Wiped before the result is checked, so the scalar is also cleared when the multiplication
    // fails.
    ClearSecretData(w1_native, sizeof(w1_native));
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    Lout[0] = 0x04;
    uECC_vli_nativeToBytes(Lout + 1, NUM_ECC_BYTES, point);
    uECC_vli_nativeToBytes(Lout + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES, point + NUM_ECC_WORDS);
    *L_len = kP256_Point_Length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointIsValid(void* R) {
    // uECC_valid_point returns 0 only for a point on the curve with both coordinates below p.
    VerifyOrReturnError(uECC_valid_point(words(R)) == 0, CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
