// Records derived from a stored private key: its public key and a certificate signing
// request, both made with mbedTLS through its PSA interface.
#include <stdlib.h>
#include <string.h>

#include <mbedtls/md.h>
#include <mbedtls/x509_csr.h>

#include "core/check.h"
#include "core/log.h"
#include "core/wipe.h"
#include "vexo_hal/vexo_hal_crypto_storage_i.h"

namespace {

constexpr const char* TAG = VEXO_HAL_CRYPTO_STORAGE_TAG;
constexpr size_t kCsrWorkSize = 2048;
constexpr size_t kP256PrivateSize = 32;

// Repeated initialisation is allowed by PSA, so each derivation calls this first. The tests match
// the exact text of the messages in this file, so rewording one breaks them.
bool psa_ready() {
    const psa_status_t status = psa_crypto_init();
    if (status != PSA_SUCCESS) {
        vexo_log_print_format(VexoLogLevelError, TAG, "PSA crypto library initialization failed with error: %ld",
                              static_cast<long>(status));
        return false;
    }
    vexo_log_print_format(VexoLogLevelDebug, TAG, "PSA crypto library initialization Success");
    return true;
}

// Imports the buffer's private key as a volatile ECDSA-with-SHA-256 key pair.
bool import_private_key(const VexoHalCryptoKey* key, size_t bits, psa_key_usage_t usage, psa_key_id_t* id) {
    // The same import serves both curves: bits is 224 or 256, and the algorithm is ECDSA with
    // SHA-256 for either.
    psa_key_attributes_t attributes = psa_key_attributes_init();
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, bits);
    psa_extend_key_usage_flags(&usage);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    // The key is the buffer's first header.size bytes, so the size must fit the curve, e.g. 32
    // bytes for 256 bits; a refused import becomes Fail for the caller.
    const psa_status_t status = psa_import_key(&attributes, key->data, key->header.size, id);
    psa_reset_key_attributes(&attributes);
    if (status != PSA_SUCCESS) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Import Key failed with error: status %ld",
                              static_cast<long>(status));
        return false;
    }
    vexo_log_print_format(VexoLogLevelDebug, TAG, "Import Key success");
    return true;
}

bool destroy_key(psa_key_id_t id) {
    const psa_status_t status = psa_destroy_key(id);
    if (status != PSA_SUCCESS) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Destroy Key failed with error : %ld", static_cast<long>(status));
        return false;
    }
    vexo_log_print_format(VexoLogLevelDebug, TAG, "Destroy Key Success");
    return true;
}

// A buffer that holds a stored record with the Wrap flag holds the wrapped key, which
// only the engine can use.
bool holds_wrapped_key(const VexoHalCryptoKey* key) {
    // A buffer with Wrap set that was never written still holds the plain key, because wrapping
    // happens only in the write. So only a stored and flagged buffer is refused.
    return key->address != VEXO_HAL_CRYPTO_KEY_ADDRESS_NONE && (key->header.flags & VexoHalCryptoKeyFlagWrap) != 0;
}

}  // namespace

extern "C" {

VexoHalCryptoStatus vexo_hal_crypto_storage_gen_asymmetric_pub_key(VexoHalCryptoKey* key) {
    vexo_check(key != NULL);
    vexo_check(key->header.magic_number == VEXO_HAL_CRYPTO_KEY_MAGIC);
    const bool p224 = key->header.type == VexoHalCryptoKeyTypeEcdsaPriv224;
    vexo_check(p224 || key->header.type == VexoHalCryptoKeyTypeEcdsaPriv256);
    if (holds_wrapped_key(key)) {
        vexo_log_print_format(VexoLogLevelError, TAG, "A public key needs the plain private key, not a wrapped one");
        return VexoHalCryptoStatusFail;
    }
    if (!psa_ready()) return VexoHalCryptoStatusFail;
    psa_key_id_t id = 0;
    // Only message signing and verifying are requested; the public half is exported from this
    // volatile key.
    if (!import_private_key(key, p224 ? 224 : 256, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, &id)) {
        return VexoHalCryptoStatusFail;
    }
    // The public key goes to the same partition and id as the private key, under its own type.
    VexoHalCryptoKey* public_key = vexo_hal_crypto_storage_alloc(key->partition);
    public_key->header.type = p224 ? VexoHalCryptoKeyTypeEcdsaPub224 : VexoHalCryptoKeyTypeEcdsaPub256;
    // These are uncompressed point sizes, one prefix byte plus two coordinates: 1 + 2*28 = 57 for
    // P-224 and 1 + 2*32 = 65 for P-256. This size also bounds the export.
    public_key->header.size = p224 ? 57 : 65;
    public_key->header.id = key->header.id;
    // Only bit 0 is cleared, e.g. 0x80000005 becomes 0x80000004. The public key is stored plain
    // while the writer's other bits carry over.
    public_key->header.flags = static_cast<VexoHalCryptoKeyFlag>(key->header.flags & ~VexoHalCryptoKeyFlagWrap);
    size_t exported = 0;
    VexoHalCryptoStatus status = VexoHalCryptoStatusOk;
    const psa_status_t export_status =
        psa_export_public_key(id, public_key->data, public_key->header.size, &exported);
    if (export_status != PSA_SUCCESS) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Exporting a Public Key from Private key Failed with error: %ld",
                              static_cast<long>(export_status));
        status = VexoHalCryptoStatusFail;
    } else {
        vexo_log_print_format(VexoLogLevelDebug, TAG, "Export Public Key from Private Key Success");
        // An export shorter than the record size halts the system rather than storing a short
        // point.
        vexo_check(exported == public_key->header.size);
    }
    // The imported key is destroyed on every path after a successful import. A failed destroy
    // turns a good export into Fail, and then nothing is written.
    if (!destroy_key(id)) status = VexoHalCryptoStatusFail;
    // Flash is touched only here, and the write's own status, such as StorageFull or Duplicate, is
    // what the caller gets.
    if (status == VexoHalCryptoStatusOk) status = vexo_hal_crypto_storage_write(public_key);
    vexo_hal_crypto_storage_free(public_key);
    return status;
}

VexoHalCryptoStatus vexo_hal_crypto_storage_gen_csr_der_ecdsa256(VexoHalCryptoKey* key, const char* subject_name) {
    vexo_check(key != NULL && subject_name != NULL);
    vexo_check(key->header.magic_number == VEXO_HAL_CRYPTO_KEY_MAGIC);
    vexo_check(key->header.type == VexoHalCryptoKeyTypeEcdsaPriv256 && key->header.size == kP256PrivateSize);
    // Unlike the public-key path, any buffer with Wrap set is refused here, whether it is stored
    // or not.
    if ((key->header.flags & VexoHalCryptoKeyFlagWrap) != 0) {
        vexo_log_print_format(VexoLogLevelError, TAG, "A signing request needs the plain key: the Wrap flag is set");
        return VexoHalCryptoStatusFail;
    }
    if (!psa_ready()) return VexoHalCryptoStatusFail;
    psa_key_id_t id = 0;
    // The pk layer signs a digest, so hash usages are added to the message ones.
    if (!import_private_key(key, 256,
                            PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH | PSA_KEY_USAGE_SIGN_MESSAGE |
                                PSA_KEY_USAGE_VERIFY_MESSAGE,
                            &id)) {
        return VexoHalCryptoStatusFail;
    }
    VexoHalCryptoKey* request = vexo_hal_crypto_storage_alloc(key->partition);
    auto* work = static_cast<uint8_t*>(malloc(kCsrWorkSize));
    mbedtls_x509write_csr csr;
    mbedtls_pk_context pk;
    mbedtls_x509write_csr_init(&csr);
    mbedtls_pk_init(&pk);
    // Status stays Fail unless the final write runs. Each failing step below only logs, so the
    // cleanup after the branches runs on every outcome.
    VexoHalCryptoStatus status = VexoHalCryptoStatusFail;
    int ret = mbedtls_x509write_csr_set_subject_name(&csr, subject_name);
    if (ret != 0) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Failed to set subject name for CSR: %d", ret);
    } else {
        vexo_log_print_format(VexoLogLevelDebug, TAG, "Subject name set for CSR: %s", subject_name);
        mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
        // The key context keeps a pointer into key->data and uses the PSA id, so both must stay
        // valid until pk is freed.
        ret = vexo_hal_crypto_storage_csr_key_setup(&pk, id, key->data);
        if (ret != 0) {
            vexo_log_print_format(VexoLogLevelError, TAG, "Failed to setup key context for CSR: %d", ret);
        } else {
            vexo_log_print_format(VexoLogLevelDebug, TAG, "Key context setup for CSR");
            mbedtls_x509write_csr_set_key(&csr, &pk);
            // No random source: the key's signer has its own.
            ret = mbedtls_x509write_csr_der(&csr, work, kCsrWorkSize, NULL, NULL);
            if (ret < 0) {
                vexo_log_print_format(VexoLogLevelError, TAG, "Failed to generate CSR DER: %d", ret);
            } else if (static_cast<size_t>(ret) > VEXO_HAL_CRYPTO_KEY_DATA_SIZE) {
                vexo_log_print_format(VexoLogLevelDebug, TAG, "CSR DER generated successfully");
                vexo_log_print_format(VexoLogLevelError, TAG, "CSR of %d bytes exceeds %u bytes", ret,
                                      static_cast<unsigned>(VEXO_HAL_CRYPTO_KEY_DATA_SIZE));
            } else {
                vexo_log_print_format(VexoLogLevelDebug, TAG, "CSR DER generated successfully");
                const size_t length = static_cast<size_t>(ret);
                request->header.size = static_cast<uint16_t>(length);
                request->header.type = VexoHalCryptoKeyTypeCsrDerEcdsa256;
                request->header.id = key->header.id;
                request->header.flags = static_cast<VexoHalCryptoKeyFlag>(0);
                // The DER writer fills the work buffer from its end and returns the length, so the
                // request is the last length bytes. For example, 420 bytes start at offset 2048 -
                // 420 = 1628.
                memcpy(request->data, work + kCsrWorkSize - length, length);
                status = vexo_hal_crypto_storage_write(request);
            }
        }
    }
    mbedtls_x509write_csr_free(&csr);
    // The pk context is freed before the key id it uses is destroyed.
    mbedtls_pk_free(&pk);
    (void)destroy_key(id);
    // The work buffer is wiped before release, and freeing the request buffer wipes that buffer
    // too.
    vexo_wipe(work, kCsrWorkSize);
    free(work);
    vexo_hal_crypto_storage_free(request);
    return status;
}

}  // extern "C"
