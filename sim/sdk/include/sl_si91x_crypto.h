// The network processor's crypto engine: AES, ECDSA, HMAC, SHA, key wrapping and the true
// random number generator. Each call is one synchronous operation; calls of one kind
// are serialised by the driver.
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Key types: plain key material, or material the engine wrapped with the chip's key.
#define SL_SI91X_TRANSPARENT_KEY 0u
#define SL_SI91X_WRAPPED_KEY 1u

// Initialisation-vector mode of wrapping.
#define SL_SI91X_WRAP_IV_CBC_MODE 1u

#define SL_SI91X_WRAP_IV_SIZE 16u
#define SL_SI91X_KEY_BUFFER_SIZE 32u
#define SL_SI91X_WRAP_KEY_BUFFER_SIZE 1400u

// ---- AES
#define SL_SI91X_AES_CBC 1u
#define SL_SI91X_AES_ECB 2u
#define SL_SI91X_AES_CTR 3u

#define SL_SI91X_AES_ENCRYPT 1u
#define SL_SI91X_AES_DECRYPT 2u

typedef struct {
    uint32_t key_type;
    uint32_t key_size;
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_KEY_BUFFER_SIZE];
} sl_si91x_aes_key_config_b0_t;

typedef struct {
    uint8_t aes_mode;
    uint8_t encrypt_decrypt;
    const uint8_t* msg;
    uint16_t msg_length;
    const uint8_t* iv;
    union {
        sl_si91x_aes_key_config_b0_t b0;
    } key_config;
} sl_si91x_aes_config_t;

// ---- ECDSA
#define SL_SI91X_ECDSA_SHA_256 1u
#define SL_SI91X_ECDSA_SHA_384 2u
#define SL_SI91X_ECDSA_SHA_512 3u
// The message is already a digest: it is signed as it is.
#define SL_SI91X_ECDSA_DIGEST 0u

#define SL_SI91X_ECDSA_SIGN 2u
#define SL_SI91X_ECDSA_VERIFY 3u

#define SL_SI91X_ECC_SECP256R1 7u
#define SL_SI91X_ECC_SECP224R1 14u

typedef struct {
    uint32_t key_type;
    uint32_t key_size;
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint32_t reserved;
} sl_si91x_ecdsa_key_config_b0_t;

typedef struct {
    uint8_t ecdsa_operation;
    uint8_t curve_id;
    uint8_t sha_mode;
    const uint8_t* private_key;
    uint32_t private_key_length;
    const uint8_t* public_key;
    uint32_t public_key_length;
    // Verifying: the signature to check and its length. Signing: `signature_length` is
    // the room in the call's `output` on entry and the signature's length on return.
    uint8_t* signature;
    uint8_t signature_length;
    const uint8_t* msg;
    uint32_t msg_length;
    union {
        sl_si91x_ecdsa_key_config_b0_t b0;
    } key_config;
} sl_si91x_ecdsa_config_t;

// ---- HMAC
#define SL_SI91X_HMAC_SHA_1 1u
#define SL_SI91X_HMAC_SHA_256 2u
#define SL_SI91X_HMAC_SHA_384 3u
#define SL_SI91X_HMAC_SHA_512 4u

typedef struct {
    uint32_t key_type;
    uint32_t key_size;
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    const uint8_t* key;
} sl_si91x_hmac_key_config_b0_t;

typedef struct {
    uint8_t hmac_mode;
    const uint8_t* msg;
    uint32_t msg_length;
    union {
        sl_si91x_hmac_key_config_b0_t B0;
    } key_config;
} sl_si91x_hmac_config_t;

// ---- SHA
#define SL_SI91X_SHA_1 1u
#define SL_SI91X_SHA_256 2u
#define SL_SI91X_SHA_384 3u
#define SL_SI91X_SHA_512 4u
#define SL_SI91X_SHA_224 5u

// ---- Key wrapping
typedef struct {
    uint32_t key_type;
    uint32_t padding;
    uint32_t hmac_sha_mode;
    // In: the key's length; out, for HMAC keys: the wrapped length.
    uint32_t key_size;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_WRAP_KEY_BUFFER_SIZE];
} sl_si91x_wrap_config_t;

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output);
// Signing writes the signature to `output` and its length to `signature_length`;
// verifying writes one byte, 1 for a valid signature.
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output);
sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output);
sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest);
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);

// The random number generator: an entropy check, the program key (`key_length` 32-bit
// words), then random bytes; SL_STATUS_TRNG_RETRY asks for another try.
sl_status_t sl_si91x_trng_entropy(void);
sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_length);
sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length);

#ifdef __cplusplus
}
#endif
