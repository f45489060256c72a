// The connectivity manager: the Wi-Fi service's state changes become the stack's
// connectivity events.
#include "kvx/connectivity_manager_impl.h"

#include "core/pubsub.h"
#include "core/record.h"
#include "matter/core/logging.h"
#include "matter/platform/platform_manager.h"
#include "network/network.h"
#include "wifi/wifi.h"

namespace chip {
namespace DeviceLayer {

// The one instance, returned by ConnectivityMgrImpl().
ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

namespace {

// The events go out one by one; one the queue refuses is dropped (the post logs it).
void post(const ChipDeviceEvent& event) { (void)PlatformMgr().PostEvent(&event); }

}  // namespace

CHIP_ERROR ConnectivityManagerImpl::_Init() {
    // Waits until the network stack runs.
    network_init_current_thread(static_cast<Network*>(vexo_record_open(RECORD_NETWORK)));
    // Cleared before subscribing, so _IsWiFiStationConnected reports false until the first Wi-Fi
    // event arrives.
    mIsConnected = false;
    mWifiPubSub = static_cast<VexoPubSub*>(vexo_record_open(RECORD_WIFI));
    // WifiEvent gets this object back as its context. The subscription handle is kept in
    // mPubSubSub.
    mPubSubSub = vexo_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
    return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::WifiEvent(const void* message, void* context) {
    const uint8_t state = *static_cast<const uint8_t*>(message);
    auto* self = static_cast<ConnectivityManagerImpl*>(context);
    ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", state);

    // The stack lock is held while mIsConnected changes and the four events are queued one after
    // another.
    PlatformMgr().LockChipStack();
    // Only the connected state counts as up. Every other state value is reported as lost.
    const bool connected = state == WifiBackendStateConnected;
    const ConnectivityChange change = connected ? kConnectivity_Established : kConnectivity_Lost;
    self->mIsConnected = connected;

    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kWiFiConnectivityChange;
    event.WiFiConnectivityChange.Result = change;
    post(event);

    // Each event is rebuilt from empty, so no field of the previous event's union member carries
    // over.
    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kInternetConnectivityChange;
    // Only IPv6 follows the Wi-Fi state. IPv4 is always reported as unchanged.
    event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
    event.InternetConnectivityChange.IPv6 = change;
    post(event);

    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kInterfaceIpAddressChanged;
    event.InterfaceIpAddressChanged.Type =
        connected ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost;
    post(event);

    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kDnssdRestartNeeded;
    post(event);
    PlatformMgr().UnlockChipStack();
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

}  // namespace DeviceLayer
}  // namespace chip
