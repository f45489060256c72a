/* P-256 elliptic-curve arithmetic, micro-ECC style: numbers are arrays of 32-bit words,
 * least significant word first ("native" form); points are X then Y (16 words); byte
 * forms are big-endian. Calls that can fail return UECC_SUCCESS (205) on success. */
#ifndef TINYCRYPT_ECC_H
#define TINYCRYPT_ECC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUM_ECC_WORDS 8
#define NUM_ECC_BYTES (4 * NUM_ECC_WORDS)
#define NUM_ECC_BITS 256

#define UECC_SUCCESS 0xCD
#define UECC_FAILURE 0x52
#define UECC_FAULT_DETECTED 0x3B

typedef uint32_t uECC_word_t;
typedef int8_t wordcount_t;
typedef int16_t bitcount_t;
typedef int8_t cmpresult_t;

/* A key pair: the private scalar, then the public point's X and Y. */
typedef struct mbedtls_uecc_keypair {
    uint8_t private_key[NUM_ECC_BYTES];
    uint8_t public_key[2 * NUM_ECC_BYTES];
} mbedtls_uecc_keypair;

/* The random source: fills `dest` with `size` bytes; non-zero on success. */
typedef int (*uECC_RNG_Function)(uint8_t* dest, unsigned int size);
void uECC_set_rng(uECC_RNG_Function rng_function);
uECC_RNG_Function uECC_get_rng(void);

/* The curve: the field prime p, the group order n, b, and the base point G. */
extern const uECC_word_t curve_p[NUM_ECC_WORDS];
extern const uECC_word_t curve_n[NUM_ECC_WORDS];
extern const uECC_word_t curve_b[NUM_ECC_WORDS];
extern const uECC_word_t curve_G[2 * NUM_ECC_WORDS];

/* 0 when the point (native X, Y) lies on the curve; -1 for the point at infinity, -2 for
 * a coordinate not below p, -3 off the curve. */
int uECC_valid_point(const uECC_word_t* point);
/* The same for a public key in bytes (X then Y, 64 bytes). */
int uECC_valid_public_key(const uint8_t* public_key);
/* result = scalar · point; the scalar must lie in 1 to n - 1 and the point on the curve. */
int EccPoint_mult_safer(uECC_word_t* result, const uECC_word_t* point, const uECC_word_t* scalar);
/* Co-Z addition: from P1 = (X1, Y1) and P2 = (X2, Y2) sharing one Z, (X2, Y2) becomes
 * P1 + P2 and (X1, Y1) P1, both with the new Z (the old Z times X2 - X1). */
void XYcZ_add(uECC_word_t* X1, uECC_word_t* Y1, uECC_word_t* X2, uECC_word_t* Y2);
/* (X, Y) becomes (X · Z², Y · Z³) modulo p. */
void apply_z(uECC_word_t* X1, uECC_word_t* Y1, const uECC_word_t* Z);

void uECC_vli_bytesToNative(uECC_word_t* native, const uint8_t* bytes, int num_bytes);
void uECC_vli_nativeToBytes(uint8_t* bytes, int num_bytes, const uECC_word_t* native);
/* result = product (16 words) modulo mod. */
void uECC_vli_mmod(uECC_word_t* result, uECC_word_t* product, const uECC_word_t* mod);
/* Modular arithmetic on numbers below mod. */
void uECC_vli_modMult(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod);
void uECC_vli_modAdd(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod);
void uECC_vli_modSub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right, const uECC_word_t* mod);
/* result = input⁻¹ modulo mod (0 for 0). */
void uECC_vli_modInv(uECC_word_t* result, const uECC_word_t* input, const uECC_word_t* mod);
/* result = left - right; returns the borrow. */
uECC_word_t uECC_vli_sub(uECC_word_t* result, const uECC_word_t* left, const uECC_word_t* right);
uECC_word_t uECC_vli_isZero(const uECC_word_t* vli);
/* -1, 0 or 1. */
cmpresult_t uECC_vli_cmp(const uECC_word_t* left, const uECC_word_t* right);

#ifdef __cplusplus
}
#endif

#endif
