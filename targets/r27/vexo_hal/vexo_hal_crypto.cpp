/*
 * Drives the Si91x engine's AES, ECDSA, HMAC, SHA and key-wrap calls through heap-allocated
 * handles and one-shot functions. Each init function checks its mode and key, mallocs a handle and
 * fills in its engine config, and the ones that can take a wrapped key load the fixed wrap IV.
 * Each handle operation writes its buffers into that config and calls the engine; on a non-OK
 * status it logs the code and returns false. The public mode enums index local tables that map
 * them to engine constants and digest sizes. Each deinit wipes its handle before freeing it, and
 * the wrap helpers wipe their heap copies of key material.
 */
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/wipe.h"
#include "vexo_hal/vexo_hal_crypto_i.h"

namespace {

constexpr uint32_t kWrapIvWords[4] = {VEXO_HAL_CRYPTO_WRAP_IV_WORDS};
constexpr uint32_t kTrngKeyWords[4] = {VEXO_HAL_CRYPTO_TRNG_KEY_WORDS};

// Indexed by VexoHalCryptoAesMode; callers check the enum against count_of before indexing, so the
// enum order must match this table.
constexpr uint8_t kAesModes[] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
// Indexed by VexoHalCryptoEcdsaMode for both signing and verifying handles.
constexpr uint8_t kEcdsaModes[] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384, SL_SI91X_ECDSA_SHA_512};
constexpr uint8_t kHmacModes[] = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
                                  SL_SI91X_HMAC_SHA_512};
// Parallel to kHmacModes: entry i is the digest length in bytes of mode i, for example 32 for
// SHA-256.
constexpr size_t kHmacDigestSizes[] = {20, 32, 48, 64};
constexpr uint8_t kShaModes[] = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384, SL_SI91X_SHA_512,
                                 SL_SI91X_SHA_224};
// Parallel to kShaModes, so SHA-224 sits last with 28 bytes; vexo_hal_crypto_sha indexes both
// tables with the same enum value.
constexpr size_t kShaDigestSizes[] = {20, 32, 48, 64, 28};

template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
    return N;
}

// The key occupies this much of an AES key buffer: its own size, or its wrapped size.
size_t aes_stored_key_size(size_t key_size, bool wrapped) {
    if (!wrapped) return key_size;
    // A wrapped key takes 16 bytes for a 16-byte key and 32 bytes otherwise, so a wrapped 24-byte
    // key copies 32 bytes from the caller's buffer.
    return key_size == 16 ? 16 : 32;
}

bool aes_run(VexoHalCryptoAes* handle, uint8_t direction, uint8_t* iv, uint8_t* input, uint16_t input_length,
             uint8_t* output) {
    vexo_check(handle != NULL && input != NULL && output != NULL);
    // Input must be whole 16-byte blocks: a length of 48 passes, while 40 halts.
    vexo_check(input_length % 16u == 0 && input_length <= VEXO_HAL_CRYPTO_AES_MAX_LENGTH);
    // ECB is the only mode that may run without an IV.
    vexo_check(iv != NULL || handle->config.aes_mode == SL_SI91X_AES_ECB);
    // Direction and buffers are rewritten into the handle's config before every call, so one
    // handle serves both encryption and decryption and keeps the last call's pointers afterwards.
    handle->config.encrypt_decrypt = direction;
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    handle->config.iv = iv;
    const sl_status_t status = sl_si91x_aes(&handle->config, output);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_TAG,
                              direction == SL_SI91X_AES_ENCRYPT ? "AES encryption failed, Error Code : 0x%08lX"
                                                                : "AES decryption failed, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

bool ecdsa_sign_with(VexoHalCryptoEcdsa* handle, uint8_t sha_mode, const uint8_t* input, uint16_t input_length,
                     uint8_t* output, size_t* output_length) {
    vexo_check(handle != NULL && input != NULL && output != NULL && output_length != NULL);
    // Requires a handle whose private key was set, as vexo_hal_crypto_ecdsa_sign_init does.
    vexo_check(handle->config.private_key != NULL && handle->config.private_key_length != 0);
    handle->config.sha_mode = sha_mode;
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    // *output_length is in/out: its capacity goes to the engine narrowed to uint8_t, and on
    // success it is replaced by the signature length the engine left in the config.
    handle->config.signature_length = static_cast<uint8_t>(*output_length);
    const sl_status_t status = sl_si91x_ecdsa(&handle->config, output);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_TAG, "Failed to sign data, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    *output_length = handle->config.signature_length;
    return true;
}

// One wrapping call: the configuration on the heap for its duration, wiped afterwards.
bool wrap_run(uint32_t key_size, const uint8_t* key, uint32_t padding, uint32_t hmac_sha_mode, uint8_t* output,
              uint32_t* wrapped_size) {
    auto* config = static_cast<sl_si91x_wrap_config_t*>(malloc(sizeof(sl_si91x_wrap_config_t)));
    config->key_type = SL_SI91X_TRANSPARENT_KEY;
    config->padding = padding;
    config->hmac_sha_mode = hmac_sha_mode;
    config->key_size = key_size;
    config->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    // Uses the same IV and CBC IV mode that the wrapped-key handles below load.
    vexo_hal_crypto_wrap_iv(config->wrap_iv);
    memcpy(config->key_buffer, key, key_size);
    const sl_status_t status = sl_si91x_wrap(config, output);
    *wrapped_size = config->key_size;
    // The wrapped size is read out before the wipe erases it, and the wipe runs before the status
    // check, so the plaintext key copy is cleared on the failure path too.
    vexo_wipe(config, sizeof(*config));
    free(config);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_TAG, "Failed to wrap key: 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void vexo_hal_crypto_wrap_iv(uint8_t iv[SL_SI91X_WRAP_IV_SIZE]) {
    // Unpacks the four words low byte first: byte i comes from bits 8*(i%4) upward of word i/4, so
    // byte 5 is bits 8 to 15 of word 1.
    for (size_t i = 0; i < SL_SI91X_WRAP_IV_SIZE; ++i) iv[i] = static_cast<uint8_t>(kWrapIvWords[i / 4] >> (8 * (i % 4)));
}

void vexo_hal_crypto_trng_key(uint32_t key[4]) {
    for (size_t i = 0; i < 4; ++i) key[i] = kTrngKeyWords[i];
}

// ---- AES

VexoHalCryptoAes* vexo_hal_crypto_aes_init(VexoHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           VexoHalCryptoWrappingMode wrapping_mode) {
    // The mode enum indexes kAesModes, so it must be below that table's three entries.
    vexo_check(mode < count_of(kAesModes));
    vexo_check(key != NULL);
    vexo_check(key_size == 16 || key_size == 24 || key_size == 32, "Invalid key size");
    auto* handle = static_cast<VexoHalCryptoAes*>(malloc(sizeof(VexoHalCryptoAes)));
    handle->config.aes_mode = kAesModes[mode];
    // A default only; aes_run sets the direction on every call.
    handle->config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    sl_si91x_aes_key_config_b0_t& b0 = handle->config.key_config.b0;
    const bool wrapped = wrapping_mode == VexoHalCryptoWrappingModeOn;
    b0.key_type = wrapped ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    b0.key_size = static_cast<uint32_t>(key_size);
    b0.key_slot = 0;
    b0.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    vexo_hal_crypto_wrap_iv(b0.wrap_iv);
    // Copies the key into the handle, so the caller's buffer need not outlive it; the copy length
    // follows aes_stored_key_size.
    memcpy(b0.key_buffer, key, aes_stored_key_size(key_size, wrapped));
    return handle;
}

bool vexo_hal_crypto_aes_encrypt(VexoHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output);
}

bool vexo_hal_crypto_aes_decrypt(VexoHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_DECRYPT, iv, input, input_length, output);
}

void vexo_hal_crypto_aes_deinit(VexoHalCryptoAes* handle) {
    if (handle != NULL) vexo_wipe(handle, sizeof(*handle));
    free(handle);
}

// ---- ECDSA

VexoHalCryptoEcdsa* vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_size,
                                                    VexoHalCryptoWrappingMode wrapping_mode) {
    vexo_check(mode < count_of(kEcdsaModes));
    vexo_check(key != NULL);
    vexo_check(key_size == 28 || key_size == 32, "Invalid key size");
    auto* handle = static_cast<VexoHalCryptoEcdsa*>(malloc(sizeof(VexoHalCryptoEcdsa)));
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.ecdsa_operation = SL_SI91X_ECDSA_SIGN;
    // The private key length picks the curve: 28 bytes selects P-224 and 32 bytes selects P-256.
    config.curve_id = key_size == 28 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    config.sha_mode = kEcdsaModes[mode];
    // Stores the caller's pointer, not a copy, so the key buffer must outlive the handle.
    config.private_key = key;
    config.private_key_length = key_size;
    if (wrapping_mode == VexoHalCryptoWrappingModeOn) {
        config.key_config.b0.key_type = SL_SI91X_WRAPPED_KEY;
        // A wrapped key is handed over as 32 bytes whatever key_size was, so a wrapped P-224 key
        // still reads 32 bytes from the buffer.
        config.private_key_length = 32;
        config.key_config.b0.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        vexo_hal_crypto_wrap_iv(config.key_config.b0.wrap_iv);
    } else {
        config.key_config.b0.key_type = SL_SI91X_TRANSPARENT_KEY;
    }
    return handle;
}

VexoHalCryptoEcdsa* vexo_hal_crypto_ecdsa_verify_init(VexoHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_size) {
    vexo_check(mode < count_of(kEcdsaModes));
    vexo_check(key != NULL);
    // 57 and 65 are uncompressed public points: one prefix byte plus two coordinates of 28 or 32
    // bytes each.
    vexo_check(key_size == 57 || key_size == 65, "Invalid key size");
    auto* handle = static_cast<VexoHalCryptoEcdsa*>(malloc(sizeof(VexoHalCryptoEcdsa)));
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.ecdsa_operation = SL_SI91X_ECDSA_VERIFY;
    config.curve_id = key_size == 57 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    config.sha_mode = kEcdsaModes[mode];
    // Stores the caller's pointer; the public key must outlive the handle.
    config.public_key = key;
    config.public_key_length = key_size;
    config.key_config.b0.key_type = SL_SI91X_TRANSPARENT_KEY;
    return handle;
}

bool vexo_hal_crypto_ecdsa_sign(VexoHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length) {
    vexo_check(handle != NULL);
    return ecdsa_sign_with(handle, handle->config.sha_mode, input, input_length, output, output_length);
}

bool vexo_hal_crypto_ecdsa_sign_digest(VexoHalCryptoEcdsa* handle, const uint8_t* digest, uint16_t digest_length,
                                       uint8_t* output, size_t* output_length) {
    vexo_check(handle != NULL);
    // Signs a precomputed digest by switching sha_mode to the digest setting for one call, then
    // restores it so that later vexo_hal_crypto_ecdsa_sign calls still hash with the configured
    // algorithm.
    const uint8_t sha_mode = handle->config.sha_mode;
    const bool signed_ok = ecdsa_sign_with(handle, SL_SI91X_ECDSA_DIGEST, digest, digest_length, output, output_length);
    handle->config.sha_mode = sha_mode;
    return signed_ok;
}

bool vexo_hal_crypto_ecdsa_verify(VexoHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, uint16_t signature_length) {
    vexo_check(handle != NULL && input != NULL && signature != NULL);
    vexo_check(handle->config.public_key != NULL && handle->config.public_key_length != 0);
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    handle->config.signature = signature;
    // The signature length reaches the engine narrowed to uint8_t.
    handle->config.signature_length = static_cast<uint8_t>(signature_length);
    uint8_t result = 0;
    const sl_status_t status = sl_si91x_ecdsa(&handle->config, &result);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_TAG, "Failed to verify data, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    // The engine gives its verdict through result, and only 1 means valid, so a bad signature
    // returns false even though the call itself succeeded; it is logged at debug level.
    if (result != 1) {
        vexo_log_print_format(VexoLogLevelDebug, VEXO_HAL_CRYPTO_TAG, "Failed to verify data");
        return false;
    }
    return true;
}

void vexo_hal_crypto_ecdsa_deinit(VexoHalCryptoEcdsa* handle) {
    vexo_check(handle != NULL);
    vexo_wipe(handle, sizeof(*handle));
    free(handle);
}

// ---- HMAC

VexoHalCryptoHmac* vexo_hal_crypto_hmac_init(VexoHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             VexoHalCryptoWrappingMode wrapping_mode) {
    vexo_check(mode < count_of(kHmacModes));
    // The size must fit the 32-bit key_size field it is stored in.
    vexo_check(key != NULL && key_size <= UINT32_MAX);
    auto* handle = static_cast<VexoHalCryptoHmac*>(malloc(sizeof(VexoHalCryptoHmac)));
    handle->config.hmac_mode = kHmacModes[mode];
    sl_si91x_hmac_key_config_b0_t& b0 = handle->config.key_config.B0;
    b0.key_size = static_cast<uint32_t>(key_size);
    b0.key_slot = 0;
    // Stores the caller's key pointer, so the key must stay valid for the handle's lifetime.
    b0.key = key;
    if (wrapping_mode == VexoHalCryptoWrappingModeOn) {
        b0.key_type = SL_SI91X_WRAPPED_KEY;
        b0.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        vexo_hal_crypto_wrap_iv(b0.wrap_iv);
    } else {
        b0.key_type = SL_SI91X_TRANSPARENT_KEY;
    }
    return handle;
}

bool vexo_hal_crypto_hmac_digest(VexoHalCryptoHmac* handle, uint8_t* input, uint16_t input_length, uint8_t* output,
                                 size_t output_length) {
    vexo_check(handle != NULL && input != NULL && output != NULL);
    size_t digest_size = 0;
    // Maps the stored engine mode back to its table index to find the digest length; an SHA-256
    // handle, for example, needs output_length 32.
    for (size_t i = 0; i < count_of(kHmacModes); ++i) {
        if (kHmacModes[i] == handle->config.hmac_mode) digest_size = kHmacDigestSizes[i];
    }
    vexo_check(output_length == digest_size);
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    const sl_status_t status = sl_si91x_hmac(&handle->config, output);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_TAG,
                              "Failed to compute HMAC, , Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

void vexo_hal_crypto_hmac_deinit(VexoHalCryptoHmac* handle) {
    vexo_check(handle != NULL);
    vexo_wipe(handle, sizeof(*handle));
    free(handle);
}

// ---- SHA

bool vexo_hal_crypto_sha(VexoHalCryptoShaMode sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length) {
    vexo_check(sha_mode < VexoHalCryptoShaModeMAX, "Invalid SHA mode");
    // An empty message halts here instead of reaching the engine.
    vexo_check(msg != NULL && digest != NULL && msg_length != 0);
    // The digest buffer must be exactly the algorithm's size, for example 28 bytes for SHA-224.
    vexo_check(digest_length == kShaDigestSizes[sha_mode]);
    const sl_status_t status = sl_si91x_sha(kShaModes[sha_mode], msg, msg_length, digest);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_TAG, "Failed, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// ---- Key wrapping

bool vexo_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
    vexo_check(key != NULL && wrapped_key != NULL);
    vexo_check(key_size <= VEXO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE);
    uint32_t wrapped_size = 0;
    // Passes padding 0 and HMAC mode 0, unlike the HMAC variant below; the check then requires the
    // engine's wrapped size to equal key_size.
    if (!wrap_run(key_size, key, 0, 0, wrapped_key, &wrapped_size)) return false;
    vexo_check(wrapped_size == key_size, "Invalid key size");
    return true;
}

bool vexo_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, VexoHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size) {
    // *wrapped_key_size is in/out: the caller's capacity on entry, and the wrapped length on
    // success only.
    vexo_check(key != NULL && wrapped_key != NULL && wrapped_key_size != NULL);
    vexo_check(hmac_sha_mode < count_of(kHmacModes));
    vexo_check(key_size <= VEXO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE);
    // The engine's output may be longer than the key; it lands in room for the longest
    // and reaches the caller only when it fits there.
    auto* scratch = static_cast<uint8_t*>(malloc(VEXO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE));
    uint32_t wrapped_size = 0;
    bool wrapped = wrap_run(key_size, key, 1, kHmacModes[hmac_sha_mode], scratch, &wrapped_size);
    // The result reaches the caller only if the engine's size fits both the scratch space and the
    // caller's capacity; otherwise it is logged and reported as a failure.
    if (wrapped && (wrapped_size > VEXO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE || wrapped_size > *wrapped_key_size)) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_TAG, "Wrapped key of %lu bytes exceeds %lu bytes",
                              static_cast<unsigned long>(wrapped_size), static_cast<unsigned long>(*wrapped_key_size));
        wrapped = false;
    }
    if (wrapped) {
        memcpy(wrapped_key, scratch, wrapped_size);
        *wrapped_key_size = wrapped_size;
    }
    // Scratch is wiped and freed on every path, so partial output from a failed or oversized wrap
    // does not linger on the heap.
    vexo_wipe(scratch, VEXO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE);
    free(scratch);
    return wrapped;
}

}  // extern "C"
