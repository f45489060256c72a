/*
 * Checks that a raw 64-byte ECDSA signature, r then s, over the SHA-256 of message verifies under
 * the P-256 public key in a DER X.509 certificate. Any parse, key type, curve or verification
 * failure returns false.
 */
#include "matter_testing/certificate_check.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

namespace matter_testing {

namespace {

constexpr size_t kScalarBytes = 32;

}  // namespace

bool SignedWithCertificateKey(chip::ByteSpan certificate, chip::ByteSpan message, chip::ByteSpan signature) {
    // Raw form only: two 32-byte big-endian scalars, no DER wrapping.
    if (signature.size() != 2 * kScalarBytes) return false;
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    bool valid = false;
    if (mbedtls_x509_crt_parse_der(&crt, certificate.data(), certificate.size()) == 0 &&
        mbedtls_pk_get_type(&crt.pk) == MBEDTLS_PK_ECKEY) {
        mbedtls_ecp_keypair* key = mbedtls_pk_ec(crt.pk);
        uint8_t digest[32];
        mbedtls_mpi r, s;
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        // The final 0 passed to mbedtls_sha256_ret selects SHA-256 rather than SHA-224.
        valid = key->grp.id == MBEDTLS_ECP_DP_SECP256R1 &&
                mbedtls_sha256_ret(message.data(), message.size(), digest, 0) == 0 &&
                mbedtls_mpi_read_binary(&r, signature.data(), kScalarBytes) == 0 &&
                mbedtls_mpi_read_binary(&s, signature.data() + kScalarBytes, kScalarBytes) == 0 &&
                mbedtls_ecdsa_verify(&key->grp, digest, sizeof(digest), &key->Q, &r, &s) == 0;
        mbedtls_mpi_free(&s);
        mbedtls_mpi_free(&r);
    }
    // Freed on every path, whether parsing succeeded or not.
    mbedtls_x509_crt_free(&crt);
    return valid;
}

}  // namespace matter_testing
