// Persistent storage of the stack: the platform's key-value store (string keys, byte
// values) and the storage delegate through which the stack's components reach it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManager {
public:
    // The first store constructed becomes KeyValueStoreMgr().
    KeyValueStoreManager();
    virtual ~KeyValueStoreManager();
    KeyValueStoreManager(const KeyValueStoreManager&) = delete;
    KeyValueStoreManager& operator=(const KeyValueStoreManager&) = delete;

    // Reads the value of `key` from `offset_bytes` on into `value`. A value longer than
    // `value_size` gives CHIP_ERROR_BUFFER_TOO_SMALL with `value_size` bytes delivered.
    // A missing key gives CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
    CHIP_ERROR Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                   size_t offset_bytes = 0) {
        return _Get(key, value, value_size, read_bytes_size, offset_bytes);
    }
    CHIP_ERROR Put(const char* key, const void* value, size_t value_size) { return _Put(key, value, value_size); }
    CHIP_ERROR Delete(const char* key) { return _Delete(key); }

protected:
    virtual CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                            size_t offset_bytes) = 0;
    virtual CHIP_ERROR _Put(const char* key, const void* value, size_t value_size) = 0;
    virtual CHIP_ERROR _Delete(const char* key) = 0;
};

// The installed store; a stop when there is none.
KeyValueStoreManager& KeyValueStoreMgr();
// Replaces the installed store (tests).
void SetKeyValueStoreMgr(KeyValueStoreManager* manager);

}  // namespace PersistedStorage
}  // namespace DeviceLayer

// What the stack's components store through: sizes are 16-bit.
class PersistentStorageDelegate {
public:
    static constexpr size_t kKeyLengthMax = 32;

    virtual ~PersistentStorageDelegate() = default;
    // In: the buffer's size; out: the value's size. A value longer than the buffer gives
    // CHIP_ERROR_BUFFER_TOO_SMALL; a missing key CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;
    virtual bool SyncDoesKeyExist(const char* key) {
        uint16_t size = 0;
        const CHIP_ERROR err = SyncGetKeyValue(key, nullptr, size);
        return err == CHIP_NO_ERROR || err == CHIP_ERROR_BUFFER_TOO_SMALL;
    }
};

// The storage delegate over the platform's key-value store.
class KvsPersistentStorageDelegate : public PersistentStorageDelegate {
public:
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override;
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override;
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override;
};

// A storage key name of at most 32 characters, built with a format.
class StorageKeyName {
public:
    static constexpr size_t kMaxLength = PersistentStorageDelegate::kKeyLengthMax;

    StorageKeyName() = default;
    const char* KeyName() const { return mKeyName; }
    bool IsInitialized() const { return mKeyName[0] != '\0'; }
    bool IsUninitialized() const { return !IsInitialized(); }
    // A longer name stops the system: every format of the stack fits.
    static StorageKeyName Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static StorageKeyName FromConst(const char* name);
    bool operator==(const StorageKeyName& other) const;

private:
    char mKeyName[kMaxLength + 1] = {};
};

}  // namespace chip
