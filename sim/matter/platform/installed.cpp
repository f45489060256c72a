// The installed platform objects: each accessor returns what the platform installed,
// by constructing it (the first of its kind) or through a setter.
#include "matter/core/logging.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/connectivity_manager.h"
#include "matter/platform/diagnostics.h"
#include "matter/platform/kvs.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"
#include "matter/system/clock.h"
#include "matter/system/layer.h"

namespace chip {

namespace {

// There is one slot per platform object; a null slot means nothing is installed.
DeviceLayer::PlatformManager* gPlatformManager = nullptr;
System::Layer* gSystemLayer = nullptr;
System::Clock::ClockBase* gClock = nullptr;
DeviceLayer::ConfigurationManager* gConfigurationManager = nullptr;
DeviceLayer::ConnectivityManager* gConnectivityManager = nullptr;
DeviceLayer::PersistedStorage::KeyValueStoreManager* gKeyValueStore = nullptr;
DeviceLayer::DiagnosticDataProvider* gDiagnostics = nullptr;
DeviceLayer::CommissionableDataProvider* gCommissionableData = nullptr;
DeviceLayer::DeviceInstanceInfoProvider* gDeviceInstanceInfo = nullptr;
DeviceLayer::DeviceInfoProvider* gDeviceInfo = nullptr;
Credentials::DeviceAttestationCredentialsProvider* gAttestation = nullptr;

// The object already in the slot is kept, so the first instance constructed of a kind wins and
// later ones are ignored.
template <class T>
void install_first(T*& slot, T* object) {
    if (slot == nullptr) slot = object;
}

// The slot is cleared only if it still holds this object, so destroying an instance that was never
// installed, or one a setter replaced, leaves the installed object in place.
template <class T>
void uninstall(T*& slot, T* object) {
    if (slot == object) slot = nullptr;
}

// The reference accessors stop the program through Die when their slot is empty, with what as the
// message.
template <class T>
T& installed(T* slot, const char* what) {
    if (slot == nullptr) Die(__FILE__, __LINE__, what);
    return *slot;
}

}  // namespace

namespace System {
Layer::Layer() { install_first(gSystemLayer, this); }
Layer::~Layer() { uninstall(gSystemLayer, this); }

namespace Clock {
ClockBase::ClockBase() { install_first(gClock, this); }
ClockBase::~ClockBase() { uninstall(gClock, this); }
ClockBase& SystemClock() { return installed(gClock, "no system clock installed"); }
namespace Internal {
// Replaces the clock unconditionally, even with null, and returns the previous clock so the caller
// can put it back.
ClockBase* SetSystemClock(ClockBase* clock) {
    ClockBase* previous = gClock;
    gClock = clock;
    return previous;
}
}  // namespace Internal
}  // namespace Clock
}  // namespace System

namespace DeviceLayer {

PlatformManager::PlatformManager() { install_first(gPlatformManager, this); }
PlatformManager::~PlatformManager() { uninstall(gPlatformManager, this); }
PlatformManager& PlatformMgr() { return installed(gPlatformManager, "no platform manager installed"); }
System::Layer& SystemLayer() { return installed(gSystemLayer, "no system layer installed"); }

namespace Internal {
// These setters overwrite the slot outright, unlike the constructors, and may store null; an
// accessor called after that dies.
void SetPlatformManager(PlatformManager* manager) { gPlatformManager = manager; }
void SetSystemLayer(System::Layer* layer) { gSystemLayer = layer; }
void SetConnectivityMgr(ConnectivityManager* manager) { gConnectivityManager = manager; }
// Returns the slot as it is, possibly null, without the Die check that ConnectivityMgr applies.
ConnectivityManager* GetConnectivityMgr() { return gConnectivityManager; }
}  // namespace Internal

// SetConfigurationMgr fills this slot outright; the destructor clears it only when it still holds
// this manager.
ConfigurationManager::~ConfigurationManager() { uninstall(gConfigurationManager, this); }
ConfigurationManager& ConfigurationMgr() {
    return installed(gConfigurationManager, "no configuration manager installed");
}
void SetConfigurationMgr(ConfigurationManager* manager) { gConfigurationManager = manager; }

ConnectivityManager::ConnectivityManager() { install_first(gConnectivityManager, this); }
ConnectivityManager::~ConnectivityManager() { uninstall(gConnectivityManager, this); }
ConnectivityManager& ConnectivityMgr() {
    return installed(gConnectivityManager, "no connectivity manager installed");
}

namespace PersistedStorage {
KeyValueStoreManager::KeyValueStoreManager() { install_first(gKeyValueStore, this); }
KeyValueStoreManager::~KeyValueStoreManager() { uninstall(gKeyValueStore, this); }
KeyValueStoreManager& KeyValueStoreMgr() { return installed(gKeyValueStore, "no key-value store installed"); }
void SetKeyValueStoreMgr(KeyValueStoreManager* manager) { gKeyValueStore = manager; }
}  // namespace PersistedStorage

// This slot is filled only by SetDiagnosticDataProvider, and the accessor dies while it is empty.
DiagnosticDataProvider& GetDiagnosticDataProvider() {
    return installed(gDiagnostics, "no diagnostic data provider installed");
}
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider) { gDiagnostics = provider; }

// These provider getters return null when nothing was set, so callers must check the result,
// unlike with the reference accessors.
CommissionableDataProvider* GetCommissionableDataProvider() { return gCommissionableData; }
void SetCommissionableDataProvider(CommissionableDataProvider* provider) { gCommissionableData = provider; }
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() { return gDeviceInstanceInfo; }
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) { gDeviceInstanceInfo = provider; }
DeviceInfoProvider* GetDeviceInfoProvider() { return gDeviceInfo; }
void SetDeviceInfoProvider(DeviceInfoProvider* provider) { gDeviceInfo = provider; }

}  // namespace DeviceLayer

namespace Credentials {
// Null until SetDeviceAttestationCredentialsProvider stores a provider.
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() { return gAttestation; }
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    gAttestation = provider;
}
}  // namespace Credentials

}  // namespace chip
