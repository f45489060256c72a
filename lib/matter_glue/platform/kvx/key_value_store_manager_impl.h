// The Matter key-value store: string keys mapped onto 255 numbered slot objects
// (0x87501 to 0x875FF) of the flash object store through a table of 16-bit key hashes
// (one 510-byte object at 0x87500). A slot record holds the key's characters without
// terminator, then the value. All calls run on the Matter thread under the stack lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/platform/kvs.h"
#include "matter/system/layer.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
public:
    static constexpr size_t kMaxEntries = 255;
    static constexpr size_t kKeyMapSize = kMaxEntries * sizeof(uint16_t);
    static constexpr uint32_t kKeyMapSaveDelayMs = 2000;
    static_assert(kKeyMapSize == 510);

    static KeyValueStoreManagerImpl sInstance;

    // The configuration store, the migrations, the table from flash, then the cleanup
    // thread "KvsKeyMapCleanupTask". A table that cannot be read is returned as an error.
    CHIP_ERROR Init();
    // Clears the table and every slot (0x87500 to 0x875FF); errors are ignored.
    void ErasePartition();
    // Writes the table now.
    void ForceKeyMapSave();
    // (Re)starts the 2000 ms timer of the table save (after a delete; a put that takes a
    // new slot writes the table before it returns).
    void ScheduleKeyMapSave();
    static void OnScheduledKeyMapSave(System::Layer* layer, void* context);
    // The cleanup thread's body: drops entries whose slot object is missing.
    static int32_t KvsKeyMapCleanup(void* context);
    // Converts a table of the earlier layout (migration step 1).
    void KvsMapMigration();

    static bool IsValidKvsNvm3Key(uint32_t nvm3Key);
    static uint16_t hashKvsKeyString(const char* key);
    // The slot of `key` (hash `hash`): 0 and `nvm3Key` when found; without
    // `isSlotNeeded` 0xA0 when absent; with it the first free slot, or 0x9F when full.
    CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key, bool isSlotNeeded = false);

    // The in-memory table (entry i belongs to slot 0x87501 + i; 0 is free).
    const uint16_t* KeyMap() const { return mKvsKeyMap; }

protected:
    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                    size_t offset_bytes) override;
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size) override;
    CHIP_ERROR _Delete(const char* key) override;

private:
    // Writes the table now; the store's error.
    CHIP_ERROR WriteKeyMap();

    uint16_t mKvsKeyMap[kMaxEntries] = {};
};

inline KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() { return KeyValueStoreManagerImpl::sInstance; }

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
