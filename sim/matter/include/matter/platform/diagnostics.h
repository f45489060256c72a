// The diagnostic data provider: what the General Diagnostics and Software Diagnostics
// clusters report (reboots, boot reason, up-time, heap, threads, faults, interfaces).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"

namespace chip {

namespace app {
namespace Clusters {
namespace GeneralDiagnostics {
// These values reach callers through the BootReasonType alias that GetBootReason fills.
enum class BootReasonEnum : uint8_t {
    kUnspecified = 0,
    kPowerOnReboot = 1,
    kBrownOutReset = 2,
    kSoftwareWatchdogReset = 3,
    kHardwareWatchdogReset = 4,
    kSoftwareUpdateCompleted = 5,
    kSoftwareReset = 6,
};
enum class InterfaceTypeEnum : uint8_t {
    kUnspecified = 0,
    kWiFi = 1,
    kEthernet = 2,
    kCellular = 3,
    kThread = 4,
};
namespace Structs {
namespace NetworkInterface {
// Every span and list here refers to memory it does not own. The derived
// DeviceLayer::NetworkInterface carries fixed buffers alongside.
struct Type {
    CharSpan name;
    bool isOperational = false;
    DataModel::Nullable<bool> offPremiseServicesReachableIPv4;
    DataModel::Nullable<bool> offPremiseServicesReachableIPv6;
    ByteSpan hardwareAddress;
    DataModel::List<const ByteSpan> IPv4Addresses;
    DataModel::List<const ByteSpan> IPv6Addresses;
    InterfaceTypeEnum type = InterfaceTypeEnum::kUnspecified;
};
}  // namespace NetworkInterface
}  // namespace Structs
}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app

namespace DeviceLayer {

// NameBuf adds one byte for the terminator, so it is 9 bytes and holds an 8-character name.
constexpr size_t kMaxThreadNameLength = 8;
// The address limits size the buffers of NetworkInterface: 4 × 4 = 16 bytes for IPv4 and 8 × 16 =
// 128 bytes for IPv6.
constexpr size_t kMaxIPv4AddrCount = 4;
constexpr size_t kMaxIPv6AddrCount = 8;
constexpr size_t kMaxIPv4AddrSize = 4;
constexpr size_t kMaxIPv6AddrSize = 16;
constexpr size_t kMaxHardwareAddrSize = 8;
constexpr size_t kMaxNetworkInterfaceNameLength = 12;
// These are the capacities of the GeneralFaults lists that GetActiveHardwareFaults,
// GetActiveRadioFaults and GetActiveNetworkFaults fill.
constexpr size_t kMaxHardwareFaults = 4;
constexpr size_t kMaxRadioFaults = 7;
constexpr size_t kMaxNetworkFaults = 4;

using BootReasonType = app::Clusters::GeneralDiagnostics::BootReasonEnum;

// One node of a singly linked list built through Next. The head comes from GetThreadMetrics and is
// handed back to ReleaseThreadMetrics.
struct ThreadMetrics {
    uint64_t id = 0;
    Optional<CharSpan> name;
    Optional<uint32_t> stackFreeCurrent;
    Optional<uint32_t> stackFreeMinimum;
    Optional<uint32_t> stackSize;
    char NameBuf[kMaxThreadNameLength + 1] = {};
    ThreadMetrics* Next = nullptr;
};

// Adds in-struct storage to the cluster struct: name and MAC bytes, address buffers, and ByteSpan
// arrays whose element type matches IPv4Addresses and IPv6Addresses.
struct NetworkInterface : public app::Clusters::GeneralDiagnostics::Structs::NetworkInterface::Type {
    char Name[kMaxNetworkInterfaceNameLength + 1] = {};
    uint8_t MacAddress[kMaxHardwareAddrSize] = {};
    uint8_t Ipv4AddressesBuffer[kMaxIPv4AddrCount][kMaxIPv4AddrSize] = {};
    uint8_t Ipv6AddressesBuffer[kMaxIPv6AddrCount][kMaxIPv6AddrSize] = {};
    ByteSpan Ipv4AddressSpans[kMaxIPv4AddrCount];
    ByteSpan Ipv6AddressSpans[kMaxIPv6AddrCount];
    // Links interfaces into the list that GetNetworkInterfaces returns and
    // ReleaseNetworkInterfaces takes back.
    NetworkInterface* Next = nullptr;
};

// A list of up to N fault codes.
template <size_t N>
class GeneralFaults {
public:
    // Once N codes are held, this fails with CHIP_ERROR_NO_MEMORY and leaves the list unchanged;
    // GeneralFaults<4> accepts four adds and refuses the fifth. There is no duplicate check, so
    // the same code twice takes two slots.
    CHIP_ERROR add(uint8_t fault) {
        VerifyOrReturnError(mSize < N, CHIP_ERROR_NO_MEMORY);
        mData[mSize++] = fault;
        return CHIP_NO_ERROR;
    }
    const uint8_t* data() const { return mData; }
    size_t size() const { return mSize; }
    // Resets only the count. Earlier bytes stay in mData, but size() no longer covers them.
    void clear() { mSize = 0; }

private:
    uint8_t mData[N] = {};
    size_t mSize = 0;
};

// Every query defaults to CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE. A platform overrides only what it
// can report, and copying is deleted.
class DiagnosticDataProvider {
public:
    DiagnosticDataProvider() = default;
    virtual ~DiagnosticDataProvider() = default;
    DiagnosticDataProvider(const DiagnosticDataProvider&) = delete;
    DiagnosticDataProvider& operator=(const DiagnosticDataProvider&) = delete;

    // Software diagnostics.
    virtual bool SupportsWatermarks() { return false; }
    virtual CHIP_ERROR GetCurrentHeapFree(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR ResetWatermarks() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    // Even when unsupported, this clears the caller's pointer so the caller sees an empty list.
    // The argument must therefore point to writable storage.
    virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
        *threadMetricsOut = nullptr;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // Does nothing by default, matching the default getter, which builds no list.
    virtual void ReleaseThreadMetrics(ThreadMetrics*) {}

    // General diagnostics.
    virtual CHIP_ERROR GetRebootCount(uint16_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetUpTime(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetBootReason(BootReasonType&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // Like GetThreadMetrics, this clears the out-pointer before reporting that it is unsupported.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) {
        *netifpp = nullptr;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual void ReleaseNetworkInterfaces(NetworkInterface*) {}
};

// The installed provider; a stop when there is none.
DiagnosticDataProvider& GetDiagnosticDataProvider();
// Installs the provider that GetDiagnosticDataProvider returns from then on.
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
