// The server's operational discovery: an operational instance advertised for each
// committed fabric, and the one being commissioned, while the device is on its network.
#include <string.h>

#include "matter/app/server.h"
#include "matter/core/logging.h"

namespace chip {

// A pending fabric exists only while fewer than the maximum are committed.
static_assert(FabricTable::kMaxFabrics <= Dnssd::Advertiser::kMaxOperationalNodes, "an instance for each fabric");

CHIP_ERROR Server::DescribeOperationalNode(const FabricInfo& fabric, Dnssd::OperationalNode& node) const {
    node.compressed_fabric_id = fabric.GetCompressedFabricId();
    node.node_id = fabric.GetNodeId();
    node.port = mOperationalPort;
    node.session_idle_interval_ms = kSessionIdleIntervalMs;
    node.session_active_interval_ms = kSessionActiveIntervalMs;
    return DescribeHost(node.host_name, node.addresses, node.address_count);
}

void Server::UpdateOperationalAdvertising(bool restart) {
    if (!mInitialized || !mAdvertiser.IsOpen()) return;
    size_t count = 0;
    const FabricInfo* fabrics = mFabrics.GetFabrics(count);
    // The committed fabrics, and the one AddNOC added: the commissioner finds the node by
    // it for CASE before commissioning completes.
    const FabricInfo* listed[FabricTable::kMaxFabrics + 1];
    size_t listed_count = 0;
    for (size_t i = 0; i < count && listed_count < FabricTable::kMaxFabrics; ++i) {
        if (fabrics[i].IsInitialized()) listed[listed_count++] = &fabrics[i];
    }
    if (mFabrics.GetPendingFabric() != nullptr) listed[listed_count++] = mFabrics.GetPendingFabric();
    Dnssd::OperationalNode wanted[FabricTable::kMaxFabrics + 1];
    size_t wanted_count = 0;
    for (size_t i = 0; i < listed_count; ++i) {
        const CHIP_ERROR err = DescribeOperationalNode(*listed[i], wanted[wanted_count]);
        if (err != CHIP_NO_ERROR) {
            ChipLogError(Discovery, "Fabric %u not advertised: %s", static_cast<unsigned>(listed[i]->GetFabricIndex()),
                         err.Format());
            continue;
        }
        ++wanted_count;
    }
    // First the instances of fabrics that are gone, so that the new ones find room.
    for (size_t i = mAdvertiser.OperationalNodeCount(); i-- > 0;) {
        const Dnssd::OperationalNode advertised = mAdvertiser.GetOperationalNode(i);
        bool kept = false;
        for (size_t w = 0; w < wanted_count; ++w) kept = kept || wanted[w].SameInstance(advertised);
        if (!kept) mAdvertiser.Withdraw(advertised);
    }
    for (size_t w = 0; w < wanted_count; ++w) {
        if (mAdvertiser.IsAdvertising(wanted[w]) && !restart) continue;
        const CHIP_ERROR err = mAdvertiser.Advertise(wanted[w]);
        if (err != CHIP_NO_ERROR) ChipLogError(Discovery, "Operational node not advertised: %s", err.Format());
    }
}

void Server::FabricAdvertising::OnFabricCommitted(const FabricTable&, FabricIndex) {
    mServer.UpdateOperationalAdvertising(false);
}

// A new certificate may bring another node id: the old instance goes, the new one comes.
void Server::FabricAdvertising::OnFabricUpdated(const FabricTable&, FabricIndex) {
    mServer.UpdateOperationalAdvertising(false);
}

void Server::FabricAdvertising::OnFabricRemoved(const FabricTable&, FabricIndex) {
    mServer.UpdateOperationalAdvertising(false);
}

// AddNOC's fabric: the commissioner finds the node by it for CASE; gone when reverted.
void Server::FabricAdvertising::OnPendingFabricChanged(const FabricTable&, FabricIndex) {
    mServer.UpdateOperationalAdvertising(false);
}

}  // namespace chip
