// The TLS signing backend's two requests: a stored certificate, and a signature with the
// matching stored private key on the crypto engine.
#include <string.h>

#include "core/log.h"
#include "tls_crypto/tls_crypto_i.h"
#include "vexo_hal/vexo_hal_crypto.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = TLS_CRYPTO_TAG;
constexpr uint32_t kPrivateKeySize = 32;

// Any key id is mapped without a range check: 0 gives storage id 16, 1 gives 17, and 2 gives 18,
// under which the tests provision nothing, so the read fails and the answer is an internal error.
uint32_t storage_id(uint8_t key_id) { return TLS_CRYPTO_KEY_STORAGE_ID_BASE + key_id; }

}  // namespace

extern "C" {

TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response) {
    // The key buffer is taken before the read and freed at the end on every path, whether the
    // read, the size check or the copy decides the outcome.
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    // Only a certificate-type record under the mapped id counts; any read failure leaves the
    // status at ErrorInternal and nothing is copied.
    if (vexo_hal_crypto_storage_read(key, VexoHalCryptoKeyTypeCrtDerEcdsa256, storage_id(request->key_id)) ==
        VexoHalCryptoStatusOk) {
        const uint16_t size = key->header.size;
        // The response holds at most 800 certificate bytes, so a stored record of 801 bytes is
        // refused with an error instead of being cut short.
        if (size > TLS_CRYPTO_CERTIFICATE_SIZE) {
            vexo_log_print_format(VexoLogLevelError, kTag, "Certificate of %u bytes is larger than %u",
                                  static_cast<unsigned>(size), static_cast<unsigned>(TLS_CRYPTO_CERTIFICATE_SIZE));
        } else {
            memcpy(response->certificate.bytes, key->data, size);
            response->certificate.length = size;
            status = TlsCryptoStatusOk;
        }
    }
    vexo_hal_crypto_storage_free(key);
    return status;
}

TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request,
                                                        TlsCryptoResponse* response) {
    // This check comes before any storage work. The wire's length is 32 bits, and a value such as
    // 801 or 0xFFFFFFFF would reach past the 800-byte message array. It also keeps the later cast
    // to 16 bits exact.
    if (request->message.length > TLS_CRYPTO_MESSAGE_SIZE) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Message of %lu bytes is longer than %u",
                              static_cast<unsigned long>(request->message.length),
                              static_cast<unsigned>(TLS_CRYPTO_MESSAGE_SIZE));
        return TlsCryptoStatusErrorInternal;
    }
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    if (vexo_hal_crypto_storage_read(key, VexoHalCryptoKeyTypeEcdsaPriv256, storage_id(request->key_id)) ==
        VexoHalCryptoStatusOk) {
        // The record's wrap flag picks the engine's wrapping mode; an unwrapped key still signs,
        // and the warning is logged on every signing with it.
        const bool wrapped = (key->header.flags & VexoHalCryptoKeyFlagWrap) != 0;
        if (!wrapped) vexo_log_print_format(VexoLogLevelWarn, kTag, "Using unwrapped private key");
        VexoHalCryptoEcdsa* handle =
            vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, key->data, kPrivateKeySize,
                                            wrapped ? VexoHalCryptoWrappingModeOn : VexoHalCryptoWrappingModeOff);
        if (handle != nullptr) {
            // The wire's length is 32 bits on both sides; the engine takes the host's size.
            size_t length = TLS_CRYPTO_SIGNATURE_SIZE;
            // The length goes in as the 80-byte capacity and on success comes back as the DER
            // signature's size, which is what the response states.
            if (vexo_hal_crypto_ecdsa_sign(handle, request->message.bytes,
                                           static_cast<uint16_t>(request->message.length),
                                           response->signature.bytes, &length)) {
                response->signature.length = static_cast<uint32_t>(length);
                status = TlsCryptoStatusOk;
            }
            // The engine handle is released whether or not signing succeeded.
            vexo_hal_crypto_ecdsa_deinit(handle);
        }
    }
    vexo_hal_crypto_storage_free(key);
    return status;
}

}  // extern "C"
