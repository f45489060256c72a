// A storage delegate in memory for the tests and fuzz harnesses of the stack's stored
// records, which can be told to fail its writes.
#pragma once

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "matter/platform/kvs.h"

namespace matter_testing {

struct MemoryStorageDelegate final : chip::PersistentStorageDelegate {
    std::map<std::string, std::vector<uint8_t>> values;
    // Every write fails with CHIP_ERROR_PERSISTED_STORAGE_FAILED and stores nothing.
    bool fail_writes = false;

    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        const bool fits = it->second.size() <= size;
        const size_t copied = fits ? it->second.size() : size;
        if (copied != 0 && buffer != nullptr) memcpy(buffer, it->second.data(), copied);
        size = static_cast<uint16_t>(it->second.size());
        return fits ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        if (fail_writes) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        values[key] = std::vector<uint8_t>(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        return values.erase(key) == 1 ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
};

}  // namespace matter_testing
