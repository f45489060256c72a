/*
 * Adapts the synchronous persistent-storage delegate calls to the installed key-value store,
 * checking arguments first, and builds fixed-size storage key names. Every storage call goes
 * through KeyValueStoreMgr, which stops the program if no store is installed.
 */
#include <stdio.h>
#include <string.h>

#include "matter/platform/kvs.h"

namespace chip {

using DeviceLayer::PersistedStorage::KeyValueStoreMgr;

CHIP_ERROR KvsPersistentStorageDelegate::SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // A null buffer is allowed only with size zero. On success, size becomes the number of bytes
    // read; on an error it keeps the value passed in.
    VerifyOrReturnError(buffer != nullptr || size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    size_t read = 0;
    const CHIP_ERROR err = KeyValueStoreMgr().Get(key, buffer, size, &read);
    if (err == CHIP_NO_ERROR) {
        // A read count above UINT16_MAX cannot be reported through size, so it is returned as an
        // error.
        VerifyOrReturnError(read <= UINT16_MAX, CHIP_ERROR_BUFFER_TOO_SMALL);
        size = static_cast<uint16_t>(read);
    }
    return err;
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncSetKeyValue(const char* key, const void* value, uint16_t size) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(value != nullptr || size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    return KeyValueStoreMgr().Put(key, value, size);
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncDeleteKeyValue(const char* key) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return KeyValueStoreMgr().Delete(key);
}

StorageKeyName StorageKeyName::Formatted(const char* format, ...) {
    StorageKeyName name;
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(name.mKeyName, sizeof(name.mKeyName), format, args);
    va_end(args);
    // vsnprintf returns the full length even when it truncates, so a name longer than kMaxLength,
    // or a formatting error, stops the program instead of yielding a shortened key.
    VerifyOrDie(length >= 0 && static_cast<size_t>(length) <= kMaxLength);
    return name;
}

StorageKeyName StorageKeyName::FromConst(const char* key) {
    StorageKeyName name;
    // The length is checked before strcpy, so an overlong key never reaches the buffer.
    VerifyOrDie(key != nullptr && strlen(key) <= kMaxLength);
    strcpy(name.mKeyName, key);
    return name;
}

// Compares the names' text, not their addresses.
bool StorageKeyName::operator==(const StorageKeyName& other) const { return strcmp(mKeyName, other.mKeyName) == 0; }

}  // namespace chip
