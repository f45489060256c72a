// The connectivity manager: whether the device is on its network, and the hook that sees
// every device event the loop dispatches.
#pragma once

#include "matter/core/error.h"
#include "matter/platform/device_event.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManager {
public:
    // The first connectivity manager constructed becomes ConnectivityMgr().
    ConnectivityManager();
    virtual ~ConnectivityManager();
    ConnectivityManager(const ConnectivityManager&) = delete;
    ConnectivityManager& operator=(const ConnectivityManager&) = delete;

    CHIP_ERROR Init() { return _Init(); }
    void OnPlatformEvent(const ChipDeviceEvent* event) { _OnPlatformEvent(event); }
    bool IsWiFiStationConnected() { return _IsWiFiStationConnected(); }
    bool IsWiFiStationEnabled() { return _IsWiFiStationEnabled(); }

protected:
    virtual CHIP_ERROR _Init() = 0;
    virtual void _OnPlatformEvent(const ChipDeviceEvent* event) = 0;
    virtual bool _IsWiFiStationConnected() { return false; }
    virtual bool _IsWiFiStationEnabled() { return true; }
};

// The installed connectivity manager; a stop when there is none.
ConnectivityManager& ConnectivityMgr();

namespace Internal {
// Replaces the installed connectivity manager (tests).
void SetConnectivityMgr(ConnectivityManager* manager);
// The installed one, or null.
ConnectivityManager* GetConnectivityMgr();

// Shares of a connectivity manager that a platform mixes in: the stack's generic part,
// UDP transport, and the absence of BLE and Thread; Wi-Fi station. None holds state.
class GenericConnectivityManagerImpl {};
class GenericConnectivityManagerImpl_UDP {};
class GenericConnectivityManagerImpl_NoBLE {
public:
    bool IsBLEAdvertisingEnabled() { return false; }
};
class GenericConnectivityManagerImpl_NoThread {
public:
    bool IsThreadEnabled() { return false; }
};
class GenericConnectivityManagerImpl_WiFi {};
}  // namespace Internal

}  // namespace DeviceLayer
}  // namespace chip
