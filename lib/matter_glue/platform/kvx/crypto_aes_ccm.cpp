// AES-128 in CCM mode.
#include <mbedtls/ccm.h>

#include "crypto_i.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

using Internal::library_call_succeeded;

namespace {

// Only 8, 12 or 16 are accepted. Lengths 4, 6, 10 and 14, which CCM itself allows, are refused
// here.
bool valid_tag_length(size_t tag_length) { return tag_length == 8 || tag_length == 12 || tag_length == 16; }

// The arguments both directions share: `in` and `out` are the data buffers.
bool valid_arguments(const uint8_t* in, const uint8_t* out, size_t length, const uint8_t* aad, size_t aad_length,
                     const uint8_t* nonce, size_t nonce_length, const uint8_t* tag, size_t tag_length) {
    // A null data pointer is allowed only with length 0, as for an empty message.
    if ((in == nullptr || out == nullptr) && length != 0) return false;
    // Only the nonce's presence is checked. Whether its length suits CCM is left to the library,
    // whose refusal comes back as CHIP_ERROR_INTERNAL.
    if (nonce == nullptr || nonce_length == 0) return false;
    if (tag == nullptr || !valid_tag_length(tag_length)) return false;
    // Missing additional data must be given as null with length 0.
    if (aad == nullptr && aad_length != 0) return false;
    return true;
}

// Runs `operation` on a CCM context keyed with the handle's 16 raw bytes; the context is
// freed in every case.
template <class Operation>
CHIP_ERROR with_keyed_context(const Aes128KeyHandle& key, Operation operation) {
    mbedtls_ccm_context context;
    mbedtls_ccm_init(&context);
    // The key length is given in bits: 8 * 16 bytes = 128.
    bool ok = library_call_succeeded(mbedtls_ccm_setkey(&context, MBEDTLS_CIPHER_ID_AES,
                                                        key.As<Symmetric128BitsKeyByteArray>(),
                                                        8 * sizeof(Symmetric128BitsKeyByteArray)));
    // The operation runs only after the key was accepted. Either failure gives
    // CHIP_ERROR_INTERNAL.
    if (ok) ok = library_call_succeeded(operation(&context));
    mbedtls_ccm_free(&context);
    return ok ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length) {
    VerifyOrReturnError(valid_arguments(plaintext, ciphertext, plaintext_length, aad, aad_length, nonce, nonce_length,
                                        tag, tag_length),
                        CHIP_ERROR_INVALID_ARGUMENT);
    return with_keyed_context(key, [&](mbedtls_ccm_context* context) {
        return mbedtls_ccm_encrypt_and_tag(context, plaintext_length, nonce, nonce_length, aad, aad_length, plaintext,
                                           ciphertext, tag, tag_length);
    });
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad, size_t aad_length,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext) {
    VerifyOrReturnError(valid_arguments(ciphertext, plaintext, ciphertext_length, aad, aad_length, nonce, nonce_length,
                                        tag, tag_length),
                        CHIP_ERROR_INVALID_ARGUMENT);
    return with_keyed_context(key, [&](mbedtls_ccm_context* context) {
        // If the tag does not match the data, the library returns an error. The caller sees
        // CHIP_ERROR_INTERNAL, the same as for any other library failure.
        return mbedtls_ccm_auth_decrypt(context, ciphertext_length, nonce, nonce_length, aad, aad_length, ciphertext,
                                        plaintext, tag, tag_length);
    });
}

}  // namespace Crypto
}  // namespace chip
