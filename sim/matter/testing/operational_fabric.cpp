// Committed fabrics for the tests of operational discovery.
#include "matter_testing/operational_fabric.h"

#include "matter/app/server.h"
#include "matter/core/tlv.h"
#include "core/check.h"
#include "matter_testing/stack_thread.h"

namespace matter_testing {

using namespace chip;

namespace {

std::vector<uint8_t> written(TLV::TLVWriter& writer, const uint8_t* buffer) {
    return std::vector<uint8_t>(buffer, buffer + writer.GetLengthWritten());
}

}  // namespace

std::vector<uint8_t> TestRootPublicKey() {
    std::vector<uint8_t> key{0x04};
    for (uint8_t i = 1; i <= 64; ++i) key.push_back(i);
    return key;
}

std::vector<uint8_t> TestRootCert(const std::vector<uint8_t>& public_key) {
    uint8_t buffer[128];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof buffer);
    TLV::TLVType outer;
    vexo_check(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) == CHIP_NO_ERROR);
    vexo_check(writer.Put(TLV::ContextTag(9), ByteSpan(public_key.data(), public_key.size())) == CHIP_NO_ERROR);
    vexo_check(writer.EndContainer(outer) == CHIP_NO_ERROR);
    return written(writer, buffer);
}

std::vector<uint8_t> TestOperationalCert(FabricId fabric_id, NodeId node_id) {
    uint8_t buffer[64];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof buffer);
    TLV::TLVType outer;
    TLV::TLVType subject;
    vexo_check(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) == CHIP_NO_ERROR);
    vexo_check(writer.StartContainer(TLV::ContextTag(6), TLV::kTLVType_List, subject) == CHIP_NO_ERROR);
    vexo_check(writer.Put(TLV::ContextTag(17), node_id) == CHIP_NO_ERROR);
    vexo_check(writer.Put(TLV::ContextTag(21), fabric_id) == CHIP_NO_ERROR);
    vexo_check(writer.EndContainer(subject) == CHIP_NO_ERROR);
    vexo_check(writer.EndContainer(outer) == CHIP_NO_ERROR);
    return written(writer, buffer);
}

FabricIndex AddPendingTestFabric(FabricId fabric_id, NodeId node_id) {
    const std::vector<uint8_t> root = TestRootCert(TestRootPublicKey());
    const std::vector<uint8_t> noc = TestOperationalCert(fabric_id, node_id);
    FabricIndex index = kUndefinedFabricIndex;
    RunOnStackThread([&] {
        FabricTable& table = Server::GetInstance().GetFabricTable();
        FabricIndex added = kUndefinedFabricIndex;
        if (table.AddNewPendingTrustedRootCert(ByteSpan(root.data(), root.size())) != CHIP_NO_ERROR) return;
        if (table.AddNewPendingFabric(ByteSpan(noc.data(), noc.size()), ByteSpan(), 0xFFF1, &added) != CHIP_NO_ERROR) {
            table.RevertPendingFabricData();
            return;
        }
        index = added;
    });
    return index;
}

FabricIndex CommitTestFabric(FabricId fabric_id, NodeId node_id) {
    FabricIndex index = AddPendingTestFabric(fabric_id, node_id);
    if (index == kUndefinedFabricIndex) return index;
    RunOnStackThread([&] {
        FabricTable& table = Server::GetInstance().GetFabricTable();
        if (table.CommitPendingFabricData() != CHIP_NO_ERROR) {
            table.RevertPendingFabricData();
            index = kUndefinedFabricIndex;
        }
    });
    return index;
}

}  // namespace matter_testing
