// The device's platform manager: the platform's start in order, the hourly count of
// operational hours and the random source of the P-256 library.
#include <tinycrypt/ecc.h>

#include "core/check.h"
#include "core/mutex.h"
#include "kvx/configuration_manager_impl.h"
#include "kvx/diagnostic_data_provider_impl.h"
#include "kvx/key_value_store_manager_impl.h"
#include "kvx/platform_manager_impl.h"
#include "kvx/system_layer_impl.h"
#include "matter/core/logging.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/diagnostics.h"

namespace chip {
namespace DeviceLayer {

// The single instance that PlatformMgrImpl() returns.
PlatformManagerImpl PlatformManagerImpl::sInstance;
VexoMutex* PlatformManagerImpl::rngMutexHandle = nullptr;

// The generic initialisation allocates the stack lock, so the hours timer is started only after
// it, under that lock. The first failing step's error is returned and the later steps do not run.
CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    // The device's managers are the stack's.
    SetConfigurationMgr(&ConfigurationManagerImpl::GetDefaultInstance());
    SetDiagnosticDataProvider(&DiagnosticDataProviderImpl::GetDefaultInstance());

    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreMgrImpl().Init());
    ReturnErrorOnFailure(System::Clock::InitClock_RealTime());

    // Allocated on the first initialisation only; it serialises the DRBG calls that the P-256
    // library makes through uECC_RNG_Function.
    if (rngMutexHandle == nullptr) rngMutexHandle = vexo_mutex_alloc(VexoMutexTypeNormal);
    uECC_set_rng(&PlatformManagerImpl::uECC_RNG_Function);

    ReturnErrorOnFailure(GenericPlatformManagerImpl_Vexo::_InitChipStack());

    mStartTime = System::Clock::SystemClock().GetMonotonicTimestamp();
    _LockChipStack();
    const CHIP_ERROR err = SystemLayer().StartTimer(System::Clock::Seconds32(kOperationalHoursPeriodS),
                                                    UpdateOperationalHours, nullptr);
    _UnlockChipStack();
    return err;
}

// Reads the count, adds one and stores it. Whether or not that worked, the timer is started again
// with the same layer and state, so one failed hour does not end the count. Example: a stored 5
// becomes 6 an hour after the previous firing.
void PlatformManagerImpl::UpdateOperationalHours(System::Layer* layer, void* state) {
    uint32_t hours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(hours) == CHIP_NO_ERROR) {
        const CHIP_ERROR err = ConfigurationMgr().StoreTotalOperationalHours(hours + 1);
        if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Failed to store total operational hours: %s", err.Format());
    } else {
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    const CHIP_ERROR err =
        layer->StartTimer(System::Clock::Seconds32(kOperationalHoursPeriodS), UpdateOperationalHours, state);
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Operational hours timer not restarted: %s", err.Format());
}

int PlatformManagerImpl::uECC_RNG_Function(uint8_t* dest, unsigned size) {
    vexo_check(rngMutexHandle != nullptr);
    vexo_check(vexo_mutex_acquire(rngMutexHandle, VexoWaitForever) == VexoStatusOk);
    const CHIP_ERROR err = Crypto::DRBG_get_bytes(dest, size);
    vexo_check(vexo_mutex_release(rngMutexHandle) == VexoStatusOk);
    // A failed DRBG call returns 0; otherwise the full requested size is reported.
    return err == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

}  // namespace DeviceLayer
}  // namespace chip
