// The configuration store: typed values, strings, binary blobs and counters as objects of
// the flash object store.
#include "kvx/silabs_config.h"

#include <string.h>

#include "core/record.h"
#include "matter/core/logging.h"
#include "nvm/nvm.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Filled by Init from record "nvm"; the string, blob, counter and clear functions use it directly.
Nvm* SilabsConfig::sNvm = nullptr;

namespace {

using Key = SilabsConfig::Key;

// The object store must not be handed null data, also for an empty object.
const uint8_t kNoData = 0;

// Checks the key, then that the object exists and is exactly sizeof(T) bytes. A wrong size gives
// INVALID_ARGUMENT without a read; for example, a 2-byte object read as uint32_t fails here.
template <class T>
CHIP_ERROR read_number(Key key, T& value) {
    VerifyOrReturnError(SilabsConfig::ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    size_t size = 0;
    VerifyOrReturnError(nvm_exists(SilabsConfig::Store(), key, &size), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(size == sizeof(T), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t bytes[sizeof(T)];
    VerifyOrReturnError(nvm_read(SilabsConfig::Store(), key, bytes, sizeof(bytes)), CHIP_ERROR_INTERNAL);
    uint64_t number = 0;
    // Little-endian: the last byte goes in first and is shifted up, so {0x05, 0x00, 0x00, 0x00}
    // gives 5.
    for (size_t i = sizeof(T); i > 0; --i) number = (number << 8) | bytes[i - 1];
    value = static_cast<T>(number);
    return CHIP_NO_ERROR;
}

// Stores the low byte first, the layout read_number expects, so 0x0102 as uint16_t becomes {0x02,
// 0x01}. An invalid key here gives INVALID_ARGUMENT, not CONFIG_NOT_FOUND.
template <class T>
CHIP_ERROR write_number(Key key, T value) {
    VerifyOrReturnError(SilabsConfig::ValidConfigKey(key), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t bytes[sizeof(T)];
    uint64_t number = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(number);
        number >>= 8;
    }
    VerifyOrReturnError(nvm_write(SilabsConfig::Store(), key, bytes, sizeof(bytes)), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

// Counter index n maps to the key n above kMinConfigKey_MatterCounter.
constexpr Key counter_key(uint8_t index) { return SilabsConfig::kMinConfigKey_MatterCounter + index; }

}  // namespace

CHIP_ERROR SilabsConfig::Init() {
    sNvm = static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
    return CHIP_NO_ERROR;
}

bool SilabsConfig::ValidConfigKey(Key key) {
    return (key >= kMinConfigKey_MatterFactory && key <= kMaxConfigKey_MatterKvs) || key < 0x10000u;
}

// A bool is one byte: written as 1 or 0, and any nonzero byte reads as true.
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) {
    uint8_t byte = 0;
    ReturnErrorOnFailure(read_number(key, byte));
    val = byte != 0;
    return CHIP_NO_ERROR;
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) { return read_number(key, val); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) { return read_number(key, val); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) { return read_number(key, val); }

CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) { return write_number(key, static_cast<uint8_t>(val ? 1 : 0)); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) { return write_number(key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) { return write_number(key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) { return write_number(key, val); }

// A null buf only asks for the length.
CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    size_t size = 0;
    VerifyOrReturnError(nvm_exists(sNvm, key, &size), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(size > 0, CHIP_ERROR_INVALID_STRING_LENGTH);
    if (buf == nullptr) {
        // The empty string is stored as one zero byte: a one-byte object must be read.
        if (size == 1) {
            uint8_t byte = 0;
            VerifyOrReturnError(nvm_read(sNvm, key, &byte, 1), CHIP_ERROR_INTERNAL);
            outLen = byte == 0 ? 0 : 1;
        } else {
            outLen = size;
        }
        return CHIP_NO_ERROR;
    }
    // One byte is kept for the terminator, so a 5-byte object needs a bufSize of at least 6.
    VerifyOrReturnError(size < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    VerifyOrReturnError(nvm_read(sNvm, key, buf, size), CHIP_ERROR_INTERNAL);
    // A one-byte object holding zero is the stored empty string and reads back as length 0.
    const size_t length = (size == 1 && buf[0] == '\0') ? 0 : size;
    buf[length] = '\0';
    outLen = length;
    return CHIP_NO_ERROR;
}

// A null str writes nothing and succeeds. A strLen of 0 means the length is taken with strlen, and
// an empty string is stored as one zero byte, the form ReadConfigValueStr turns back into length
// 0.
CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    if (str == nullptr) return CHIP_NO_ERROR;
    if (strLen == 0) strLen = strlen(str);
    const bool stored = strLen == 0 ? nvm_write(sNvm, key, &kNoData, 1) : nvm_write(sNvm, key, str, strLen);
    VerifyOrReturnError(stored, CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

// Reads up to bufSize bytes from offset; a null buf only checks that the key exists and leaves
// outLen 0. Example: a 10-byte object, offset 4 and bufSize 4 give 4 bytes and BUFFER_TOO_SMALL,
// since 6 remained.
CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen, size_t offset) {
    outLen = 0;
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    size_t size = 0;
    VerifyOrReturnError(nvm_exists(sNvm, key, &size), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    if (buf == nullptr) return CHIP_NO_ERROR;
    // An offset past the end reads nothing.
    VerifyOrReturnError(offset <= size, CHIP_ERROR_INVALID_ARGUMENT);
    // An offset equal to size leaves nothing to read and returns success with outLen 0.
    const size_t remaining = size - offset;
    const size_t length = remaining > bufSize ? bufSize : remaining;
    if (length > 0) VerifyOrReturnError(nvm_read_partial(sNvm, key, buf, offset, length), CHIP_ERROR_INTERNAL);
    outLen = length;
    return remaining > bufSize ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

// A null data pointer is accepted only with length 0.
CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(data != nullptr || dataLen == 0, CHIP_ERROR_INVALID_ARGUMENT);
    // An empty write stores an empty object.
    VerifyOrReturnError(nvm_write(sNvm, key, data != nullptr ? data : &kNoData, dataLen), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

// The key must exist before the counter is read.
CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& value) {
    const Key key = counter_key(counterIdx);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(nvm_exists(sNvm, key, nullptr), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(nvm_read_counter(sNvm, key, &value), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

// Unlike the read, no existence check comes first.
CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t value) {
    const Key key = counter_key(counterIdx);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(nvm_write_counter(sNvm, key, value), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

// An absent key counts as cleared, so clearing twice succeeds.
CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    if (!nvm_exists(sNvm, key, nullptr)) return CHIP_NO_ERROR;
    VerifyOrReturnError(nvm_delete(sNvm, key), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

bool SilabsConfig::ConfigValueExists(Key key) { return ValidConfigKey(key) && nvm_exists(sNvm, key, nullptr); }

// dataLen is reset first, so an invalid key leaves it 0.
bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
    dataLen = 0;
    return ValidConfigKey(key) && nvm_exists(sNvm, key, &dataLen);
}

// Clears every key of the configuration range in order. Absent keys pass, and the first failing
// delete stops the loop with its error, leaving the later keys in place.
CHIP_ERROR SilabsConfig::FactoryResetConfig() {
    for (Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; ++key) {
        ReturnErrorOnFailure(ClearConfigValue(key));
    }
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
