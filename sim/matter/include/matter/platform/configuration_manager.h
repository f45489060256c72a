// The configuration manager: the device's identity values, counters and factory reset,
// and the generic implementation of it over a platform's typed configuration store.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "matter/core/error.h"
#include "matter/core/logging.h"
#include "matter/core/span.h"
#include "matter/system/clock.h"

namespace chip {
namespace Crypto {
// Declared here so that GenerateUniqueId can take its random bytes from this call; a failure it
// returns is handed back unchanged by GenerateUniqueId and then by Init.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);
}

namespace Platform {
namespace PersistedStorage {
// A numbered persisted value of the stack.
using Key = uint16_t;
}  // namespace PersistedStorage
}  // namespace Platform

namespace DeviceLayer {

// Every method is pure virtual, so a platform supplies the whole interface, usually by deriving
// from GenericConfigurationManagerImpl below. Callers reach the installed instance through
// ConfigurationMgr().
class ConfigurationManager {
public:
    static constexpr size_t kMaxSerialNumberLength = 32;
    // Also sizes the generic unique id: half of it (16) is the number of random bytes drawn, and
    // each byte becomes two hex digits, giving 32 characters plus a terminator.
    static constexpr size_t kMaxUniqueIdLength = 32;
    // The number of bytes that GetPrimaryMACAddress fills and leaves in its span.
    static constexpr size_t kPrimaryMACAddressLength = 6;
    // Room for an address longer than the primary one, up to eight bytes.
    static constexpr size_t kMaxMACAddressLength = 8;
    static constexpr size_t kMaxSoftwareVersionStringLength = 64;
    static constexpr size_t kMaxCommissionableDeviceNameLength = 32;
    static constexpr size_t kMaxPairingInstructionLength = 128;

    ConfigurationManager() = default;
    // Virtual, so deleting a derived manager through this base runs the derived destructor.
    virtual ~ConfigurationManager();
    // Not copyable: the single installed manager is shared by reference through
    // ConfigurationMgr().
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;

    virtual CHIP_ERROR Init() = 0;
    virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) = 0;
    virtual CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) = 0;
    virtual CHIP_ERROR GetPrimaryMACAddress(MutableByteSpan& buf) = 0;
    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
    virtual CHIP_ERROR GetPrimary802154MACAddress(uint8_t* buf) = 0;
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) = 0;
    virtual CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;
    virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
    virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) = 0;
    virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
    virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
    virtual CHIP_ERROR GetLocationCapability(uint8_t& location) = 0;
    virtual CHIP_ERROR GetFailSafeArmed(bool& val) = 0;
    virtual CHIP_ERROR SetFailSafeArmed(bool val) = 0;
    virtual bool IsFullyProvisioned() = 0;
    virtual void InitiateFactoryReset() = 0;
    virtual bool CanFactoryReset() = 0;
    // These two take the stack's numbered keys (PersistedStorage::Key), not the configuration
    // class's own keys.
    virtual CHIP_ERROR ReadPersistedStorageValue(::chip::Platform::PersistedStorage::Key key, uint32_t& value) = 0;
    virtual CHIP_ERROR WritePersistedStorageValue(::chip::Platform::PersistedStorage::Key key, uint32_t value) = 0;
    virtual bool IsCommissionableDeviceTypeEnabled() = 0;
    virtual CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) = 0;
    virtual bool IsCommissionableDeviceNameEnabled() = 0;
    virtual CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) = 0;
    virtual CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) = 0;
    virtual CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) = 0;
    virtual void LogDeviceConfig() = 0;
    virtual CHIP_ERROR RunUnitTests() = 0;
};

// The installed configuration manager; a stop when there is none.
ConfigurationManager& ConfigurationMgr();
// Installs the configuration manager (the platform does, before the stack starts).
void SetConfigurationMgr(ConfigurationManager* manager);

namespace Internal {

// The generic configuration manager over a configuration class with static typed reads
// and writes (ReadConfigValue, WriteConfigValue, ..., ConfigValueExists) and the keys
// kConfigKey_UniqueId, kConfigKey_RegulatoryLocation, kConfigKey_CountryCode and
// kConfigKey_FailSafeArmed. The typed accessors are virtual: a platform may route them.
template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
public:
    using Key = typename ConfigClass::Key;

    // Stores a random unique id when none is stored.
    CHIP_ERROR Init() override {
        // Sized for 32 digits plus the terminator written by GenerateUniqueId.
        char unique_id[kMaxUniqueIdLength + 1];
        // Any read failure leads to a new id being generated, whether the id is missing or too
        // long for the buffer. A stored id is kept, so the id survives restarts.
        if (GetUniqueId(unique_id, sizeof(unique_id)) != CHIP_NO_ERROR) {
            ReturnErrorOnFailure(GenerateUniqueId(unique_id, sizeof(unique_id)));
            // strlen leaves the terminator out, so 32 characters are stored. A failed write makes
            // Init fail.
            ReturnErrorOnFailure(StoreUniqueId(unique_id, strlen(unique_id)));
        }
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override {
        // Two bytes are needed: the digit "1" and its terminator.
        VerifyOrReturnError(bufSize >= 2, CHIP_ERROR_BUFFER_TOO_SMALL);
        strcpy(buf, "1");
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override {
        softwareVer = 1;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) override {
        // A fixed zero is reported as the build time.
        buildTime = System::Clock::Seconds32(0);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetPrimaryMACAddress(MutableByteSpan& buf) override {
        // Six bytes are required even when the span is longer.
        VerifyOrReturnError(buf.size() >= kPrimaryMACAddressLength, CHIP_ERROR_BUFFER_TOO_SMALL);
        // The address is filled in place by the Wi-Fi accessor. In this class that accessor
        // returns CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, and that error is passed on unless a
        // platform overrides it.
        ReturnErrorOnFailure(GetPrimaryWiFiMACAddress(buf.data()));
        // The span is shrunk to the bytes written: a span of 8 becomes 6.
        buf.reduce_size(kPrimaryMACAddressLength);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t*) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetPrimary802154MACAddress(uint8_t*) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        size_t length = 0;
        // The length read is discarded, so callers get only the text and the result code.
        return ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, length);
    }
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
    }
    // 32 hexadecimal digits of 16 random bytes.
    CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) override {
        // 16 bytes, which become 32 hex digits.
        uint8_t random[kMaxUniqueIdLength / 2];
        // Must be strictly larger than 32, so at least 33 bytes: the digits plus the terminator.
        VerifyOrReturnError(bufSize > 2 * sizeof(random), CHIP_ERROR_BUFFER_TOO_SMALL);
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof(random)));
        // Each call writes two uppercase digits and a terminator. The next call overwrites that
        // terminator, so only the last one, at buf[32], remains. For example, byte 0x0A becomes
        // "0A".
        for (size_t i = 0; i < sizeof(random); ++i) snprintf(buf + 2 * i, 3, "%02X", random[i]);
        return CHIP_NO_ERROR;
    }
    // No boot or run-time counters are kept here; a platform overrides these to support them.
    CHIP_ERROR GetRebootCount(uint32_t&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR StoreRebootCount(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetTotalOperationalHours(uint32_t&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR StoreTotalOperationalHours(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetBootReason(uint32_t&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR StoreBootReason(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    // Indoor (0) until one is stored.
    CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override {
        uint32_t value = 0;
        // A missing value, or any other read failure, reads as 0 rather than as an error.
        if (ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value) != CHIP_NO_ERROR) value = 0;
        // A stored value above 255, such as 300, is rejected, and `location` is left unchanged.
        VerifyOrReturnError(value <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
        location = static_cast<uint8_t>(value);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override {
        // Widened to 32 bits so that it reads back through the uint32_t overload used above.
        // Writing a uint8_t would pick no matching overload.
        return WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, static_cast<uint32_t>(location));
    }
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
        return ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
    }
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
    }
    // Indoor and outdoor (2).
    CHIP_ERROR GetLocationCapability(uint8_t& location) override {
        // A fixed value that is not taken from storage.
        location = 2;
        return CHIP_NO_ERROR;
    }
    // Unlike the regulatory location, a read failure here is returned to the caller with no
    // default value.
    CHIP_ERROR GetFailSafeArmed(bool& val) override { return ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val); }
    CHIP_ERROR SetFailSafeArmed(bool val) override { return WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val); }
    // Both report true as fixed answers.
    bool IsFullyProvisioned() override { return true; }
    bool CanFactoryReset() override { return true; }
    // Numbered persisted values are not supported by the generic class.
    CHIP_ERROR ReadPersistedStorageValue(::chip::Platform::PersistedStorage::Key, uint32_t&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR WritePersistedStorageValue(::chip::Platform::PersistedStorage::Key, uint32_t) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    // Both optional advertisement fields report disabled.
    bool IsCommissionableDeviceTypeEnabled() override { return false; }
    CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) override {
        deviceType = 0x0100;  // On/Off Light
        return CHIP_NO_ERROR;
    }
    bool IsCommissionableDeviceNameEnabled() override { return false; }
    CHIP_ERROR GetCommissionableDeviceName(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) override {
        pairingHint = 0;
        return CHIP_NO_ERROR;
    }
    // Returns empty text, so a caller still gets a terminated string.
    CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) override { return EmptyText(buf, bufSize); }
    CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) override {
        pairingHint = 0;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) override { return EmptyText(buf, bufSize); }
    void LogDeviceConfig() override {
        // Zero-filled, so the log line prints an empty id when the read fails.
        char unique_id[kMaxUniqueIdLength + 1] = {};
        if (GetUniqueId(unique_id, sizeof(unique_id)) != CHIP_NO_ERROR) unique_id[0] = '\0';
        ChipLogProgress(DeviceLayer, "Device configuration: unique id %s", unique_id);
    }
    // RunConfigUnitTest does nothing unless overridden, and success is always reported.
    CHIP_ERROR RunUnitTests() override {
        RunConfigUnitTest();
        return CHIP_NO_ERROR;
    }

protected:
    // Each accessor forwards to the configuration class's static function of the same type. The
    // overload is chosen by the argument's type, so a value has to be read back with the type it
    // was written with.
    virtual CHIP_ERROR ReadConfigValue(Key key, bool& val) { return ConfigClass::ReadConfigValue(key, val); }
    virtual CHIP_ERROR ReadConfigValue(Key key, uint16_t& val) { return ConfigClass::ReadConfigValue(key, val); }
    virtual CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) { return ConfigClass::ReadConfigValue(key, val); }
    virtual CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) { return ConfigClass::ReadConfigValue(key, val); }
    virtual CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
        return ConfigClass::ReadConfigValueStr(key, buf, bufSize, outLen);
    }
    virtual CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) {
        return ConfigClass::ReadConfigValueBin(key, buf, bufSize, outLen, 0);
    }
    virtual CHIP_ERROR WriteConfigValue(Key key, bool val) { return ConfigClass::WriteConfigValue(key, val); }
    virtual CHIP_ERROR WriteConfigValue(Key key, uint16_t val) { return ConfigClass::WriteConfigValue(key, val); }
    virtual CHIP_ERROR WriteConfigValue(Key key, uint32_t val) { return ConfigClass::WriteConfigValue(key, val); }
    virtual CHIP_ERROR WriteConfigValue(Key key, uint64_t val) { return ConfigClass::WriteConfigValue(key, val); }
    // A null string is written with length 0.
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str) {
        return ConfigClass::WriteConfigValueStr(key, str, str ? strlen(str) : 0);
    }
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) {
        return ConfigClass::WriteConfigValueStr(key, str, strLen);
    }
    virtual CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
        return ConfigClass::WriteConfigValueBin(key, data, dataLen);
    }
    virtual void RunConfigUnitTest() {}

private:
    // Needs one byte for the terminator; a zero-size buffer gives CHIP_ERROR_BUFFER_TOO_SMALL.
    static CHIP_ERROR EmptyText(char* buf, size_t bufSize) {
        VerifyOrReturnError(bufSize >= 1, CHIP_ERROR_BUFFER_TOO_SMALL);
        buf[0] = '\0';
        return CHIP_NO_ERROR;
    }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
