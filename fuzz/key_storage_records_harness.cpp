/*
 * Loads the input into the common flash as the key-storage region, padded with erased bytes, then
 * walks the main and then the user partition against that same image. Each walk lists the
 * partition's records, checking each one's shape, bounds and rising address. It then looks each
 * listed record up again by type and id and appends one fixed record, which must be readable once
 * stored. The region is rewritten in full on every call. The Wi-Fi stack is initialised only on
 * the first call. Any check that fails stops the system.
 */
#include "key_storage_records_harness.h"

#include <cstring>
#include <vector>

#include "core/check.h"
#include "flash/flash.h"
#include "sl_wifi.h"
#include "vexo_hal/vexo_hal_crypto_storage_i.h"

namespace fuzz {
namespace {

// 20 KB of the common area, the span every input is written over; longer inputs are cut to it.
constexpr uint32_t kRegionSize = 0x5000;

// The type and id of a record the walk met, kept so it can be looked up again once the walk is
// over.
struct Listed {
    VexoHalCryptoKeyType type;
    uint32_t id;
};

// The only statuses allowed to end the walk; get_next_key returning anything other than Ok or one
// of these stops the system.
bool is_end(VexoHalCryptoStatus status) {
    return status == VexoHalCryptoStatusNotFound || status == VexoHalCryptoStatusStorageFull ||
           status == VexoHalCryptoStatusFail;
}

// What a buffer holding a record must look like.
void check_record(const VexoHalCryptoKey* key, const VexoHalCryptoPartitionBounds& bounds) {
    vexo_check(key->header.magic_number == VEXO_HAL_CRYPTO_KEY_MAGIC);
    vexo_check(key->header.size <= VEXO_HAL_CRYPTO_KEY_DATA_SIZE);
    // The record's header must lie inside the partition's bounds, from its start up to its end.
    vexo_check(key->address >= bounds.start && key->address + VEXO_HAL_CRYPTO_KEY_HEADER_SIZE <= bounds.end);
    // The data beyond the record's size is zero (compared at once: the fuzz build traces
    // each comparison of a loop a byte).
    static const uint8_t zeros[VEXO_HAL_CRYPTO_KEY_DATA_SIZE] = {};
    // used is at most the data size by the check above, so the length below never wraps; a 16-byte
    // record compares the remaining VEXO_HAL_CRYPTO_KEY_DATA_SIZE - 16 bytes.
    const uint32_t used = key->header.size;
    vexo_check(memcmp(key->data + used, zeros, VEXO_HAL_CRYPTO_KEY_DATA_SIZE - used) == 0);
}

void walk(VexoHalCryptoPartition partition) {
    const VexoHalCryptoPartitionBounds bounds = vexo_hal_crypto_storage_bounds(partition);
    std::vector<Listed> listed;
    // get_next_key is given only this buffer, allocated for this partition, so each step of the
    // walk continues from it.
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    // last is compared only once a record is listed, so its starting 0 never rejects the first
    // record.
    uint32_t last = 0;
    for (;;) {
        const VexoHalCryptoStatus status = vexo_hal_crypto_storage_get_next_key(key);
        if (status != VexoHalCryptoStatusOk) {
            vexo_check(is_end(status));
            break;
        }
        check_record(key, bounds);
        vexo_check(listed.empty() || key->address > last);  // the walk always moves on
        last = key->address;
        listed.push_back({key->header.type, key->header.id});
    }
    // Every listed record is found (the first of its type and id); its CRC decides
    // between Ok and ErrorCrc.
    for (const Listed& entry : listed) {
        const VexoHalCryptoStatus status = vexo_hal_crypto_storage_read(key, entry.type, entry.id);
        vexo_check(status == VexoHalCryptoStatusOk || status == VexoHalCryptoStatusErrorCrc);
        check_record(key, bounds);
        vexo_check(key->header.type == entry.type && key->header.id == entry.id);
        // The status and the recomputed CRC must agree: Ok exactly when the stored crc32 matches,
        // ErrorCrc exactly when it does not.
        vexo_check((status == VexoHalCryptoStatusOk) == (vexo_hal_crypto_storage_crc(key) == key->header.crc32));
    }
    vexo_hal_crypto_storage_free(key);

    // One more record: stored whole, or refused.
    VexoHalCryptoKey* added = vexo_hal_crypto_storage_alloc(partition);
    // A fixed 16-byte AES-128 record under id 0xF022, its data the bytes 0xA0 to 0xAF.
    added->header.type = VexoHalCryptoKeyTypeAes128;
    added->header.id = 0xF022;
    added->header.size = 16;
    for (uint8_t i = 0; i < 16; ++i) added->data[i] = static_cast<uint8_t>(0xA0 + i);
    const VexoHalCryptoStatus status = vexo_hal_crypto_storage_write(added);
    // Any status other than these four stops the system; Duplicate is accepted because the image
    // may already hold this type and id.
    vexo_check(status == VexoHalCryptoStatusOk || status == VexoHalCryptoStatusFail ||
               status == VexoHalCryptoStatusStorageFull || status == VexoHalCryptoStatusDuplicate);
    if (status == VexoHalCryptoStatusOk) {
        VexoHalCryptoKey* found = vexo_hal_crypto_storage_alloc(partition);
        vexo_check(vexo_hal_crypto_storage_read(found, VexoHalCryptoKeyTypeAes128, 0xF022) == VexoHalCryptoStatusOk);
        // The read must return the very record written: the address write filled in and the same
        // 16 data bytes.
        vexo_check(found->address == added->address && memcmp(found->data, added->data, 16) == 0);
        vexo_hal_crypto_storage_free(found);
    }
    vexo_hal_crypto_storage_free(added);
}

}  // namespace

void key_storage_records_feed(const uint8_t* data, size_t size) {
    // sl_wifi_init runs once for the whole run, before the first walk.
    static bool booted = false;
    if (!booted) {
        const sl_wifi_device_configuration_t configuration{};
        vexo_check(sl_wifi_init(&configuration, nullptr, nullptr) == 0);
        booted = true;
    }
    // The input's bytes from the region's start, erased flash after them.
    static const std::vector<uint8_t>* erased = new std::vector<uint8_t>(kRegionSize, 0xFF);
    // A 100-byte input fills bytes 0 to 99 from the input and 100 to 0x4FFF with 0xFF. A
    // 30000-byte input is cut to 0x5000 bytes, so the second write has zero length.
    const size_t used = size < kRegionSize ? size : kRegionSize;
    // An empty input skips this write, so the whole region comes out erased.
    if (used > 0) sim::flash::factory_write(sim::flash::Area::Common, 0, data, used);
    sim::flash::factory_write(sim::flash::Area::Common, static_cast<uint32_t>(used), erased->data(),
                              kRegionSize - used);
    walk(VexoHalCryptoPartitionMain);
    walk(VexoHalCryptoPartitionUser);
}

}  // namespace fuzz
