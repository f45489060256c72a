// What the providers share: loading fixed-width numbers and texts from key storage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "providers/kvx_providers.h"

namespace chip {
namespace DeviceLayer {
namespace KVX {

// A little-endian number of up to `width` bytes (a shorter record reads as zero-extended);
// `value` is written only on success.
CHIP_ERROR LoadUnsigned(VexoHalCryptoKeyType type, uint32_t id, size_t width, uint32_t& value);
// A text into `buf`, always terminated: a text of bufSize bytes or more gives
// CHIP_ERROR_BUFFER_TOO_SMALL and copies nothing.
CHIP_ERROR LoadText(VexoHalCryptoKeyType type, uint32_t id, char* buf, size_t bufSize);

// An operational key as the key-value store keeps it ("f/<index>/k").
struct __attribute__((packed)) KvxStoredOperationalKey {
    static constexpr uint8_t kVersion = 1;
    uint8_t version;                   // kVersion
    uint8_t public_key[65];            // 0x04, X, Y
    uint8_t wrapped_private_key[32];   // the scalar, wrapped by the crypto engine
};
static_assert(sizeof(KvxStoredOperationalKey) == 98, "stored operational key layout");

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip
