// Committed fabrics for the tests of operational discovery.
#include "matter_testing/operational_fabric.h"

#include <string.h>

#include "matter/app/server.h"
#include "matter/credentials/chip_cert.h"
#include "matter_testing/stack_thread.h"

namespace matter_testing {

using namespace chip;

namespace {

// The tests' root key pair: the P-256 example key of RFC 6979 (A.2.5), public then private.
constexpr uint8_t kRootKeypair[Crypto::kP256_SerializedKeypair_Length] = {
    0x04, 0x60, 0xFE, 0xD4, 0xBA, 0x25, 0x5A, 0x9D, 0x31, 0xC9, 0x61, 0xEB, 0x74, 0xC6, 0x35, 0x6D, 0x68, 0xC0, 0x49,
    0xB8, 0x92, 0x3B, 0x61, 0xFA, 0x6C, 0xE6, 0x69, 0x62, 0x2E, 0x60, 0xF2, 0x9F, 0xB6, 0x79, 0x03, 0xFE, 0x10, 0x08,
    0xB8, 0xBC, 0x99, 0xA4, 0x1A, 0xE9, 0xE9, 0x56, 0x28, 0xBC, 0x64, 0xF2, 0xF1, 0xB2, 0x0C, 0x2D, 0x7E, 0x9F, 0x51,
    0x77, 0xA3, 0xC2, 0x94, 0xD4, 0x46, 0x22, 0x99, 0xC9, 0xAF, 0xA9, 0xD8, 0x45, 0xBA, 0x75, 0x16, 0x6B, 0x5C, 0x21,
    0x57, 0x67, 0xB1, 0xD6, 0x93, 0x4E, 0x50, 0xC3, 0xDB, 0x36, 0xE8, 0x9B, 0x12, 0x7B, 0x8A, 0x62, 0x2B, 0x12, 0x0F,
    0x67, 0x21};
// Fixed, so every test fabric gets the same IPK.
constexpr uint8_t kIpkEpochKey[FabricInfo::kIpkLength] = {0x4A, 0x71, 0xCD, 0xD7, 0xB2, 0xA3, 0xCA, 0x90,
                                                         0x24, 0xF9, 0x6F, 0x3C, 0x96, 0xA1, 0x9D, 0xEE};

}  // namespace

namespace {

// The fabric added as pending; its index, or kUndefinedFabricIndex. On the stack's thread.
FabricIndex add_pending(FabricId fabric_id, NodeId node_id) {
    // The fixed root pair is copied into a serialized buffer, and its length is set before
    // Deserialize reads it.
    Crypto::P256SerializedKeypair serialized;
    memcpy(serialized.Bytes(), kRootKeypair, sizeof kRootKeypair);
    Crypto::P256Keypair root_key;
    // Only the root key is fixed; the node's key is generated anew on each call.
    Crypto::P256Keypair node_key;
    if (serialized.SetLength(sizeof kRootKeypair) != CHIP_NO_ERROR || root_key.Deserialize(serialized) != CHIP_NO_ERROR ||
        node_key.Initialize(Crypto::ECPKeyTarget::ECDSA) != CHIP_NO_ERROR) {
        // No table state has been touched yet, so a failure here needs no revert.
        return kUndefinedFabricIndex;
    }
    // Each span starts at full buffer capacity for the certificate writers.
    uint8_t root[Credentials::kMaxCHIPCertLength];
    uint8_t noc[Credentials::kMaxCHIPCertLength];
    MutableByteSpan root_span(root);
    MutableByteSpan noc_span(noc);
    // The NOC carries `node_id`, `fabric_id` and no CATs, and is signed by the root key under the
    // root certificate just made.
    if (Credentials::NewRootCert(1, 0, root_key, root_span) != CHIP_NO_ERROR ||
        Credentials::NewNodeOperationalCert(node_id, fabric_id, CATValues(), node_key.Pubkey(), root_span, root_key,
                                            noc_span) != CHIP_NO_ERROR) {
        return kUndefinedFabricIndex;
    }
    FabricTable& table = Server::GetInstance().GetFabricTable();
    FabricIndex added = kUndefinedFabricIndex;
    // The root goes in as pending before the fabric that chains to it.
    if (table.AddNewPendingTrustedRootCert(root_span) != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    // Empty ICAC span: the NOC is issued straight by the root.
    if (table.AddNewPendingFabric(noc_span, ByteSpan(), ByteSpan(kIpkEpochKey), 0xFFF1, &added) != CHIP_NO_ERROR) {
        // Drops the pending root added just before, so a failed call leaves no pending data
        // behind.
        table.RevertPendingFabricData();
        return kUndefinedFabricIndex;
    }
    return added;
}

}  // namespace

// Waits on the stack's thread; a fabric added here stays pending until the test commits or reverts
// it.
FabricIndex AddPendingTestFabric(FabricId fabric_id, NodeId node_id) {
    FabricIndex index = kUndefinedFabricIndex;
    RunOnStackThread([&] { index = add_pending(fabric_id, node_id); });
    return index;
}

FabricIndex CommitTestFabric(FabricId fabric_id, NodeId node_id) {
    FabricIndex index = kUndefinedFabricIndex;
    RunOnStackThread([&] {
        const FabricIndex added = add_pending(fabric_id, node_id);
        // When adding failed, nothing is pending to commit, and the index stays
        // kUndefinedFabricIndex.
        if (added == kUndefinedFabricIndex) return;
        FabricTable& table = Server::GetInstance().GetFabricTable();
        // A failed commit is reverted, and the call reports kUndefinedFabricIndex.
        if (table.CommitPendingFabricData() != CHIP_NO_ERROR) {
            table.RevertPendingFabricData();
            return;
        }
        index = added;
    });
    return index;
}

}  // namespace matter_testing
