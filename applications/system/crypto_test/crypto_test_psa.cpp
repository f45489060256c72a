// "mbedtls_edsa" and "csr": mbedTLS's PSA interface on the fixed keys (import, public-key
// export, signing with a wrapped key, verification) and a certificate signing request.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <psa/crypto.h>

#include "core/check.h"
#include "core/terminal.h"
#include "core/wipe.h"
#include "crypto_test/crypto_test_i.h"
#include "vexo_hal/vexo_hal_crypto.h"
#include "vexo_hal/vexo_hal_crypto_storage_csr_key.h"

namespace {

namespace data = crypto_test_data;

// The three type and usage values feed key_attributes; kCsrUsage is wider than kSignVerifyMessage
// so the same key can serve the request writer.
constexpr psa_key_type_t kKeyPairType = 0x7112;    // ECC key pair, SECP R1
constexpr psa_key_type_t kPublicKeyType = 0x4112;  // ECC public key, SECP R1
constexpr psa_algorithm_t kAlgorithm = 0x06000609;  // ECDSA with SHA-256
constexpr psa_key_usage_t kSignVerifyMessage = 0x0C00;
constexpr psa_key_usage_t kVerifyMessage = 0x0800;
constexpr psa_key_usage_t kCsrUsage = 0x3C00;  // sign and verify, hash and message
constexpr size_t kKeyBits = 256;
constexpr size_t kPrivateKeySize = 32;
constexpr size_t kPublicKeySize = 65;
constexpr size_t kSignatureRoom = 72;
constexpr size_t kCsrBufferSize = 2048;
constexpr size_t kSubjectRoom = 512;
constexpr size_t kDerBytesPerLine = 16;

// Turns a PSA status, a negative int32 on error, into the unsigned value that "%08lX" prints; for
// example PSA_ERROR_GENERIC_ERROR (-132) shows as 0xFFFFFF7C.
unsigned long shown(psa_status_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

// Only prints the outcome: the callers go on to their next steps whether or not the library
// started.
void psa_init_step() {
    const psa_status_t status = psa_crypto_init();
    if (status == PSA_SUCCESS) {
        printf(VEXO_TERM_GREEN "PSA crypto library initialization Success\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "PSA crypto library initialization failed with error: 0x%08lX\r\n" VEXO_TERM_RESET,
               shown(status));
    }
}

// Every key here gets the same fixed 256 bits and ECDSA-with-SHA-256 algorithm; only the type and
// usage differ between the private pair and the public key for verification.
psa_key_attributes_t key_attributes(psa_key_type_t type, psa_key_usage_t usage) {
    psa_key_attributes_t attributes = psa_key_attributes_init();
    psa_set_key_type(&attributes, type);
    psa_set_key_bits(&attributes, kKeyBits);
    psa_extend_key_usage_flags(&usage);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, kAlgorithm);
    return attributes;
}

// Imports a 32-byte SECP R1 private key and returns the id whatever the status, starting from 0,
// so a failed import surfaces again in each later step's own error line.
psa_key_id_t import_private_key(const uint8_t* key, psa_key_usage_t usage) {
    psa_key_attributes_t attributes = key_attributes(kKeyPairType, usage);
    psa_key_id_t id = 0;
    const psa_status_t status = psa_import_key(&attributes, key, kPrivateKeySize, &id);
    // The attributes are only needed for the import call, so they are reset straight after it.
    psa_reset_key_attributes(&attributes);
    if (status == PSA_SUCCESS) {
        printf(VEXO_TERM_GREEN "Import Key success\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Import Key failed with error: status 0x%08lX\r\n" VEXO_TERM_RESET, shown(status));
    }
    return id;
}

void destroy_key(psa_key_id_t id) {
    const psa_status_t status = psa_destroy_key(id);
    if (status == PSA_SUCCESS) {
        printf(VEXO_TERM_GREEN "Destroy Key Success\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Destroy Key failed with error : 0x%08lX\r\n" VEXO_TERM_RESET, shown(status));
    }
}

// The wrapped form of a 32-byte private key replaces it.
void crypto_mbedtls_edsa_wrap(uint8_t* key, size_t size) {
    // Only a 32-byte key is accepted, since the wrapped buffer has exactly that size.
    vexo_check(size == kPrivateKeySize, "Invalid key size");
    uint8_t wrapped[kPrivateKeySize] = {};
    // If wrapping fails the buffer is zeroed, so the caller's key becomes 32 zero bytes rather
    // than keeping its plain bytes.
    if (!vexo_hal_crypto_wrap_key(static_cast<uint32_t>(size), key, wrapped)) memset(wrapped, 0, sizeof wrapped);
    memcpy(key, wrapped, size);
    // The local copy is wiped once it has been copied back over the caller's key.
    vexo_wipe(wrapped, sizeof wrapped);
}

// Before a step's own line, which speaks of the PSA layer, where the crypto engine did
// the work in its place.
[[maybe_unused]] void engine_signed_note() {
    // puts adds the "\n", so the line ends with the colour reset and then "\r\n", and the next
    // line starts clean.
    puts(VEXO_TERM_YELLOW "Note: no PSA driver in this build's crypto library: the crypto engine signed" VEXO_TERM_RESET
         "\r");
}

// The request writer signs through the key context: the PSA layer's opaque key where the
// library has them, otherwise the crypto engine (key storage's request signer).
void csr_signed_note() {
#if !defined(MBEDTLS_USE_PSA_CRYPTO)
    // Only a library without MBEDTLS_USE_PSA_CRYPTO prints the note, once after each
    // request-writing call.
    engine_signed_note();
#endif
}

#if defined(MBEDTLS_PSA_CRYPTO_DRIVERS)

// The PSA location of keys wrapped by the chip's crypto engine.
constexpr psa_key_lifetime_t kWrappedKeyLifetime = 0x00000100;

// The PSA layer's driver for the engine's location signs with the wrapped key.
psa_status_t sign_with_wrapped_key(const uint8_t* wrapped, uint8_t* signature, size_t* signature_length) {
    psa_key_attributes_t attributes = key_attributes(kKeyPairType, kSignVerifyMessage);
    // The lifetime places the imported key in the engine's location, so psa_sign_message is routed
    // to that location's driver, which gets the wrapped bytes rather than a plain key.
    psa_set_key_lifetime(&attributes, kWrappedKeyLifetime);
    psa_key_id_t id = 0;
    psa_status_t status = psa_import_key(&attributes, wrapped, kPrivateKeySize, &id);
    psa_reset_key_attributes(&attributes);
    if (status == PSA_SUCCESS) {
        status = psa_sign_message(id, kAlgorithm, data::input_data, sizeof data::input_data, signature, kSignatureRoom,
                                  signature_length);
        (void)psa_destroy_key(id);
    }
    // The result is the import's failure if it failed, otherwise the signing's status; the
    // temporary key is destroyed either way after signing.
    return status;
}

#else

// A library without a driver for the engine's location has the engine sign with the
// wrapped key, as that driver would, and gives the signature in PSA's form (r and s,
// 32 bytes each) rather than the engine's DER.
bool der_to_raw(const uint8_t* der, size_t der_length, uint8_t* raw) {
    // The parse only reads; the cast is there because mbedtls_asn1_get_tag advances a non-const
    // pointer.
    unsigned char* p = const_cast<unsigned char*>(der);
    const unsigned char* end = der + der_length;
    size_t length = 0;
    if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    // Expects SEQUENCE { INTEGER r, INTEGER s } and writes each value big-endian, left-padded to
    // 32 bytes, into raw, which must hold 64. For example, a 33-byte DER r with a leading 0x00
    // becomes 32 bytes; a value needing more than 32 bytes makes write_binary fail, and so does
    // the whole step.
    const bool ok = mbedtls_asn1_get_mpi(&p, end, &r) == 0 && mbedtls_asn1_get_mpi(&p, end, &s) == 0 &&
                    mbedtls_mpi_write_binary(&r, raw, kPrivateKeySize) == 0 &&
                    mbedtls_mpi_write_binary(&s, raw + kPrivateKeySize, kPrivateKeySize) == 0;
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return ok;
}

psa_status_t sign_with_wrapped_key(const uint8_t* wrapped, uint8_t* signature, size_t* signature_length) {
    uint8_t key[kPrivateKeySize];
    memcpy(key, wrapped, sizeof key);
    // 72 bytes is room for the DER form of two 32-byte integers, with sign padding and headers.
    uint8_t der[kSignatureRoom] = {};
    size_t der_length = sizeof der;
    VexoHalCryptoEcdsa* ecdsa =
        vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, key, sizeof key, VexoHalCryptoWrappingModeOn);
    const bool signed_ok =
        vexo_hal_crypto_ecdsa_sign(ecdsa, data::input_data, sizeof data::input_data, der, &der_length);
    vexo_hal_crypto_ecdsa_deinit(ecdsa);
    vexo_wipe(key, sizeof key);
    // Printed before returning, so in the command's output it precedes the step's success or
    // failure line.
    engine_signed_note();
    // Any failure gives PSA_ERROR_GENERIC_ERROR and leaves *signature_length untouched, so the
    // caller's 0 stays and the later verification fails with its own error.
    if (!signed_ok || !der_to_raw(der, der_length, signature)) return PSA_ERROR_GENERIC_ERROR;
    *signature_length = 2 * kPrivateKeySize;
    return PSA_SUCCESS;
}

#endif

// Bytes are separated by spaces, with a line end after each 16th. The final puts always adds one
// more, so 20 bytes give a line of 16, a line of 4 and then "\r\n", while 32 bytes end with an
// empty line.
void print_der_lines(const uint8_t* der, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        printf("%02X", der[i]);
        if ((i + 1) % kDerBytesPerLine == 0) {
            puts("\r");
        } else {
            printf(" ");
        }
    }
    puts("\r");
}

}  // namespace

extern "C" {

// Each step prints green or red and the next step runs regardless, ending with the "done" line. A
// plain copy of the fixed key is used because wrapping replaces the key in place.
void crypto_mbedtls_edsa_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    psa_init_step();

    uint8_t key[kPrivateKeySize];
    memcpy(key, data::psa::private_key_init, sizeof key);
    const psa_key_id_t id = import_private_key(key, kSignVerifyMessage);
    uint8_t public_key[kPublicKeySize] = {};
    size_t public_length = 0;
    // If the export fails, public_length stays 0: nothing is printed after "Public Key: ", the
    // check reports a mismatch, and the public import below gets an empty key.
    const psa_status_t exported = psa_export_public_key(id, public_key, sizeof public_key, &public_length);
    if (exported == PSA_SUCCESS) {
        printf(VEXO_TERM_GREEN "Export Public Key from Private Key Success\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Exporting a Public Key from Private key Failed with error: 0x%08lX\r\n" VEXO_TERM_RESET,
               shown(exported));
    }
    destroy_key(id);

    printf("Public Key: ");
    for (size_t i = 0; i < public_length; ++i) printf("%02X ", public_key[i]);
    puts("\r");
    // The length is compared first, so a short or empty export never reaches memcmp against the
    // 65-byte reference.
    if (public_length == sizeof data::psa::public_key_check &&
        memcmp(public_key, data::psa::public_key_check, public_length) == 0) {
        printf(VEXO_TERM_GREEN "Public Key generated and Public Key Check match\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Public Key and Public Key Check do not match\r\n" VEXO_TERM_RESET);
    }

    // The public key was taken from the plain key above, so verification later checks the wrapped
    // key's signature against the plain key's public point.
    crypto_mbedtls_edsa_wrap(key, sizeof key);
    printf("Wrapped Key: ");
    for (uint8_t byte : key) printf("%02X ", byte);
    puts("\r");

    uint8_t signature[kSignatureRoom] = {};
    size_t signature_length = 0;
    const psa_status_t signed_status = sign_with_wrapped_key(key, signature, &signature_length);
    // The wrapped bytes are not needed after signing.
    vexo_wipe(key, sizeof key);
    if (signed_status == PSA_SUCCESS) {
        printf(VEXO_TERM_GREEN "Sign Message with Private Key Success\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Sign Message with Private key Failed with error: 0x%08lX\r\n" VEXO_TERM_RESET,
               shown(signed_status));
    }

    // A separate public-only key with just verify-message usage, built from the exported bytes
    // rather than the private key.
    psa_key_attributes_t attributes = key_attributes(kPublicKeyType, kVerifyMessage);
    psa_key_id_t public_id = 0;
    const psa_status_t imported = psa_import_key(&attributes, public_key, public_length, &public_id);
    psa_reset_key_attributes(&attributes);
    if (imported == PSA_SUCCESS) {
        printf(VEXO_TERM_GREEN "Import Public Key Success\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Import Public Key failed with error : 0x%08lX\r\n" VEXO_TERM_RESET, shown(imported));
    }
    const psa_status_t verified = psa_verify_message(public_id, kAlgorithm, data::input_data,
                                                     sizeof data::input_data, signature, signature_length);
    if (verified == PSA_SUCCESS) {
        printf(VEXO_TERM_GREEN "Signature Verification with Public Key Success\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Signature Verification with Public Key failed with error: 0x%08lX\r\n" VEXO_TERM_RESET,
               shown(verified));
    }
    destroy_key(public_id);
    puts("Crypto MbedTLS ECDSA done\r");
}

void crypto_csr_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // One 2048-byte buffer holds the PEM text first and is then reused for the DER bytes.
    auto* buffer = static_cast<unsigned char*>(malloc(kCsrBufferSize));
    psa_init_step();
    const psa_key_id_t id = import_private_key(data::csr::private_key, kCsrUsage);

    puts("Generating CSR...\r");
    char subject[kSubjectRoom];
    // Each number is printed as four upper-case hex digits, which gives "CN=Matter Light #1
    // Mvid:1049 Mpid:8005".
    snprintf(subject, sizeof subject, "CN=%s Mvid:%04X Mpid:%04X", "Matter Light #1", 0x1049u, 0x8005u);
    printf("Subject name: %s\r\n", subject);

    mbedtls_x509write_csr csr;
    mbedtls_pk_context pk;
    mbedtls_x509write_csr_init(&csr);
    mbedtls_pk_init(&pk);
    int ret = mbedtls_x509write_csr_set_subject_name(&csr, subject);
    if (ret == 0) {
        printf(VEXO_TERM_GREEN "Subject name set to: %s\r\n" VEXO_TERM_RESET, subject);
    } else {
        printf(VEXO_TERM_RED "Failed to set subject name: %d\r\n" VEXO_TERM_RESET, ret);
    }
    mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
    // An opaque context on the imported key where the library has them; otherwise the
    // engine signs with the same key (key storage's request signer).
    ret = vexo_hal_crypto_storage_csr_key_setup(&pk, id, data::csr::private_key);
    if (ret == 0) {
        printf(VEXO_TERM_GREEN "Key context setup successful\r\n" VEXO_TERM_RESET);
    } else {
        printf(VEXO_TERM_RED "Failed to setup key context: %d\r\n" VEXO_TERM_RESET, ret);
    }
    // The writer keeps a pointer to pk, so pk must stay alive until the request is freed below.
    mbedtls_x509write_csr_set_key(&csr, &pk);

    // On success, returns 0 and leaves null-terminated PEM text at the start of the buffer, which
    // the %s below relies on.
    ret = mbedtls_x509write_csr_pem(&csr, buffer, kCsrBufferSize, nullptr, nullptr);
    csr_signed_note();
    if (ret == 0) {
        printf(VEXO_TERM_GREEN "CSR in PEM format generated successfully\r\n" VEXO_TERM_RESET);
        printf("CSR in PEM format:\r\n\r\n%s\r\n", reinterpret_cast<const char*>(buffer));
    } else {
        printf(VEXO_TERM_RED "Failed to write CSR in PEM format: %d\r\n" VEXO_TERM_RESET, ret);
    }
    // Returns the DER length, or a negative error; the DER bytes end at the buffer's last byte
    // rather than starting at its front.
    ret = mbedtls_x509write_csr_der(&csr, buffer, kCsrBufferSize, nullptr, nullptr);
    csr_signed_note();
    if (ret < 0) {
        printf(VEXO_TERM_RED "Failed to write CSR in DER format: %d\r\n" VEXO_TERM_RESET, ret);
    } else {
        printf(VEXO_TERM_GREEN "CSR in DER format generated successfully\r\n" VEXO_TERM_RESET);
        printf("CSR in DER format, size: %d bytes\r\n\r\n", ret);
        // The writer fills the buffer from its end.
        print_der_lines(buffer + kCsrBufferSize - ret, static_cast<size_t>(ret));
    }

    mbedtls_x509write_csr_free(&csr);
    mbedtls_pk_free(&pk);
    destroy_key(id);
    // The buffer is wiped before it is freed.
    vexo_wipe(buffer, kCsrBufferSize);
    free(buffer);
}

}  // extern "C"
