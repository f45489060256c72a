// The signing key of a certificate signing request.
//
// With opaque PSA keys in the crypto library, the request is signed through the PSA layer
// over the imported key. A library without them (the host's) gets a key context of its
// own: an EC key that carries the public point, for the request's subject key, and whose
// signing hands the request's digest to the crypto engine with the plain private key.
#include <stdlib.h>
#include <string.h>

#include "core/wipe.h"
#include "vexo_hal/vexo_hal_crypto_i.h"
#include "vexo_hal/vexo_hal_crypto_storage_csr_key.h"
#include "vexo_hal/vexo_hal_crypto_storage_i.h"

#if defined(MBEDTLS_USE_PSA_CRYPTO)

extern "C" int vexo_hal_crypto_storage_csr_key_setup(mbedtls_pk_context* pk, psa_key_id_t key_id,
                                                     const uint8_t*) {
    return mbedtls_pk_setup_opaque(pk, key_id);
}

#else

#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk_internal.h>

namespace {

constexpr size_t kPrivateKeySize = 32;
constexpr size_t kPublicKeySize = 65;

// The pk layer treats the context as the EC key pair it starts with.
struct EngineKey {
    mbedtls_ecp_keypair keypair;  // the public point only
    const uint8_t* private_key;
};
static_assert(offsetof(EngineKey, keypair) == 0, "the key pair leads the context");

size_t engine_key_bitlen(const void* context) { return static_cast<const EngineKey*>(context)->keypair.grp.pbits; }

int engine_key_can_do(mbedtls_pk_type_t type) {
    return type == MBEDTLS_PK_ECKEY || type == MBEDTLS_PK_ECDSA;
}

int engine_key_sign(void* context, mbedtls_md_type_t, const unsigned char* hash, size_t hash_len, unsigned char* sig,
                    size_t* sig_len, int (*)(void*, unsigned char*, size_t), void*) {
    auto* key = static_cast<EngineKey*>(context);
    if (hash_len == 0 || hash_len > UINT16_MAX) return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    VexoHalCryptoEcdsa* ecdsa =
        vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, const_cast<uint8_t*>(key->private_key),
                                        kPrivateKeySize, VexoHalCryptoWrappingModeOff);
    size_t length = MBEDTLS_ECDSA_MAX_LEN;
    const bool signed_ok =
        vexo_hal_crypto_ecdsa_sign_digest(ecdsa, hash, static_cast<uint16_t>(hash_len), sig, &length);
    vexo_hal_crypto_ecdsa_deinit(ecdsa);
    if (!signed_ok) return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    *sig_len = length;
    return 0;
}

void* engine_key_alloc() {
    auto* key = static_cast<EngineKey*>(calloc(1, sizeof(EngineKey)));
    mbedtls_ecp_keypair_init(&key->keypair);
    return key;
}

void engine_key_free(void* context) {
    auto* key = static_cast<EngineKey*>(context);
    mbedtls_ecp_keypair_free(&key->keypair);
    vexo_wipe(key, sizeof(*key));
    free(key);
}

const mbedtls_pk_info_t kEngineKeyInfo = {
    .type = MBEDTLS_PK_ECKEY,
    .name = "EC",
    .get_bitlen = engine_key_bitlen,
    .can_do = engine_key_can_do,
    .verify_func = nullptr,
    .sign_func = engine_key_sign,
    .decrypt_func = nullptr,
    .encrypt_func = nullptr,
    .check_pair_func = nullptr,
    .ctx_alloc_func = engine_key_alloc,
    .ctx_free_func = engine_key_free,
    .debug_func = nullptr,
};

}  // namespace

extern "C" int vexo_hal_crypto_storage_csr_key_setup(mbedtls_pk_context* pk, psa_key_id_t key_id,
                                                     const uint8_t* private_key) {
    uint8_t public_key[kPublicKeySize];
    size_t public_length = 0;
    if (psa_export_public_key(key_id, public_key, sizeof public_key, &public_length) != PSA_SUCCESS ||
        public_length != kPublicKeySize) {
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    }
    int ret = mbedtls_pk_setup(pk, &kEngineKeyInfo);
    if (ret != 0) return ret;
    auto* key = static_cast<EngineKey*>(pk->pk_ctx);
    key->private_key = private_key;
    ret = mbedtls_ecp_group_load(&key->keypair.grp, MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0) ret = mbedtls_ecp_point_read_binary(&key->keypair.grp, &key->keypair.Q, public_key, public_length);
    return ret;
}

#endif
