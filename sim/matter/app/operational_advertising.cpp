// The server's operational discovery: an operational instance advertised for each
// committed fabric while the device is on its network.
#include <string.h>

#include "matter/app/server.h"
#include "matter/core/logging.h"
#include "matter/core/tlv.h"
#include "matter/crypto/crypto.h"

namespace chip {

namespace {

// An operational certificate's public key, in the standard's TLV form.
constexpr uint8_t kPublicKeyTag = 9;
constexpr size_t kPublicKeyLength = 65;
constexpr uint8_t kUncompressedPoint = 0x04;
constexpr char kCompressedFabricInfo[] = "CompressedFabric";

static_assert(FabricTable::kMaxFabrics + 1 <= Dnssd::Advertiser::kMaxOperationalNodes,
              "an instance for each fabric and the one being commissioned");

}  // namespace

CHIP_ERROR CompressedFabricIdFromRootCert(ByteSpan root_cert, FabricId fabric_id, uint64_t& compressed_fabric_id) {
    TLV::TLVReader reader;
    reader.Init(root_cert);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        if (reader.GetTag() != TLV::ContextTag(kPublicKeyTag)) continue;
        ByteSpan key;
        ReturnErrorOnFailure(reader.Get(key));
        VerifyOrReturnError(key.size() == kPublicKeyLength && key.data()[0] == kUncompressedPoint, CHIP_ERROR_NOT_FOUND);
        uint8_t salt[8];
        for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(fabric_id >> (56 - 8 * i));
        uint8_t out[8];
        Crypto::HKDF_sha hkdf;
        ReturnErrorOnFailure(hkdf.HKDF_SHA256(key.data() + 1, key.size() - 1, salt, sizeof salt,
                                              reinterpret_cast<const uint8_t*>(kCompressedFabricInfo),
                                              sizeof kCompressedFabricInfo - 1, out, sizeof out));
        compressed_fabric_id = 0;
        for (const uint8_t byte : out) compressed_fabric_id = compressed_fabric_id << 8 | byte;
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return CHIP_ERROR_NOT_FOUND;
}

CHIP_ERROR Server::DescribeOperationalNode(const FabricInfo& fabric, Dnssd::OperationalNode& node) const {
    ReturnErrorOnFailure(CompressedFabricIdFromRootCert(fabric.GetRootCert(), fabric.GetFabricId(), node.compressed_fabric_id));
    node.node_id = fabric.GetNodeId();
    node.port = mOperationalPort;
    node.session_idle_interval_ms = kSessionIdleIntervalMs;
    node.session_active_interval_ms = kSessionActiveIntervalMs;
    return DescribeHost(node.host_name, node.addresses, node.address_count);
}

void Server::UpdateOperationalAdvertising(bool restart) {
    if (!mInitialized || !mAdvertiser.IsOpen()) return;
    // The committed fabrics, and the one being commissioned: its commissioner finds the
    // node by it before commissioning completes.
    size_t count = 0;
    const FabricInfo* committed = mFabrics.GetFabrics(count);
    const FabricInfo* fabrics[FabricTable::kMaxFabrics + 1] = {};
    size_t fabric_count = 0;
    for (size_t i = 0; i < count && fabric_count < FabricTable::kMaxFabrics; ++i) {
        if (committed[i].IsInitialized()) fabrics[fabric_count++] = &committed[i];
    }
    if (mFabrics.GetPendingFabric() != nullptr) fabrics[fabric_count++] = mFabrics.GetPendingFabric();
    Dnssd::OperationalNode wanted[FabricTable::kMaxFabrics + 1];
    size_t wanted_count = 0;
    for (size_t i = 0; i < fabric_count; ++i) {
        const FabricInfo& fabric = *fabrics[i];
        const CHIP_ERROR err = DescribeOperationalNode(fabric, wanted[wanted_count]);
        if (err != CHIP_NO_ERROR) {
            // Roots are to be checked as a fabric is added; one that gives no compressed
            // fabric id (a test's placeholder) names no instance.
            ChipLogProgress(Discovery, "Fabric %u not advertised: %s", static_cast<unsigned>(fabric.GetFabricIndex()),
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

void Server::FabricAdvertising::OnPendingFabricChanged(const FabricTable&, FabricIndex) {
    mServer.UpdateOperationalAdvertising(false);
}

}  // namespace chip
