// The device-layer configuration manager: the stack's generic configuration manager over
// the configuration store, with the device's boot count, operational hours, software
// version and factory reset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kvx/silabs_config.h"
#include "matter/core/error.h"
#include "matter/platform/configuration_manager.h"

namespace chip {
namespace DeviceLayer {

class ConfigurationManagerImpl final : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
public:
    static ConfigurationManagerImpl& GetDefaultInstance();

    static constexpr uint32_t kSoftwareVersion = 3;

    // The generic initialisation, then one more boot in the stored boot count.
    CHIP_ERROR Init() override;
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override;
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
    CHIP_ERROR StoreRebootCount(uint32_t rebootCount) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override;
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
    // Schedules the factory reset on the Matter thread; the device keeps running.
    void InitiateFactoryReset() override;
    bool CanFactoryReset() override { return true; }
    // Counter objects 0x87400 + (key & 0xFF); a missing one gives 0xA0.
    CHIP_ERROR ReadPersistedStorageValue(::chip::Platform::PersistedStorage::Key key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(::chip::Platform::PersistedStorage::Key key, uint32_t value) override;

    // The factory reset itself (on the Matter thread, under the stack lock): the runtime
    // configuration (0x87300 to 0x87322) and the whole key-value store are cleared and
    // the live fabrics and sessions dropped.
    static void DoFactoryReset(intptr_t arg);

private:
    ConfigurationManagerImpl() = default;
    CHIP_ERROR IncreaseBootCount();
};

inline ConfigurationManagerImpl& ConfigurationMgrImpl() { return ConfigurationManagerImpl::GetDefaultInstance(); }

}  // namespace DeviceLayer
}  // namespace chip
