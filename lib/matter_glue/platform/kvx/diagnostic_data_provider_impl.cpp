// The diagnostic data provider: counts from the configuration manager and the network
// interfaces of the IP stack.
#include "kvx/diagnostic_data_provider_impl.h"

#include <string.h>

#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/inet/interfaces.h"
#include "matter/platform/configuration_manager.h"

namespace chip {
namespace DeviceLayer {

using app::Clusters::GeneralDiagnostics::InterfaceTypeEnum;

// Function-local static: the one instance is built on the first call. The private default
// constructor keeps other code from making more.
DiagnosticDataProviderImpl& DiagnosticDataProviderImpl::GetDefaultInstance() {
    static DiagnosticDataProviderImpl instance;
    return instance;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapFree(uint64_t& value) {
    (void)value;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapUsed(uint64_t& value) {
    (void)value;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapHighWatermark(uint64_t& value) {
    (void)value;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::ResetWatermarks() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

// No thread metrics are collected. The out pointer is set to null, an empty list, and the call
// succeeds, so a caller walking the list finds nothing and ReleaseThreadMetrics has nothing to
// free.
CHIP_ERROR DiagnosticDataProviderImpl::GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
    *threadMetricsOut = nullptr;
    return CHIP_NO_ERROR;
}

// Walks the singly linked list and frees each node with Platform::Delete. The next pointer is read
// before its node is deleted. A null head does nothing.
void DiagnosticDataProviderImpl::ReleaseThreadMetrics(ThreadMetrics* threadMetrics) {
    while (threadMetrics != nullptr) {
        ThreadMetrics* next = threadMetrics->Next;
        Platform::Delete(threadMetrics);
        threadMetrics = next;
    }
}

// The configuration manager keeps a 32-bit count but the attribute is 16-bit. A stored count above
// 65535 is returned as CHIP_ERROR_INVALID_INTEGER_VALUE instead of being truncated; 70000 would
// otherwise wrap to 4464.
CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& rebootCount) {
    uint32_t count = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetRebootCount(count));
    VerifyOrReturnError(count <= UINT16_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    rebootCount = static_cast<uint16_t>(count);
    return CHIP_NO_ERROR;
}

// Uptime is not supplied here: CHIP_ERROR_NOT_PROVIDED is returned and the value is left
// untouched.
CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t& upTime) {
    (void)upTime;
    return CHIP_ERROR_NOT_PROVIDED;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    return ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours);
}

// Narrows the same way as the reboot count. A stored reason above 255 fails with
// CHIP_ERROR_INVALID_INTEGER_VALUE rather than being cast.
CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(BootReasonType& bootReason) {
    uint32_t reason = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetBootReason(reason));
    VerifyOrReturnError(reason <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    bootReason = static_cast<BootReasonType>(reason);
    return CHIP_NO_ERROR;
}

// No faults are tracked: each of the three fault lists is returned empty with success.
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults) {
    hardwareFaults.clear();
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) {
    radioFaults.clear();
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults) {
    networkFaults.clear();
    return CHIP_NO_ERROR;
}

namespace {

// Maps the IP stack's interface type onto the cluster enum. Values up to kThread are cast across
// unchanged, so the cast takes the two numberings to match in that range. Any larger value, and
// any failure to read the type, reports Wi-Fi. Only CHIP_ERROR_NOT_IMPLEMENTED passes without a
// log line.
InterfaceTypeEnum interface_type(const Inet::InterfaceIterator& it) {
    Inet::InterfaceType type = Inet::InterfaceType::Unknown;
    const CHIP_ERROR err = it.GetInterfaceType(type);
    if (err != CHIP_NO_ERROR) {
        if (err != CHIP_ERROR_NOT_IMPLEMENTED) ChipLogError(DeviceLayer, "Failed to get interface type");
        // The device's only interface is the Wi-Fi station.
        return InterfaceTypeEnum::kWiFi;
    }
    const uint8_t value = static_cast<uint8_t>(type);
    return value <= static_cast<uint8_t>(InterfaceTypeEnum::kThread) ? static_cast<InterfaceTypeEnum>(value)
                                                                     : InterfaceTypeEnum::kWiFi;
}

}  // namespace

// Appends one heap node per interface the iterator yields, in iteration order. tail always points
// at the Next field still to be filled, so each append is constant time. The caller owns the list
// and frees it with ReleaseNetworkInterfaces. With no interfaces, *netifpp is null and the call
// still succeeds.
CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** netifpp) {
    NetworkInterface* head = nullptr;
    NetworkInterface** tail = &head;
    for (Inet::InterfaceIterator it; it.HasCurrent(); it.Next()) {
        NetworkInterface* ifp = Platform::New<NetworkInterface>();
        (void)it.GetInterfaceName(ifp->Name, sizeof(ifp->Name));
        // Terminates the name even when GetInterfaceName failed or filled the buffer, so the
        // strlen below stops inside Name.
        ifp->Name[kMaxNetworkInterfaceNameLength] = '\0';
        ifp->name = CharSpan(ifp->Name, strlen(ifp->Name));
        ifp->isOperational = true;
        ifp->offPremiseServicesReachableIPv4.SetNull();
        ifp->offPremiseServicesReachableIPv6.SetNull();
        ifp->type = interface_type(it);

        uint8_t address_size = 0;
        // On failure hardwareAddress keeps the node's default and only an error is logged; the
        // interface is still listed.
        if (it.GetHardwareAddress(ifp->MacAddress, address_size, sizeof(ifp->MacAddress)) == CHIP_NO_ERROR) {
            ifp->hardwareAddress = ByteSpan(ifp->MacAddress, address_size);
        } else {
            ChipLogError(DeviceLayer, "Failed to get network hardware address");
        }

        size_t ipv6_count = 0;
        // Scans every address of every interface and keeps this interface's IPv6 ones, stopping at
        // kMaxIPv6AddrCount. IPv4 addresses and failed reads are skipped without being counted.
        for (Inet::InterfaceAddressIterator addresses; addresses.HasCurrent() && ipv6_count < kMaxIPv6AddrCount;
             addresses.Next()) {
            if (!(addresses.GetInterfaceId() == it.GetInterfaceId())) continue;
            Inet::IPAddress address;
            if (addresses.GetAddress(address) != CHIP_NO_ERROR || !address.IsIPv6()) continue;
            address.ToIPv6Bytes(ifp->Ipv6AddressesBuffer[ipv6_count]);
            // Each span points into the node's own buffer, so the address list stays valid until
            // the node is released.
            ifp->Ipv6AddressSpans[ipv6_count] = ByteSpan(ifp->Ipv6AddressesBuffer[ipv6_count], kMaxIPv6AddrSize);
            ipv6_count++;
        }
        // The list covers only the ipv6_count spans filled; with none it is empty.
        ifp->IPv6Addresses = app::DataModel::List<const ByteSpan>(ifp->Ipv6AddressSpans, ipv6_count);

        *tail = ifp;
        tail = &ifp->Next;
    }
    *netifpp = head;
    return CHIP_NO_ERROR;
}

// Same walk as ReleaseThreadMetrics: each next pointer is saved before its node is deleted, and a
// null head does nothing.
void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* netifp) {
    while (netifp != nullptr) {
        NetworkInterface* next = netifp->Next;
        Platform::Delete(netifp);
        netifp = next;
    }
}

}  // namespace DeviceLayer
}  // namespace chip
