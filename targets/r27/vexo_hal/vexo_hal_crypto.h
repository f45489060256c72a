// The crypto engine of the network processor: AES (CBC, ECB, CTR), ECDSA signing and
// verification on P-224 and P-256, HMAC, SHA digests, key wrapping with the chip's own key.
// Every operation is one synchronous engine command that blocks its caller. Keys are
// given plain or wrapped: a wrapped key is material the engine encrypted with the chip's
// key, and only the engine can use it. Handles are not shared between threads.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    VexoHalCryptoAesModeCBC = 0,
    VexoHalCryptoAesModeECB = 1,
    VexoHalCryptoAesModeCTR = 2,
} VexoHalCryptoAesMode;

typedef enum : uint8_t {
    VexoHalCryptoEcdsaModeSha256 = 0,
    VexoHalCryptoEcdsaModeSha384 = 1,
    VexoHalCryptoEcdsaModeSha512 = 2,
} VexoHalCryptoEcdsaMode;

typedef enum : uint8_t {
    VexoHalCryptoHmacShaModeSha1 = 0,
    VexoHalCryptoHmacShaModeSha256 = 1,
    VexoHalCryptoHmacShaModeSha384 = 2,
    VexoHalCryptoHmacShaModeSha512 = 3,
} VexoHalCryptoHmacShaMode;

typedef enum : uint8_t {
    VexoHalCryptoShaModeSha1 = 0,
    VexoHalCryptoShaModeSha256 = 1,
    VexoHalCryptoShaModeSha384 = 2,
    VexoHalCryptoShaModeSha512 = 3,
    VexoHalCryptoShaModeSha244 = 4,  // the 224-bit digest
    VexoHalCryptoShaModeMAX = 5,
} VexoHalCryptoShaMode;

typedef enum : uint8_t {
    VexoHalCryptoWrappingModeOff = 0,
    VexoHalCryptoWrappingModeOn = 1,
} VexoHalCryptoWrappingMode;

typedef struct VexoHalCryptoAes VexoHalCryptoAes;
typedef struct VexoHalCryptoEcdsa VexoHalCryptoEcdsa;
typedef struct VexoHalCryptoHmac VexoHalCryptoHmac;

// AES with a 16-, 24- or 32-byte key (a wrapped key occupies 16, 32 and 32 bytes). Data is
// a multiple of 16 bytes and at most 1400; CBC and CTR need an IV, ECB takes none.
VexoHalCryptoAes* vexo_hal_crypto_aes_init(VexoHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           VexoHalCryptoWrappingMode wrapping_mode);
[[nodiscard]] bool vexo_hal_crypto_aes_encrypt(VexoHalCryptoAes* handle, uint8_t* iv, uint8_t* input,
                                               uint16_t input_length, uint8_t* output);
[[nodiscard]] bool vexo_hal_crypto_aes_decrypt(VexoHalCryptoAes* handle, uint8_t* iv, uint8_t* input,
                                               uint16_t input_length, uint8_t* output);
void vexo_hal_crypto_aes_deinit(VexoHalCryptoAes* handle);

// ECDSA: the curve follows the key's size (private 28 for P-224, 32 for P-256, a wrapped
// one always 32 bytes; public 57 or 65, uncompressed). The key is referenced, not copied:
// it must live as long as the handle.
VexoHalCryptoEcdsa* vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_size,
                                                    VexoHalCryptoWrappingMode wrapping_mode);
VexoHalCryptoEcdsa* vexo_hal_crypto_ecdsa_verify_init(VexoHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_size);
// `*output_length` is the room in `output` on entry (at most 255 counts) and the DER
// signature's length on success.
[[nodiscard]] bool vexo_hal_crypto_ecdsa_sign(VexoHalCryptoEcdsa* handle, const uint8_t* input,
                                              uint16_t input_length, uint8_t* output, size_t* output_length);
// True only for a valid signature.
[[nodiscard]] bool vexo_hal_crypto_ecdsa_verify(VexoHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                                uint8_t* signature, uint16_t signature_length);
void vexo_hal_crypto_ecdsa_deinit(VexoHalCryptoEcdsa* handle);

// HMAC; the key is referenced, not copied. `output_length` is the mode's digest size.
VexoHalCryptoHmac* vexo_hal_crypto_hmac_init(VexoHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             VexoHalCryptoWrappingMode wrapping_mode);
[[nodiscard]] bool vexo_hal_crypto_hmac_digest(VexoHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                               uint8_t* output, size_t output_length);
void vexo_hal_crypto_hmac_deinit(VexoHalCryptoHmac* handle);

// A digest; `digest_length` is the mode's digest size (20, 32, 48, 64, 28).
[[nodiscard]] bool vexo_hal_crypto_sha(VexoHalCryptoShaMode sha_mode, uint8_t* msg, uint16_t msg_length,
                                       uint8_t* digest, size_t digest_length);

// Wraps up to 1400 bytes of key material. `wrapped_key` has room for `key_size` rounded
// up to a multiple of 16, which is the wrapped length.
[[nodiscard]] bool vexo_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);
// Wraps an HMAC key for `hmac_sha_mode`. `*wrapped_key_size` is the room in
// `wrapped_key` on entry and the wrapped length on success.
[[nodiscard]] bool vexo_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key,
                                                 VexoHalCryptoHmacShaMode hmac_sha_mode, uint8_t* wrapped_key,
                                                 size_t* wrapped_key_size);

#ifdef __cplusplus
}
#endif
