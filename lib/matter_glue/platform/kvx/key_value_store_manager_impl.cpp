// The key-value store: string keys on 255 slot objects behind a table of key hashes.
#include "kvx/key_value_store_manager_impl.h"

#include <string.h>

#include "core/thread.h"
#include "kvx/migration_manager.h"
#include "kvx/silabs_config.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

using Internal::SilabsConfig;

// The single instance. Its in-memory table starts all free and is loaded by Init.
KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

namespace {

// Stack bytes for the cleanup thread, which only scans the table and writes it at most once.
constexpr uint32_t kCleanupStackSize = 2048;

// Turns a table index into a slot object key: index 0 is kConfigKey_KvsFirstKeySlot and index 254
// the last slot.
constexpr uint32_t slot_key(size_t index) { return SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(index); }

// Frees the cleanup thread once it reaches the stopped state; nothing else joins or frees it.
void cleanup_thread_state(VexoThread* thread, VexoThreadState state, void* context) {
    (void)context;
    if (state == VexoThreadStateStopped) vexo_thread_free(thread);
}

}  // namespace

// An inclusive range of slot object keys; the table object's key lies outside it.
bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t nvm3Key) {
    return nvm3Key >= SilabsConfig::kConfigKey_KvsFirstKeySlot && nvm3Key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

// The hash is the first nonzero little-endian 16-bit window of the key's SHA-256 digest, built as
// digest[i] | digest[i+1] << 8 from i = 0. Zero marks a free table entry, so zero windows are
// skipped. A result of 0 comes only from a failed hash or an all-zero digest. An empty key passes
// a dummy one-byte pointer with length 0, so the hash never gets a null data pointer.
uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
    uint8_t digest[Crypto::kSHA256_Hash_Length];
    const uint8_t none = 0;
    const size_t length = strlen(key);
    const uint8_t* data = length > 0 ? reinterpret_cast<const uint8_t*>(key) : &none;
    if (Crypto::Hash_SHA256(data, length, digest) != CHIP_NO_ERROR) return 0;
    for (size_t i = 0; i + 1 < sizeof(digest); ++i) {
        const uint16_t window = static_cast<uint16_t>(digest[i] | (digest[i + 1] << 8));
        if (window != 0) return window;
    }
    return 0;
}

CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                                     bool isSlotNeeded) {
    const size_t key_length = strlen(key);
    char* stored_key = nullptr;
    size_t first_free = kMaxEntries;
    CHIP_ERROR result = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;

    // Checks all 255 entries. An entry with the same hash is confirmed by comparing the first
    // key_length bytes of its record with the key, so colliding keys keep separate slots. When a
    // slot is needed, the scan also notes the first free entry.
    for (size_t i = 0; i < kMaxEntries; ++i) {
        if (mKvsKeyMap[i] == hash) {
            // The comparison buffer is allocated on the first matching hash and reused for later
            // ones.
            if (stored_key == nullptr) stored_key = static_cast<char*>(Platform::MemoryCalloc(1, key_length + 1));
            memset(stored_key, 0, key_length + 1);
            size_t read = 0;
            // Only key_length bytes are read, so a record that carries a value reports
            // CHIP_ERROR_BUFFER_TOO_SMALL, which still counts as a good read below. read ==
            // key_length rejects records shorter than the key, such as key "ab" against record
            // "a".
            const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(
                slot_key(i), reinterpret_cast<uint8_t*>(stored_key), key_length, read, 0);
            // A hash with no slot object is a shadow entry. It is logged and skipped, and since it
            // is nonzero it is never offered as free until the cleanup at start clears it.
            if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
                ChipLogError(DeviceLayer, "Key Hash with no associated NVM3 entry - potential Shadow key detected");
                continue;
            }
            if ((err == CHIP_NO_ERROR || err == CHIP_ERROR_BUFFER_TOO_SMALL) && read == key_length &&
                memcmp(stored_key, key, key_length) == 0) {
                nvm3Key = slot_key(i);
                result = CHIP_NO_ERROR;
                break;
            }
        }
        // Only zero entries are free and the first one wins, so new keys fill slots from the
        // lowest index.
        if (isSlotNeeded && first_free == kMaxEntries && mKvsKeyMap[i] == 0) first_free = i;
    }
    if (stored_key != nullptr) Platform::MemoryFree(stored_key);
    // A found key returns its own slot even when a free one was also seen. Without isSlotNeeded,
    // an absent key returns VALUE_NOT_FOUND.
    if (result == CHIP_NO_ERROR || !isSlotNeeded) return result;
    // Reached only when all 255 entries are nonzero.
    VerifyOrReturnError(first_free < kMaxEntries, CHIP_ERROR_PERSISTED_STORAGE_FAILED);
    nvm3Key = slot_key(first_free);
    return CHIP_NO_ERROR;
}

// Reads skip the stored key prefix by starting at record offset strlen(key) + offset_bytes. For
// key "a" with value 10..14 and offset 2, reading starts at record byte 3 and yields 12, 13, 14.
CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                                          size_t offset_bytes) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t slot = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), slot, false));
    size_t read = 0;
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(slot, static_cast<uint8_t*>(value), value_size, read,
                                                      strlen(key) + offset_bytes);
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) err = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    // Written even when the read fails: a 4-byte buffer for a 5-byte value gives 4 with
    // BUFFER_TOO_SMALL.
    if (read_bytes_size != nullptr) *read_bytes_size = read;
    return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // A null value is accepted only with size 0, which stores an empty value.
    VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const uint16_t hash = hashKvsKeyString(key);
    uint32_t slot = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, slot, true));
    // Table index of the slot, whether the key was found or a free slot was chosen.
    const size_t index = slot - SilabsConfig::kConfigKey_KvsFirstKeySlot;
    // A key already stored keeps its entry: only its record is rewritten.
    const bool new_slot = mKvsKeyMap[index] == 0;

    const size_t key_length = strlen(key);
    const size_t record_size = key_length + value_size;
    // At least one byte is allocated, so an empty key with an empty value still gets a buffer.
    uint8_t* record = static_cast<uint8_t*>(Platform::MemoryAlloc(record_size > 0 ? record_size : 1));
    memcpy(record, key, key_length);
    if (value_size > 0) memcpy(record + key_length, value, value_size);
    // Key prefix and value go out in one object write, so they change together.
    const CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(slot, record, record_size);
    Platform::MemoryFree(record);
    // A failed write, or a rewrite of a stored key, ends here with the table untouched.
    if (err != CHIP_NO_ERROR || !new_slot) return err;

    // A new slot is found at the next start only through the stored table, so the table
    // is written before the caller hears the value is stored. A slot record that the table
    // does not name counts as free, after a power cut here too.
    mKvsKeyMap[index] = hash;
    const CHIP_ERROR saved = WriteKeyMap();
    // Both the in-memory entry and the slot record are undone, so the failed put leaves no trace.
    // A later lookup of the key is not found.
    if (saved != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Kvs key map not saved: %s", saved.Format());
        mKvsKeyMap[index] = 0;
        (void)SilabsConfig::ClearConfigValue(slot);
        return saved;
    }
    // The table just written holds the changes a save was scheduled for.
    SystemLayer().CancelTimer(OnScheduledKeyMapSave, this);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t slot = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), slot, false));
    // The record is cleared first: if that fails, the entry stays and the key still reads back.
    ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(slot));
    mKvsKeyMap[slot - SilabsConfig::kConfigKey_KvsFirstKeySlot] = 0;
    // The table's save may wait: should the power fail first, the stored table still names
    // the slot, whose record is gone, and the cleanup at the next start drops that entry.
    ScheduleKeyMapSave();
    return CHIP_NO_ERROR;
}

// The range starts at the table's key and runs to the last slot, so the table and all 255 slots
// are cleared. The in-memory table is then zeroed to match.
void KeyValueStoreManagerImpl::ErasePartition() {
    for (uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap; key <= SilabsConfig::kConfigKey_KvsLastKeySlot; ++key) {
        (void)SilabsConfig::ClearConfigValue(key);
    }
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
}

// Serializes the 255 entries little-endian, two bytes each, into one 510-byte object; Init decodes
// the same layout.
CHIP_ERROR KeyValueStoreManagerImpl::WriteKeyMap() {
    uint8_t table[kKeyMapSize];
    for (size_t i = 0; i < kMaxEntries; ++i) {
        table[2 * i] = static_cast<uint8_t>(mKvsKeyMap[i]);
        table[2 * i + 1] = static_cast<uint8_t>(mKvsKeyMap[i] >> 8);
    }
    return SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, table, sizeof(table));
}

// Logs the error instead of returning it, so timer and thread callbacks can use it.
void KeyValueStoreManagerImpl::ForceKeyMapSave() {
    const CHIP_ERROR err = WriteKeyMap();
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Kvs key map not saved: %s", err.Format());
}

// Each call restarts the 2000 ms countdown. Deletes closer together than that share one save,
// about 2000 ms after the last of them.
void KeyValueStoreManagerImpl::ScheduleKeyMapSave() {
    const CHIP_ERROR err =
        SystemLayer().StartTimer(System::Clock::Milliseconds32(kKeyMapSaveDelayMs), OnScheduledKeyMapSave, this);
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Kvs key map save not scheduled: %s", err.Format());
}

void KeyValueStoreManagerImpl::OnScheduledKeyMapSave(System::Layer* layer, void* context) {
    (void)layer;
    // context is the instance this passed to StartTimer.
    static_cast<KeyValueStoreManagerImpl*>(context)->ForceKeyMapSave();
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    // The configuration store is opened and the migrations applied before the table is read, since
    // KvsMapMigration rewrites the table object.
    ReturnErrorOnFailure(SilabsConfig::Init());
    Silabs::MigrationManager::GetMigrationInstance().applyMigrations();

    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    uint8_t table[kKeyMapSize];
    size_t read = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, table, sizeof(table), read, 0);
    // A missing table means a fresh store with every entry free. Any other read error fails Init,
    // including a stored table larger than 510 bytes.
    if (err != CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        ReturnErrorOnFailure(err);
        // Only whole byte pairs actually read are decoded, and a short table leaves the remaining
        // entries free. For example, 7 bytes fill entries 0 to 2.
        for (size_t i = 0; 2 * i + 1 < read; ++i) {
            mKvsKeyMap[i] = static_cast<uint16_t>(table[2 * i] | (table[2 * i + 1] << 8));
        }
    }

    // The scan for shadow entries runs on its own lowest-priority thread, so Init does not wait
    // for 255 existence checks.
    VexoThread* cleanup = vexo_thread_alloc_ex("KvsKeyMapCleanupTask", kCleanupStackSize, KvsKeyMapCleanup, this);
    vexo_thread_set_priority(cleanup, VexoThreadPriorityLowest);
    vexo_thread_set_state_callback(cleanup, cleanup_thread_state);
    vexo_thread_start(cleanup);
    return CHIP_NO_ERROR;
}

// Clears each entry whose slot object no longer exists, such as a delete whose delayed save was
// lost to a power cut. The table is written only if an entry changed, and then under the stack
// lock.
int32_t KeyValueStoreManagerImpl::KvsKeyMapCleanup(void* context) {
    auto* self = static_cast<KeyValueStoreManagerImpl*>(context);
    bool changed = false;
    for (size_t i = 0; i < kMaxEntries; ++i) {
        if (self->mKvsKeyMap[i] != 0 && !SilabsConfig::ConfigValueExists(slot_key(i))) {
            self->mKvsKeyMap[i] = 0;
            changed = true;
        }
    }
    if (changed) {
        PlatformMgr().LockChipStack();
        self->ForceKeyMapSave();
        PlatformMgr().UnlockChipStack();
    }
    return 0;
}

void KeyValueStoreManagerImpl::KvsMapMigration() {
    // The earlier table: 120 entries of 33 bytes, each the NUL-terminated key (at most 32
    // characters) of slot 0x87501 + i; the slots held the value alone.
    constexpr size_t kOldEntries = 120;
    constexpr size_t kOldEntrySize = 33;
    constexpr size_t kOldTableSize = kOldEntries * kOldEntrySize;

    size_t stored_size = 0;
    // No table object means there is nothing to convert.
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap, stored_size)) return;
    // A table of the current layout is left alone (a power cut after it was written).
    if (stored_size == kKeyMapSize) return;

    // Zero-filled, so bytes beyond what is read look like empty entries.
    uint8_t* old_table = static_cast<uint8_t*>(Platform::MemoryCalloc(1, kOldTableSize));
    size_t read = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, old_table, kOldTableSize, read, 0);
    // An unreadable old table cannot be matched to its slots, so the whole partition is erased and
    // every key is lost.
    if (err != CHIP_NO_ERROR) {
        Platform::MemoryFree(old_table);
        ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx", err.AsUnsignedLong());
        ErasePartition();
        return;
    }

    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    // Only entries lying wholly within the bytes read are converted. Old entry i keeps slot index
    // i in the new table.
    for (size_t i = 0; i < kOldEntries && (i + 1) * kOldEntrySize <= read; ++i) {
        const char* entry = reinterpret_cast<const char*>(old_table + i * kOldEntrySize);
        size_t key_length = 0;
        while (key_length < kOldEntrySize && entry[key_length] != '\0') key_length++;
        // Empty, or damaged (no terminator within the entry).
        if (key_length == 0 || key_length == kOldEntrySize) continue;
        size_t value_size = 0;
        if (!SilabsConfig::ConfigValueExists(slot_key(i), value_size)) continue;

        // key_length bytes are reserved ahead of the value, so the key can be placed in front
        // without moving the value.
        uint8_t* record = static_cast<uint8_t*>(Platform::MemoryAlloc(key_length + value_size + 1));
        size_t value_read = 0;
        CHIP_ERROR step = SilabsConfig::ReadConfigValueBin(slot_key(i), record + key_length, value_size, value_read, 0);
        if (step == CHIP_NO_ERROR) {
            // A record that starts with its key was converted before a power cut.
            const bool converted = value_read >= key_length && memcmp(record + key_length, entry, key_length) == 0;
            if (!converted) {
                memcpy(record, entry, key_length);
                step = SilabsConfig::WriteConfigValueBin(slot_key(i), record, key_length + value_read);
            }
        }
        Platform::MemoryFree(record);
        // A slot that fails keeps entry 0, so it counts as free and its record may be overwritten
        // by a later new key.
        if (step != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Kvs migration of slot %u failed: %s", static_cast<unsigned>(i), step.Format());
            continue;
        }
        char key[kOldEntrySize];
        memcpy(key, entry, key_length);
        key[key_length] = '\0';
        // The entry gets the key's hash, so lookups find the slot and then check the record's new
        // key prefix.
        mKvsKeyMap[i] = hashKvsKeyString(key);
    }
    Platform::MemoryFree(old_table);
    // Replaces the old table object with the new 510-byte layout; a failure is only logged.
    ForceKeyMapSave();
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
