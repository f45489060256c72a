// The configuration manager: boot count, operational hours, software version and the
// factory reset.
#include "kvx/configuration_manager_impl.h"

#include <stdio.h>

#include "kvx/key_value_store_manager_impl.h"
#include "matter/app/server.h"
#include "matter/core/logging.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace DeviceLayer {

using Internal::SilabsConfig;

// A function-local static, built on the first call. The private default constructor means this is
// the only instance the code can make.
ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
    static ConfigurationManagerImpl instance;
    return instance;
}

CHIP_ERROR ConfigurationManagerImpl::Init() {
    // If the generic initialisation fails, that error is returned at once and the boot count is
    // left as it was.
    ReturnErrorOnFailure(Internal::GenericConfigurationManagerImpl<SilabsConfig>::Init());
    // The boot count is a diagnostic: a store that refuses it never keeps the stack from
    // starting.
    const CHIP_ERROR err = IncreaseBootCount();
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Failed to store the boot count: %s", ErrorStr(err));
    return CHIP_NO_ERROR;
}

// If the key is missing, or present but unreadable, the count restarts from 0, so that boot stores
// 1. A stored 7 becomes 8. At UINT32_MAX the unsigned addition wraps and 0 is stored.
CHIP_ERROR ConfigurationManagerImpl::IncreaseBootCount() {
    uint32_t count = 0;
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount) &&
        SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, count) != CHIP_NO_ERROR) {
        count = 0;
    }
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, count + 1);
}

CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t* buf) {
    (void)buf;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

// kSoftwareVersion 3 prints as "3", so bufSize must be at least 2 to hold the digit and its
// terminator.
CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersionString(char* buf, size_t bufSize) {
    VerifyOrReturnError(buf != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    const int length = snprintf(buf, bufSize, "%zu", static_cast<size_t>(kSoftwareVersion));
    // snprintf returns the length it would have written. A length equal to or above bufSize means
    // the text was cut, and the call returns BUFFER_TOO_SMALL while buf holds the cut text. With
    // bufSize 0 nothing is written, snprintf returns 1, and the check fails too.
    VerifyOrReturnError(length >= 0 && static_cast<size_t>(length) < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersion(uint32_t& softwareVer) {
    softwareVer = kSoftwareVersion;
    return CHIP_NO_ERROR;
}

// A missing key is not turned into 0 here, unlike the operational hours. The store's error goes
// back to the caller.
CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::StoreRebootCount(uint32_t rebootCount) {
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    // While nothing is stored yet, this reports 0 hours and success.
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
        totalOperationalHours = 0;
        return CHIP_NO_ERROR;
    }
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t totalOperationalHours) {
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
    // The result is 0 whatever made the device start.
    bootReason = 0;
    return CHIP_NO_ERROR;
}

// The reset runs later as work on the Matter thread. The scheduling result is discarded.
void ConfigurationManagerImpl::InitiateFactoryReset() { (void)PlatformMgr().ScheduleWork(DoFactoryReset); }

void ConfigurationManagerImpl::DoFactoryReset(intptr_t arg) {
    (void)arg;
    // The device keeps running: what the stack holds of its fabrics and sessions goes
    // with the stored data, and each removed fabric is reported to its delegates.
    Server& server = Server::GetInstance();
    if (server.IsInitialized()) {
        FailSafeContext& failsafe = server.GetFailSafeContext();
        if (failsafe.IsFailSafeArmed()) {
            // Commissioning under way is undone as at the fail-safe's expiry (the pending
            // fabric, its key, entries and sessions, the commissioner's PASE session) and
            // reported so; the reset runs after what that scheduled.
            ChipLogProgress(DeviceLayer, "Factory reset during commissioning: the fail-safe ends first");
            (void)failsafe.ArmFailSafe(failsafe.GetFabricIndex(), System::Clock::Seconds16(0));
            // After arming with 0 seconds, the reset queues itself again behind the work that
            // expiry scheduled, then returns. Only if that scheduling fails does it carry on in
            // this call.
            if (PlatformMgr().ScheduleWork(DoFactoryReset) == CHIP_NO_ERROR) return;
        }
    }
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    // The commissioning window is closed and the fabrics are deleted through the live server
    // before the stored configuration is wiped.
    if (server.IsInitialized()) {
        server.GetCommissioningWindowManager().CloseCommissioningWindow();
        server.GetFabricTable().DeleteAllFabrics();
    }
    const CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
    // The key-value partition is erased even when the configuration reset failed.
    PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(::chip::Platform::PersistedStorage::Key key,
                                                               uint32_t& value) {
    // Only the low 8 bits of the key choose the counter, so keys 0x0101 and 0x01 reach the same
    // value.
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
    // A missing counter becomes the persisted-storage not-found error. Any other error passes
    // through unchanged.
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(::chip::Platform::PersistedStorage::Key key,
                                                                uint32_t value) {
    const CHIP_ERROR err = SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
    // Uses the same key folding and error mapping as the read.
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

}  // namespace DeviceLayer
}  // namespace chip
