// HMAC-SHA256, HKDF-SHA256 and PBKDF2 with HMAC-SHA256.
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include "crypto_i.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

using Internal::library_call_succeeded;

namespace {
// Looked up on each call; HMAC, HKDF and PBKDF2 all take their SHA-256 descriptor from here, so
// the three share one digest choice.
const mbedtls_md_info_t* sha256_info() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }
}  // namespace

CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
    // Key, message and output must each be present and non-empty. The output needs at least 32
    // bytes (kSHA256_Hash_Length) because the library writes one full digest and nothing past it,
    // so a 40-byte buffer keeps its last 8 bytes.
    VerifyOrReturnError(key != nullptr && key_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(message != nullptr && message_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length >= kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    const int result = mbedtls_md_hmac(sha256_info(), key, key_length, message, message_length, out_buffer);
    // Any library failure becomes CHIP_ERROR_INTERNAL; library_call_succeeded is the one place the
    // library's own result code is judged.
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
    // The handle's 16 raw bytes become the HMAC key, so a MAC by handle equals a MAC over those
    // same bytes passed directly.
    return HMAC_SHA256(key.As<Symmetric128BitsKeyByteArray>(), sizeof(Symmetric128BitsKeyByteArray), message,
                       message_length, out_buffer, out_length);
}

CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                                 const uint8_t* info, size_t info_length, uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(secret != nullptr && secret_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // An empty salt is allowed (the standard's default salt is then used).
    VerifyOrReturnError(salt != nullptr || salt_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    // Unlike the salt, an empty info is refused even though HKDF itself would accept one.
    VerifyOrReturnError(info != nullptr && info_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // mbedTLS takes the salt before the secret, the reverse of this method's parameter order. An
    // output above 255 × 32 = 8160 bytes is refused by the library and reported as an internal
    // error.
    const int result =
        mbedtls_hkdf(sha256_info(), salt, salt_length, secret, secret_length, info, info_length, out_buffer, out_length);
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                                        unsigned int iteration_count, uint32_t key_length, uint8_t* output) {
    VerifyOrReturnError(password != nullptr && plen > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(salt != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Salt bounds are the SPAKE2+ ones (16 to 32 bytes by the tests); the iteration count is
    // passed on unchecked.
    VerifyOrReturnError(slen >= kSpake2p_Min_PBKDF_Salt_Length && slen <= kSpake2p_Max_PBKDF_Salt_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(key_length > 0 && output != nullptr, CHIP_ERROR_INVALID_ARGUMENT);

    mbedtls_md_context_t context;
    mbedtls_md_init(&context);
    CHIP_ERROR err = CHIP_NO_ERROR;
    // The final 1 sets the context up for HMAC, which PBKDF2-HMAC needs.
    int result = mbedtls_md_setup(&context, sha256_info(), 1);
    if (!library_call_succeeded(result)) {
        err = CHIP_ERROR_INTERNAL;
    } else {
        result = mbedtls_pkcs5_pbkdf2_hmac(&context, password, plen, salt, slen, iteration_count, key_length, output);
        if (!library_call_succeeded(result)) err = CHIP_ERROR_INTERNAL;
    }
    // Reached on success and on failure alike; because the context was initialised first, freeing
    // it is valid even when setup failed.
    mbedtls_md_free(&context);
    return err;
}

}  // namespace Crypto
}  // namespace chip
