// The device-layer connectivity manager: follows the Wi-Fi service's state (record
// "wifi") and turns each change into the stack's connectivity events.
#pragma once

#include "matter/core/error.h"
#include "matter/platform/connectivity_manager.h"
#include "matter/platform/device_event.h"

struct VexoPubSub;
struct VexoPubSubSubscription;

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final : public ConnectivityManager,
                                      public Internal::GenericConnectivityManagerImpl,
                                      public Internal::GenericConnectivityManagerImpl_UDP,
                                      public Internal::GenericConnectivityManagerImpl_NoBLE,
                                      public Internal::GenericConnectivityManagerImpl_NoThread,
                                      public Internal::GenericConnectivityManagerImpl_WiFi {
public:
    static ConnectivityManagerImpl sInstance;

    // The subscriber of record "wifi": runs on the publishing thread with the one-byte
    // Wi-Fi state.
    static void WifiEvent(const void* message, void* context);

protected:
    // On the Matter thread: waits for records "network" and "wifi" and subscribes.
    CHIP_ERROR _Init() override;
    void _OnPlatformEvent(const ChipDeviceEvent* event) override;
    bool _IsWiFiStationConnected() override { return mIsConnected; }

private:
    VexoPubSub* mWifiPubSub = nullptr;
    VexoPubSubSubscription* mPubSubSub = nullptr;
    bool mIsConnected = false;
};

inline ConnectivityManagerImpl& ConnectivityMgrImpl() { return ConnectivityManagerImpl::sInstance; }

}  // namespace DeviceLayer
}  // namespace chip
