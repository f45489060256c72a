// Reading Matter's records from the key storage and signing with a stored P-256 key.
#include "core/check.h"
#include "matter/core/logging.h"
#include "matter/crypto/crypto.h"
#include "providers/kvx_providers.h"
#include "providers/kvx_providers_i.h"
#include "vexo_hal/vexo_hal_crypto.h"

namespace chip {
namespace DeviceLayer {
namespace KVX {

namespace {

// The longest DER encoding of a P-256 ECDSA signature: two 33-byte integers with their headers,
// inside a sequence.
constexpr size_t kDerSignatureSize = 72;
// The signer passes this many bytes of the key record to the engine.
constexpr uint32_t kP256PrivateKeySize = 32;

}  // namespace

// Each named storage status maps to one CHIP error; any other value becomes CHIP_ERROR_INTERNAL.
CHIP_ERROR TranslateVexoHalCryptoStatus(VexoHalCryptoStatus status) {
    switch (status) {
        case VexoHalCryptoStatusOk:
            return CHIP_NO_ERROR;
        case VexoHalCryptoStatusFail:
            return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        case VexoHalCryptoStatusFailWrite:
            return CHIP_ERROR_WRITE_FAILED;
        case VexoHalCryptoStatusStorageFull:
            return CHIP_ERROR_NO_MEMORY;
        case VexoHalCryptoStatusDuplicate:
            return CHIP_ERROR_DUPLICATE_KEY_ID;
        case VexoHalCryptoStatusNotFound:
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        case VexoHalCryptoStatusErrorCrc:
            return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    // Reached for status values outside the switch, for example 7 or 200.
    return CHIP_ERROR_INTERNAL;
}

MutableByteSpan ToMutableByteSpan(char* buf, size_t bufSize) {
    // A null buffer is accepted only with size 0; otherwise the system halts.
    vexo_check(buf != nullptr || bufSize == 0);
    return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), bufSize);
}

CHIP_ERROR LoadCryptoStorageKey(VexoHalCryptoKeyType type, uint32_t id, MutableByteSpan& out) {
    // The key object is allocated per call and freed below on both paths. That is why errors are
    // carried in err instead of returned early.
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    CHIP_ERROR err = TranslateVexoHalCryptoStatus(vexo_hal_crypto_storage_read(key, type, id));
    // Copies header.size bytes. A smaller out fails with buffer-too-small and stays untouched; a
    // larger one shrinks to the record size.
    if (err == CHIP_NO_ERROR) err = CopySpanToMutableSpan(ByteSpan(key->data, key->header.size), out);
    vexo_hal_crypto_storage_free(key);
    return err;
}

CHIP_ERROR SignWithECDSA256Key(VexoHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out_signature) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    CHIP_ERROR err = TranslateVexoHalCryptoStatus(vexo_hal_crypto_storage_read(key, type, id));
    if (err == CHIP_NO_ERROR) {
        // Wrapped keys go to the engine in wrapped mode. Plain keys still sign, but a warning is
        // logged.
        const bool wrapped = (key->header.flags & VexoHalCryptoKeyFlagWrap) != 0;
        if (!wrapped) ChipLogDetail(Crypto, "WARNING: Using unwrapped private key");
        uint8_t der[kDerSignatureSize] = {};
        // In: the room in der. Out: the length the engine wrote.
        size_t der_length = sizeof(der);
        bool signed_ok = false;
        // The engine takes the message's length in 16 bits.
        if (message.size() <= UINT16_MAX) {
            VexoHalCryptoEcdsa* ecdsa =
                vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, key->data, kP256PrivateKeySize,
                                                wrapped ? VexoHalCryptoWrappingModeOn : VexoHalCryptoWrappingModeOff);
            signed_ok = vexo_hal_crypto_ecdsa_sign(ecdsa, message.data(), static_cast<uint16_t>(message.size()), der,
                                                   &der_length);
            // The engine context is released whether or not signing succeeded.
            vexo_hal_crypto_ecdsa_deinit(ecdsa);
        }
        // Reached both when the engine refuses and when the message exceeds 65535 bytes.
        if (!signed_ok) {
            ChipLogError(Crypto, "Failed to sign message with device private key");
            err = CHIP_ERROR_INTERNAL;
        } else {
            // Converts DER to raw r || s of 32 bytes each. An out span under 64 bytes makes this
            // fail.
            err = Crypto::EcdsaAsn1SignatureToRaw(Crypto::kP256_FE_Length, ByteSpan(der, der_length), out_signature);
        }
    }
    vexo_hal_crypto_storage_free(key);
    return err;
}

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip

namespace chip {
namespace DeviceLayer {
namespace KVX {

CHIP_ERROR LoadUnsigned(VexoHalCryptoKeyType type, uint32_t id, size_t width, uint32_t& value) {
    // More than four bytes cannot fit the uint32_t result, so a wider width halts.
    vexo_check(width <= sizeof(uint32_t));
    uint8_t bytes[sizeof(uint32_t)] = {};
    // The span limits the record to width bytes; a longer record fails with buffer-too-small.
    MutableByteSpan span(bytes, width);
    ReturnErrorOnFailure(LoadCryptoStorageKey(type, id, span));
    uint32_t result = 0;
    // Lowest byte first over the bytes actually read: 02 01 gives 0x0102, and a 2-byte record read
    // at width 4 gives that smaller number.
    for (size_t i = span.size(); i > 0; --i) result = result << 8 | bytes[i - 1];
    value = result;
    return CHIP_NO_ERROR;
}

CHIP_ERROR LoadText(VexoHalCryptoKeyType type, uint32_t id, char* buf, size_t bufSize) {
    // Checked first, because bufSize - 1 below would wrap around for 0.
    VerifyOrReturnError(bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
    // One byte is held back for the terminator, so a 10-byte text needs a bufSize of at least 11.
    MutableByteSpan span = ToMutableByteSpan(buf, bufSize - 1);
    ReturnErrorOnFailure(LoadCryptoStorageKey(type, id, span));
    // The span shrank to the text's length, so the terminator lands right after the text.
    buf[span.size()] = '\0';
    return CHIP_NO_ERROR;
}

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip
