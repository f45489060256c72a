// The diagnostic data provider: reboot count, boot reason and operational hours from the
// configuration manager, and the network interfaces of the IP stack.
#pragma once

#include <stdint.h>

#include "matter/core/error.h"
#include "matter/platform/diagnostics.h"

namespace chip {
namespace DeviceLayer {

class DiagnosticDataProviderImpl final : public DiagnosticDataProvider {
public:
    // Returns the process-wide instance; GetDiagnosticDataProviderImpl below forwards to it.
    static DiagnosticDataProviderImpl& GetDefaultInstance();

    bool SupportsWatermarks() override { return true; }
    CHIP_ERROR GetCurrentHeapFree(uint64_t& value) override;
    CHIP_ERROR GetCurrentHeapUsed(uint64_t& value) override;
    CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& value) override;
    CHIP_ERROR ResetWatermarks() override;
    // The list handed out here is passed back to ReleaseThreadMetrics; this implementation always
    // hands out null.
    CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) override;
    void ReleaseThreadMetrics(ThreadMetrics* threadMetrics) override;

    CHIP_ERROR GetRebootCount(uint16_t& rebootCount) override;
    CHIP_ERROR GetUpTime(uint64_t& upTime) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR GetBootReason(BootReasonType& bootReason) override;
    CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults) override;
    CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) override;
    CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults) override;
    // The caller owns the list until it passes it to ReleaseNetworkInterfaces, which frees every
    // node.
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) override;
    void ReleaseNetworkInterfaces(NetworkInterface* netifp) override;

private:
    // Private, so the only instance is the one GetDefaultInstance creates.
    DiagnosticDataProviderImpl() = default;
};

// Shorthand for the singleton, equivalent to calling GetDefaultInstance.
inline DiagnosticDataProviderImpl& GetDiagnosticDataProviderImpl() { return DiagnosticDataProviderImpl::GetDefaultInstance(); }

}  // namespace DeviceLayer
}  // namespace chip
