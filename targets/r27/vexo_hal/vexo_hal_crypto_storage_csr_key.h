// The signing key of a certificate signing request, for the request writer of mbedTLS.
#pragma once

#include <stdint.h>

#include <mbedtls/pk.h>
#include <psa/crypto.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets `pk` up as the signing key of a certificate signing request: the P-256 key
// `key_id` imported in the PSA layer, whose plain private scalar is `private_key` (32
// bytes, referenced while `pk` lives). Where the crypto library offers opaque PSA keys the
// PSA layer signs; otherwise the crypto engine signs with the same key. 0 or an mbedTLS
// error.
int vexo_hal_crypto_storage_csr_key_setup(mbedtls_pk_context* pk, psa_key_id_t key_id, const uint8_t* private_key);

#ifdef __cplusplus
}
#endif
