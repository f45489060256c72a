// Key storage's insides: the partitions' bounds and the steps that the operations share.
#pragma once

#include <stdint.h>

#include <mbedtls/pk.h>
#include <psa/crypto.h>

#include "vexo_hal/vexo_hal_crypto_storage.h"
#include "vexo_hal/vexo_hal_crypto_storage_csr_key.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_CRYPTO_STORAGE_TAG "VexoHalCryptoStorage"
#define VEXO_HAL_CRYPTO_KEY_HEADER_SIZE 28u
// Header bytes that the CRC covers: everything before the crc32 field.
#define VEXO_HAL_CRYPTO_KEY_CRC_HEADER_BYTES 24u
#define VEXO_HAL_CRYPTO_ERASED_WORD 0xFFFFFFFFu

// A partition's first byte and its bound, its last byte: a record fits when its end
// (position + 28 + size) is at most the bound.
typedef struct {
    uint32_t start;
    uint32_t end;
} VexoHalCryptoPartitionBounds;

// The bounds of the buffer's partition; any other partition stops the system.
VexoHalCryptoPartitionBounds vexo_hal_crypto_storage_bounds(VexoHalCryptoPartition partition);

// The record's CRC-32: header bytes 0 to 23, then the 996 data bytes.
uint32_t vexo_hal_crypto_storage_crc(const VexoHalCryptoKey* key);

// Reads the header at `address_start`, then its data, into the buffer (the data's unused
// tail zeroed). Fail for a failed read or a size above 996.
VexoHalCryptoStatus vexo_hal_crypto_storage_read_address(VexoHalCryptoKey* key, uint32_t address_start);

// The place for the buffer's record, as it will be stored (wrapped already): the end of
// the partition's chain, checked to be erased and large enough for 28 + size bytes.
// Duplicate when a record of the same (type, id) exists.
VexoHalCryptoStatus vexo_hal_crypto_storage_find_empty_slot(VexoHalCryptoKey* key, uint32_t* address);

// Whether the 28 + size bytes at `address_start` are erased and end by `address_max`.
VexoHalCryptoStatus vexo_hal_crypto_storage_check_key_slot_is_free(VexoHalCryptoKey* key, uint32_t address_start,
                                                                   uint32_t address_max);

#ifdef __cplusplus
}
#endif
