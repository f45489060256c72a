// The crypto engine layer's insides: its handles, each one engine configuration record,
// and the fixed values of wrapping and of the random number generator.
#pragma once

#include <stdint.h>

#include "sl_si91x_crypto.h"
#include "vexo_hal/vexo_hal_crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_CRYPTO_TAG "Crypto"

// Build settings. Every wrapping uses one initialisation vector, and wrapped records depend
// on it: a build that changes it can no longer use the keys that an earlier one wrapped.
// Each is four 32-bit words, least significant byte first.
#ifndef VEXO_HAL_CRYPTO_WRAP_IV_WORDS
#define VEXO_HAL_CRYPTO_WRAP_IV_WORDS 0x3C1A5E27u, 0x9D04B86Fu, 0x61E2F3A8u, 0xC75B0D19u
#endif
#ifndef VEXO_HAL_CRYPTO_TRNG_KEY_WORDS
#define VEXO_HAL_CRYPTO_TRNG_KEY_WORDS 0x8F3B61D2u, 0x27C0E54Au, 0xD9164B7Eu, 0x5A02F3C8u
#endif

#define VEXO_HAL_CRYPTO_AES_MAX_LENGTH 1400u
#define VEXO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE SL_SI91X_WRAP_KEY_BUFFER_SIZE

struct VexoHalCryptoAes {
    sl_si91x_aes_config_t config;
};

struct VexoHalCryptoEcdsa {
    sl_si91x_ecdsa_config_t config;
};

struct VexoHalCryptoHmac {
    sl_si91x_hmac_config_t config;
};

// The wrap initialisation vector, built afresh on every call.
void vexo_hal_crypto_wrap_iv(uint8_t iv[SL_SI91X_WRAP_IV_SIZE]);
// The random number generator's program key, built afresh on every call.
void vexo_hal_crypto_trng_key(uint32_t key[4]);

// Signs a digest as it is (no hashing), for signers whose library has already hashed the
// message. Otherwise like vexo_hal_crypto_ecdsa_sign.
[[nodiscard]] bool vexo_hal_crypto_ecdsa_sign_digest(VexoHalCryptoEcdsa* handle, const uint8_t* digest,
                                                     uint16_t digest_length, uint8_t* output,
                                                     size_t* output_length);

#ifdef __cplusplus
}
#endif
