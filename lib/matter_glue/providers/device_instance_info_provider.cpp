// The device's identity, from key storage records of type 15; its hardware version, as
// the main processor gave it.
#include <string.h>

#include "providers/kvx_providers.h"
#include "providers/kvx_providers_i.h"

namespace chip {
namespace DeviceLayer {
namespace KVX {

namespace {

constexpr VexoHalCryptoKeyType kIdentity = VexoHalCryptoKeyTypeMatterDeviceInfo;
// Record ids within the device-information key type.
enum : uint32_t {
    kVendorId = 0,
    kProductId = 1,
    kVendorName = 2,
    kProductName = 3,
    kPartNumber = 4,
    kProductUrl = 5,
    kProductLabel = 6,
    kSerialNumber = 7,
    kManufacturingDate = 8,
};

// The stored manufacturing date.
struct __attribute__((packed)) ManufacturingDate {
    // Lowest byte first: bytes E8 07 give 0x07E8, which is 2024.
    uint8_t year[2];  // little-endian
    uint8_t month;
    uint8_t day;
};
// Packing keeps the fields at bytes 0 to 3, the stored layout.
static_assert(sizeof(ManufacturingDate) == 4, "the stored date is four bytes");

// Reads at most two bytes. A wider record fails with buffer-too-small and leaves value unchanged.
CHIP_ERROR load_u16(uint32_t id, uint16_t& value) {
    uint32_t wide = 0;
    ReturnErrorOnFailure(LoadUnsigned(kIdentity, id, sizeof(uint16_t), wide));
    value = static_cast<uint16_t>(wide);
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
    // Text records are copied with a terminator, so a record must be at most bufSize - 1 bytes.
    return LoadText(kIdentity, kVendorName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) { return load_u16(kVendorId, vendorId); }

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
    return LoadText(kIdentity, kProductName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) { return load_u16(kProductId, productId); }

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
    return LoadText(kIdentity, kPartNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
    return LoadText(kIdentity, kProductUrl, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
    return LoadText(kIdentity, kProductLabel, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
    return LoadText(kIdentity, kSerialNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) {
    // Zeroed first, so a record shorter than four bytes leaves the missing fields at 0.
    ManufacturingDate date = {};
    // The record is copied straight into the struct; a record of more than four bytes fails with
    // buffer-too-small.
    MutableByteSpan span(reinterpret_cast<uint8_t*>(&date), sizeof(date));
    ReturnErrorOnFailure(LoadCryptoStorageKey(kIdentity, kManufacturingDate, span));
    // year[1] is promoted to int before the shift, so its bits land in the high byte.
    year = static_cast<uint16_t>(date.year[0] | date.year[1] << 8);
    month = date.month;
    day = date.day;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
    // The number alone is not enough. Without a non-empty string, both getters report
    // incorrect-state.
    VerifyOrReturnError(m_hw_version_str[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    hardwareVersion = m_hw_version;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
    VerifyOrReturnError(m_hw_version_str[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(buf != nullptr && bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
    size_t length = 0;
    while (length < kHardwareVersionStringSize - 1 && m_hw_version_str[length] != '\0') ++length;
    // Truncates to what fits with the terminator: a 4-byte buffer takes 3 characters, such as
    // "012".
    const size_t copied = length < bufSize - 1 ? length : bufSize - 1;
    memcpy(buf, m_hw_version_str, copied);
    buf[copied] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) {
    // No unique id is provided, so the result is an empty span and success.
    uniqueIdSpan.reduce_size(0);
    return CHIP_NO_ERROR;
}

void DeviceInstanceInfoProviderImpl::SetHardwareVersion(uint16_t number, const char* string) {
    // Built in a zeroed local, so the stored text always ends in a terminator, and a null string
    // stores an empty one.
    char text[kHardwareVersionStringSize] = {};
    // strncpy stops after kHardwareVersionStringSize - 1 characters, so longer strings are cut.
    if (string != nullptr) strncpy(text, string, kHardwareVersionStringSize - 1);
    m_hw_version = number;
    // Copies the whole array, including the terminator and the zero tail.
    memcpy(m_hw_version_str, text, sizeof(text));
}

DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider() {
    // One shared instance for the program.
    static DeviceInstanceInfoProviderImpl provider;
    return &provider;
}

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip
