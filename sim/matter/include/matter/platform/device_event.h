// Events of the device layer: what the platform's event queue carries, at most 40 bytes
// each. Types below 0x8000 are the stack's own; 0x8000 and above are public and reach
// the application's handlers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <type_traits>

#include "matter/core/types.h"

namespace chip {
namespace DeviceLayer {

namespace DeviceEventType {

// The single threshold that both IsPublic and IsInternal compare against. Moving it would
// reclassify the types below; for example, if it became 0x8001, kWiFiConnectivityChange (0x8000)
// would count as internal.
enum : uint16_t {
    kRange_Public = 0x8000,
};

// The stack's own events.
enum InternalEventTypes : uint16_t {
    // Internal types start at 1, so a value-initialised event has Type 0. That type counts as
    // internal and matches none of these names.
    kNoOp = 1,
    kCallWorkFunct = 2,
    kChipLambdaEvent = 3,
    kChipSystemLayerEvent = 4,
};

// Public types count up from kRange_Public with no gaps. Each value must fit the 16-bit Type field
// of ChipDeviceEvent.
enum PublicEventTypes : uint16_t {
    kWiFiConnectivityChange = 0x8000,
    kThreadConnectivityChange = 0x8001,
    kInternetConnectivityChange = 0x8002,
    kServiceConnectivityChange = 0x8003,
    kServiceProvisioningChange = 0x8004,
    kTimeSyncChange = 0x8005,
    kCHIPoBLEConnectionEstablished = 0x8006,
    kCHIPoBLEConnectionClosed = 0x8007,
    kCloseAllBleConnections = 0x8008,
    kWiFiDeviceAvailable = 0x8009,
    kOperationalNetworkStarted = 0x800A,
    kThreadStateChange = 0x800B,
    kThreadInterfaceStateChange = 0x800C,
    kCHIPoBLEAdvertisingChange = 0x800D,
    kInterfaceIpAddressChanged = 0x800E,
    kCommissioningComplete = 0x800F,
    kFailSafeTimerExpired = 0x8010,
    kOperationalNetworkEnabled = 0x8011,
    kDnssdInitialized = 0x8012,
    kDnssdRestartNeeded = 0x8013,
    kBindingsChangedViaCluster = 0x8014,
    kOtaStateChanged = 0x8015,
    kServerReady = 0x8016,
    kChipMsgSentEvent = 0x8017,
    kSecureSessionEstablished = 0x8018,
    kCommissioningWindowOpened = 0x8019,
    kCommissioningWindowClosed = 0x801A,
    kFabricWillBeRemoved = 0x801B,
    kFabricRemoved = 0x801C,
    kFabricCommitted = 0x801D,
    kFabricUpdated = 0x801E,
};

// The two tests are complements, so exactly one holds for any uint16_t. For example, 0x7FFF is
// internal and 0x8000 is public.
constexpr bool IsPublic(uint16_t type) { return type >= kRange_Public; }
constexpr bool IsInternal(uint16_t type) { return type < kRange_Public; }

}  // namespace DeviceEventType

// The underlying type is signed (int8_t) so that kConnectivity_Lost can be -1 while each field
// stays one byte.
enum ConnectivityChange : int8_t {
    kConnectivity_NoChange = 0,
    kConnectivity_Established = 1,
    kConnectivity_Lost = -1,
};

enum class InterfaceIpChangeType : uint8_t {
    kIpV4_Assigned = 0,
    kIpV4_Lost = 1,
    kIpV6_Assigned = 2,
    kIpV6_Lost = 3,
};

// The kind of a secure session.
enum class SecureSessionType : uint8_t {
    kCASE = 0,
    kPASE = 1,
    kGroup = 2,
};

struct ChipDeviceEvent;
using AsyncWorkFunct = void (*)(intptr_t arg);

// A lambda of at most 24 bytes with trivially copyable captures, carried in an event.
class LambdaBridge {
public:
    // On a 64-bit target, 24 body bytes plus the 8-byte proxy pointer make the bridge 32 bytes.
    // With Type padded to 8, the event comes to 40, the static_assert limit.
    static constexpr size_t kBodySize = 24;

    template <class Lambda>
    void Initialize(const Lambda& lambda) {
        // All three checks reject an unfit lambda at compile time, not at run time.
        static_assert(sizeof(Lambda) <= kBodySize, "lambda captures too much for an event");
        static_assert(alignof(Lambda) <= alignof(void*), "lambda alignment too large for an event");
        // The body is only ever moved by raw byte copies and never destroyed, so captures with
        // copy constructors or destructors would be mishandled.
        static_assert(std::is_trivially_copyable_v<Lambda>, "lambda captures must be trivially copyable");
        memcpy(mBody, &lambda, sizeof(Lambda));
        // A capture-free lambda converts to a plain function pointer. It keeps the concrete Lambda
        // type, which the bridge otherwise erases, and reinterprets mBody as that type to invoke
        // it.
        mProxy = [](const uint8_t* body) { (*std::launder(reinterpret_cast<const Lambda*>(body)))(); };
    }
    // Precondition: Initialize has run, since mProxy is otherwise unset.
    void operator()() const { mProxy(mBody); }

private:
    void (*mProxy)(const uint8_t* body);
    alignas(void*) uint8_t mBody[kBodySize];
};

// Type selects which union member holds meaningful data; every other member must not be read.
struct ChipDeviceEvent {
    uint16_t Type;

    union {
        struct {
            AsyncWorkFunct WorkFunct;
            intptr_t Arg;
        } CallWorkFunct;
        LambdaBridge LambdaEvent;
        struct {
            ConnectivityChange Result;
        } WiFiConnectivityChange;
        struct {
            ConnectivityChange IPv4;
            ConnectivityChange IPv6;
        } InternetConnectivityChange;
        struct {
            InterfaceIpChangeType Type;
        } InterfaceIpAddressChanged;
        struct {
            NodeId PeerNodeId;
            chip::FabricIndex Fabric;
            SecureSessionType SessionType;
            uint16_t LocalSessionId;
            uint16_t PeerSessionId;
        } SecureSessionEstablished;
        struct {
            NodeId nodeId;
            FabricIndex fabricIndex;
        } CommissioningComplete;
        struct {
            FabricIndex fabricIndex;
            bool addNocCommandHasBeenInvoked;
            bool updateNocCommandHasBeenInvoked;
        } FailSafeTimerExpired;
        struct {
            FabricIndex fabricIndex;
        } FabricChange;
    };

    bool IsPublic() const { return DeviceEventType::IsPublic(Type); }
    bool IsInternal() const { return DeviceEventType::IsInternal(Type); }
};

// The platform's queue holds events of 40 bytes.
static_assert(sizeof(ChipDeviceEvent) <= 40, "a device event must fit a 40-byte queue slot");
// This holds only because every union member, LambdaBridge included, is itself trivially copyable.
static_assert(std::is_trivially_copyable_v<ChipDeviceEvent>, "events are copied through the queue");

}  // namespace DeviceLayer
}  // namespace chip
