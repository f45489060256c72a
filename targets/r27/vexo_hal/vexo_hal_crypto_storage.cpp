// Key storage's records: buffers, the chain walk, append with duplicate detection and
// read-back verification, lookup with the CRC check, iteration. Headers are read and
// written as they lie in memory: the chip and the host are both little-endian.
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/wipe.h"
#include "sl_si91x_common_flash.h"
#include "toolbox/crc32_calc.h"
#include "vexo_hal/vexo_hal_crypto.h"
#include "vexo_hal/vexo_hal_crypto_storage_i.h"

namespace {

constexpr const char* TAG = VEXO_HAL_CRYPTO_STORAGE_TAG;
constexpr uint32_t kHeaderSize = VEXO_HAL_CRYPTO_KEY_HEADER_SIZE;
constexpr uint32_t kDataSize = VEXO_HAL_CRYPTO_KEY_DATA_SIZE;
constexpr uint32_t kWrapBlock = 16;
// Wrapping writes into room for the engine's longest output.
constexpr uint32_t kWrapScratchSize = 1400;

const VexoHalCryptoPartitionBounds kBounds[VexoHalCryptoPartitionMax] = {
    {0x0000u, 0x3FFFu},
    {0x4000u, 0x4FFFu},
};

void log_read_failure(sl_status_t status) {
    vexo_log_print_format(VexoLogLevelError, TAG, "Failed to read from NWP flash: 0x%08lx\r\n",
                          static_cast<unsigned long>(status));
}

// A failed flash read: logged, unless the caller notes a stopped driver itself (`access`
// given) and that is why it failed.
void read_failed(sl_status_t status, VexoHalCryptoFlashAccess* access) {
    if (access != nullptr && status == SL_STATUS_NOT_INITIALIZED) {
        *access = VexoHalCryptoFlashAccessDriverDown;
        return;
    }
    log_read_failure(status);
}

// Reads `length` bytes of the common flash; Fail when the read fails.
VexoHalCryptoStatus read_flash(uint32_t address, uint32_t length, uint8_t* buffer, VexoHalCryptoFlashAccess* access) {
    const sl_status_t status = sl_si91x_command_to_read_common_flash(address, static_cast<uint16_t>(length), buffer);
    if (status != SL_STATUS_OK) {
        read_failed(status, access);
        return VexoHalCryptoStatusFail;
    }
    return VexoHalCryptoStatusOk;
}

VexoHalCryptoStatus read_header(uint32_t address, VexoHalCryptoKeyHeader* header, VexoHalCryptoFlashAccess* access) {
    return read_flash(address, kHeaderSize, reinterpret_cast<uint8_t*>(header), access);
}

// What the walk found at a position.
enum class Link : uint8_t {
    Record,  // a record: the chain goes on behind it
    End,     // erased flash: the chain ends here
    Failed,  // a failed read or a damaged chain (logged)
};

Link examine(uint32_t position, VexoHalCryptoKeyHeader* header, VexoHalCryptoFlashAccess* access = nullptr) {
    if (read_header(position, header, access) != VexoHalCryptoStatusOk) return Link::Failed;
    if (header->magic_number == VEXO_HAL_CRYPTO_ERASED_WORD) return Link::End;
    if (header->magic_number != VEXO_HAL_CRYPTO_KEY_MAGIC) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Damaged key storage: magic 0x%08lx at 0x%08lx",
                              static_cast<unsigned long>(header->magic_number), static_cast<unsigned long>(position));
        return Link::Failed;
    }
    if (header->size > kDataSize) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Damaged key storage: size %u at 0x%08lx",
                              static_cast<unsigned>(header->size), static_cast<unsigned long>(position));
        return Link::Failed;
    }
    return Link::Record;
}

uint32_t next_position(uint32_t position, const VexoHalCryptoKeyHeader& header) {
    return position + kHeaderSize + header.size;
}

// How a walk along a partition's chain stopped.
enum class Walk : uint8_t {
    Found,   // at the first record of the type and id asked for
    End,     // at the chain's end
    Failed,  // at damage or a failed read
    Bound,   // at the partition's bound
};

// Walks the chain from the partition's first byte while a header fits before the bound;
// `*position` is where the walk stopped.
Walk walk_chain(const VexoHalCryptoPartitionBounds& bounds, VexoHalCryptoKeyType type, uint32_t id,
                uint32_t* position, VexoHalCryptoFlashAccess* access = nullptr) {
    *position = bounds.start;
    while (*position + kHeaderSize <= bounds.end) {
        VexoHalCryptoKeyHeader header;
        const Link link = examine(*position, &header, access);
        if (link == Link::Failed) return Walk::Failed;
        if (link == Link::End) return Walk::End;
        if (header.type == type && header.id == id) return Walk::Found;
        *position = next_position(*position, header);
    }
    return Walk::Bound;
}

bool is_hmac_type(VexoHalCryptoKeyType type) {
    return type >= VexoHalCryptoKeyTypeHmacSha1 && type <= VexoHalCryptoKeyTypeHmacSha512;
}

// Replaces the buffer's data by its wrapped form.
VexoHalCryptoStatus wrap_data(VexoHalCryptoKey* key) {
    const uint32_t size = key->header.size;
    const uint32_t padded = (size + kWrapBlock - 1) / kWrapBlock * kWrapBlock;
    if (padded > kDataSize) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Wrapped key of %lu bytes exceeds storage record",
                              static_cast<unsigned long>(padded));
        return VexoHalCryptoStatusFail;
    }
    auto* scratch = static_cast<uint8_t*>(malloc(kWrapScratchSize));
    VexoHalCryptoStatus status = VexoHalCryptoStatusOk;
    uint32_t wrapped_size = padded;
    if (is_hmac_type(key->header.type)) {
        const auto mode = static_cast<VexoHalCryptoHmacShaMode>(key->header.type - VexoHalCryptoKeyTypeHmacSha1);
        size_t hmac_size = kWrapScratchSize;
        if (!vexo_hal_crypto_hmac_wrap_key(size, key->data, mode, scratch, &hmac_size)) {
            status = VexoHalCryptoStatusFail;
        } else if (hmac_size > kDataSize) {
            vexo_log_print_format(VexoLogLevelError, TAG, "Wrapped key of %lu bytes exceeds storage record",
                                  static_cast<unsigned long>(hmac_size));
            status = VexoHalCryptoStatusFail;
        } else {
            wrapped_size = static_cast<uint32_t>(hmac_size);
        }
    } else if (!vexo_hal_crypto_wrap_key(size, key->data, scratch)) {
        status = VexoHalCryptoStatusFail;
    }
    if (status == VexoHalCryptoStatusOk) {
        memset(key->data, 0, kDataSize);
        memcpy(key->data, scratch, wrapped_size);
        key->header.size = static_cast<uint16_t>(wrapped_size);
    }
    vexo_wipe(scratch, kWrapScratchSize);
    free(scratch);
    return status;
}

VexoHalCryptoStatus write_flash(uint32_t address, const uint8_t* data, uint32_t length) {
    if (length == 0) return VexoHalCryptoStatusOk;
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(address, data, static_cast<uint16_t>(length), SL_SI91X_COMMON_FLASH_WRITE);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Failed to write to NWP flash: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return VexoHalCryptoStatusFail;
    }
    return VexoHalCryptoStatusOk;
}

// Reads the record at `address` back and compares it with the buffer.
VexoHalCryptoStatus verify(const VexoHalCryptoKey* key, uint32_t address) {
    VexoHalCryptoKey* stored = vexo_hal_crypto_storage_alloc(key->partition);
    VexoHalCryptoStatus status = vexo_hal_crypto_storage_read_address(stored, address);
    if (status == VexoHalCryptoStatusOk &&
        (memcmp(&stored->header, &key->header, kHeaderSize) != 0 || memcmp(stored->data, key->data, kDataSize) != 0)) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Failed to write key\r\n");
        status = VexoHalCryptoStatusFailWrite;
    }
    vexo_hal_crypto_storage_free(stored);
    return status;
}

void check_record_buffer(const VexoHalCryptoKey* key) {
    vexo_check(key != NULL);
    vexo_check(key->header.magic_number == VEXO_HAL_CRYPTO_KEY_MAGIC);
}

// Reads the header at `address`, then its data, into the buffer (the data's unused tail
// zeroed).
VexoHalCryptoStatus read_record(VexoHalCryptoKey* key, uint32_t address, VexoHalCryptoFlashAccess* access) {
    if (read_header(address, &key->header, access) != VexoHalCryptoStatusOk) return VexoHalCryptoStatusFail;
    const uint32_t size = key->header.size;
    if (size > kDataSize) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Key size %lu exceeds %lu bytes",
                              static_cast<unsigned long>(size), static_cast<unsigned long>(kDataSize));
        return VexoHalCryptoStatusFail;
    }
    // The tail stays zero: the CRC and the comparisons cover all 996 bytes, and nothing of
    // an earlier record remains in a reused buffer.
    memset(key->data + size, 0, kDataSize - size);
    if (size == 0) return VexoHalCryptoStatusOk;
    return read_flash(address + kHeaderSize, size, key->data, access);
}

// The record as it will lie in flash: the buffer's header and data, wrapped when the Wrap
// flag asks for it. Nothing of the buffer changes; Fail when the engine cannot wrap it.
VexoHalCryptoStatus stored_form(const VexoHalCryptoKey* key, VexoHalCryptoKey* stored) {
    stored->header = key->header;
    memcpy(stored->data, key->data, kDataSize);
    if ((key->header.flags & VexoHalCryptoKeyFlagWrap) == 0) return VexoHalCryptoStatusOk;
    return wrap_data(stored);
}

VexoHalCryptoStatus lookup(VexoHalCryptoKey* key, VexoHalCryptoKeyType type, uint32_t id,
                           VexoHalCryptoFlashAccess* access) {
    check_record_buffer(key);
    const VexoHalCryptoPartitionBounds bounds = vexo_hal_crypto_storage_bounds(key->partition);
    uint32_t position = 0;
    const Walk walk = walk_chain(bounds, type, id, &position, access);
    VexoHalCryptoStatus status = walk == Walk::Failed ? VexoHalCryptoStatusFail : VexoHalCryptoStatusNotFound;
    if (walk == Walk::Found) {
        status = read_record(key, position, access);
        if (status == VexoHalCryptoStatusOk && vexo_hal_crypto_storage_crc(key) != key->header.crc32) {
            vexo_log_print_format(VexoLogLevelError, TAG, "Error: Key CRC32 mismatch for read key\r\n");
            status = VexoHalCryptoStatusErrorCrc;
        }
    }
    key->address = position;
    return status;
}

}  // namespace

extern "C" {

VexoHalCryptoPartitionBounds vexo_hal_crypto_storage_bounds(VexoHalCryptoPartition partition) {
    if (partition >= VexoHalCryptoPartitionMax) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Unsupported partition for key storage: %d",
                              static_cast<int>(partition));
        vexo_check(false);
    }
    return kBounds[partition];
}

uint32_t vexo_hal_crypto_storage_crc(const VexoHalCryptoKey* key) {
    const uint32_t crc = crc32_calc_buffer(0, &key->header, VEXO_HAL_CRYPTO_KEY_CRC_HEADER_BYTES);
    return crc32_calc_buffer(crc, key->data, kDataSize);
}

VexoHalCryptoKey* vexo_hal_crypto_storage_alloc(VexoHalCryptoPartition partition) {
    auto* key = static_cast<VexoHalCryptoKey*>(malloc(sizeof(VexoHalCryptoKey)));
    key->header.magic_number = VEXO_HAL_CRYPTO_KEY_MAGIC;
    key->header.reserved = 0xFFFFu;
    key->header.reserved1 = 0xFFFFFFFFu;
    key->partition = partition;
    key->address = VEXO_HAL_CRYPTO_KEY_ADDRESS_NONE;
    key->length = kDataSize;
    return key;
}

void vexo_hal_crypto_storage_free(VexoHalCryptoKey* key) {
    vexo_check(key != NULL);
    vexo_wipe(key, sizeof(*key));
    free(key);
}

VexoHalCryptoStatus vexo_hal_crypto_storage_read_address(VexoHalCryptoKey* key, uint32_t address_start) {
    return read_record(key, address_start, nullptr);
}

VexoHalCryptoStatus vexo_hal_crypto_storage_check_key_slot_is_free(VexoHalCryptoKey* key, uint32_t address_start,
                                                                   uint32_t address_max) {
    const uint32_t length = kHeaderSize + key->header.size;
    if (address_start + length > address_max) {
        vexo_log_print_format(VexoLogLevelError, TAG, "Key exceeds storage limits");
        return VexoHalCryptoStatusStorageFull;
    }
    auto* place = static_cast<uint8_t*>(malloc(length));
    VexoHalCryptoStatus result = VexoHalCryptoStatusOk;
    const sl_status_t status = sl_si91x_command_to_read_common_flash(address_start, static_cast<uint16_t>(length), place);
    if (status != SL_STATUS_OK) {
        log_read_failure(status);
        result = VexoHalCryptoStatusFail;
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            if (place[i] != 0xFFu) {
                vexo_log_print_format(VexoLogLevelError, TAG, "Key storage not erased at 0x%08lx",
                                      static_cast<unsigned long>(address_start + i));
                result = VexoHalCryptoStatusFail;
                break;
            }
        }
    }
    vexo_wipe(place, length);
    free(place);
    return result;
}

VexoHalCryptoStatus vexo_hal_crypto_storage_find_empty_slot(VexoHalCryptoKey* key, uint32_t* address) {
    const VexoHalCryptoPartitionBounds bounds = vexo_hal_crypto_storage_bounds(key->partition);
    uint32_t position = 0;
    const Walk walk = walk_chain(bounds, key->header.type, key->header.id, &position);
    if (position + kHeaderSize >= bounds.end) return VexoHalCryptoStatusStorageFull;
    if (walk == Walk::Failed) return VexoHalCryptoStatusFail;
    if (walk == Walk::Found) return VexoHalCryptoStatusDuplicate;
    const VexoHalCryptoStatus status = vexo_hal_crypto_storage_check_key_slot_is_free(key, position, bounds.end);
    if (status == VexoHalCryptoStatusOk) *address = position;
    return status;
}

VexoHalCryptoStatus vexo_hal_crypto_storage_write(VexoHalCryptoKey* key) {
    check_record_buffer(key);
    vexo_check(key->header.size <= key->length && key->length <= kDataSize);
    // The place is chosen for the record as it will be stored: a wrapped key takes more
    // room than its plain bytes, and a record must end before its partition's last byte.
    VexoHalCryptoKey* stored = vexo_hal_crypto_storage_alloc(key->partition);
    VexoHalCryptoStatus status = stored_form(key, stored);
    uint32_t place = 0;
    if (status == VexoHalCryptoStatusOk) {
        status = vexo_hal_crypto_storage_find_empty_slot(stored, &place);
        if (status == VexoHalCryptoStatusDuplicate) {
            vexo_log_print_format(VexoLogLevelError, TAG, "Key with type %d and id 0x%08lx already exists",
                                  static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id));
        } else if (status == VexoHalCryptoStatusStorageFull) {
            vexo_log_print_format(VexoLogLevelError, TAG, "No free space for key storage");
        } else if (status != VexoHalCryptoStatusOk) {
            vexo_log_print_format(VexoLogLevelError, TAG, "Failed to find a clean place for key storage: %d",
                                  static_cast<int>(status));
        }
    }
    if (status == VexoHalCryptoStatusOk) {
        key->header = stored->header;
        memcpy(key->data, stored->data, kDataSize);
    }
    vexo_hal_crypto_storage_free(stored);
    if (status != VexoHalCryptoStatusOk) return status;
    // Only `size` bytes are stored: the rest of the data must be the zero fill.
    memset(key->data + key->header.size, 0, kDataSize - key->header.size);
    key->header.crc32 = vexo_hal_crypto_storage_crc(key);
    status = write_flash(place, reinterpret_cast<const uint8_t*>(&key->header), kHeaderSize);
    if (status == VexoHalCryptoStatusOk) status = write_flash(place + kHeaderSize, key->data, key->header.size);
    if (status != VexoHalCryptoStatusOk) return status;
    status = verify(key, place);
    key->address = place;
    return status;
}

VexoHalCryptoStatus vexo_hal_crypto_storage_read(VexoHalCryptoKey* key, VexoHalCryptoKeyType type, uint32_t id) {
    return lookup(key, type, id, nullptr);
}

VexoHalCryptoStatus vexo_hal_crypto_storage_read_noting_access(VexoHalCryptoKey* key, VexoHalCryptoKeyType type,
                                                               uint32_t id, VexoHalCryptoFlashAccess* access) {
    vexo_check(access != nullptr);
    *access = VexoHalCryptoFlashAccessAnswered;
    return lookup(key, type, id, access);
}

VexoHalCryptoStatus vexo_hal_crypto_storage_get_next_key(VexoHalCryptoKey* key) {
    check_record_buffer(key);
    const VexoHalCryptoPartitionBounds bounds = vexo_hal_crypto_storage_bounds(key->partition);
    uint32_t position = 0;
    if (key->address == VEXO_HAL_CRYPTO_KEY_ADDRESS_NONE) {
        position = bounds.start;
        if (key->partition == VexoHalCryptoPartitionMain) key->address = position;
    } else {
        position = next_position(key->address, key->header);
    }
    if (position + kHeaderSize >= bounds.end) return VexoHalCryptoStatusStorageFull;
    VexoHalCryptoKeyHeader header;
    const Link link = examine(position, &header);
    if (link == Link::Failed) return VexoHalCryptoStatusFail;
    if (link == Link::End) return VexoHalCryptoStatusNotFound;
    const VexoHalCryptoStatus status = vexo_hal_crypto_storage_read_address(key, position);
    if (status == VexoHalCryptoStatusOk) key->address = position;
    return status;
}

}  // extern "C"
