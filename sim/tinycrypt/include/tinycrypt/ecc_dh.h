/* P-256 key generation and Diffie-Hellman. */
#ifndef TINYCRYPT_ECC_DH_H
#define TINYCRYPT_ECC_DH_H

#include "tinycrypt/ecc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new key pair from the random source: public X and Y (64 bytes), private scalar
 * (32 bytes). */
int uECC_make_key(uint8_t* p_public_key, uint8_t* p_private_key);
/* The X coordinate of private · public (32 bytes); a public key off the curve fails. */
int uECC_shared_secret(const uint8_t* p_public_key, const uint8_t* p_private_key, uint8_t* p_secret);

#ifdef __cplusplus
}
#endif

#endif
