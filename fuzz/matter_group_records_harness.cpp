/*
 * Puts the input's records into the key-value store in place of the stored groups, key sets and
 * group key map of fabrics 1 and 2, then has the fabric's controller read and write them through
 * Group Key Management and Groups. The first call starts the stack, joins the test network and
 * commissions the controller; the static driver and storage then serve every later input. Every
 * command goes through invoke, which stops the run on a bare Failure. The reads come before the
 * writes, so the checks on what is listed see the input's records as loaded. The writes then look
 * for what was answered Success in what reads back.
 */
#include "matter_group_records_harness.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "core/check.h"
#include "matter/app/clusters.h"
#include "matter/app/interaction_model.h"
#include "matter/app/server.h"
#include "matter/platform/kvs.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;
using matter_testing::EdgeDriver;
using matter_testing::from_hex;
using matter_testing::InvokeResult;
using matter_testing::RunOnStackThread;

// Each record's first byte modulo 3 picks one of these, and the result names the key "f/<fabric in
// hex>/<kind>".
constexpr const char* kKinds[] = {"gt", "gk", "gm"};
// CommissionAndConnect must return this index, and write_map writes as a subject of it.
constexpr FabricIndex kFabric = 1;
constexpr size_t kMaxKeySets = 3;
constexpr size_t kMaxEntries = 4;

// A command passes when it has a response, or a status other than Failure, or a cluster status;
// only a bare Failure without a cluster status stops the run.
InvokeResult invoke(EdgeDriver& driver, EndpointId endpoint, ClusterId cluster, CommandId command, const char* hex) {
    const InvokeResult result = driver.InvokeRaw(endpoint, cluster, command, from_hex(hex));
    vexo_check(result.has_response || result.status != Status::Failure || result.has_cluster_status,
               "a command is not answered");
    return result;
}

// The key set ids KeySetReadAllIndices lists.
std::vector<uint16_t> all_indices(EdgeDriver& driver) {
    // The answer is entered twice, first the outer structure and then its list, and each element
    // must read as a 16-bit id. The first Next that fails ends the list.
    const InvokeResult result =
        invoke(driver, 0, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetReadAllIndices::Id, "15 18");
    vexo_check(result.has_response, "the indices are not answered");
    TLV::TLVReader reader;
    reader.Init(result.response.data(), result.response.size());
    TLV::TLVType outer, list;
    vexo_check(reader.Next() == CHIP_NO_ERROR && reader.EnterContainer(outer) == CHIP_NO_ERROR);
    vexo_check(reader.Next() == CHIP_NO_ERROR && reader.EnterContainer(list) == CHIP_NO_ERROR);
    std::vector<uint16_t> ids;
    while (reader.Next() == CHIP_NO_ERROR) {
        uint16_t id = 0;
        vexo_check(reader.Get(id) == CHIP_NO_ERROR, "an index is not a key set id");
        ids.push_back(id);
    }
    // The list must hold at least one id and at most three, and set 0 must come first.
    vexo_check(ids.size() <= kMaxKeySets, "more key sets than a fabric holds");
    vexo_check(!ids.empty() && ids[0] == 0, "the IPK's set is not listed first");
    return ids;
}

// KeySetRead of `id`: found or not; a found set never carries an epoch key.
bool read_set(EdgeDriver& driver, uint16_t id) {
    char hex[32];
    // The id goes low byte first: 0x0102 gives "0201". The whole text is 17 characters, which fits
    // the 32-byte buffer.
    snprintf(hex, sizeof hex, "15 2500 %02x%02x 18", id & 0xFF, id >> 8);
    const InvokeResult result = invoke(driver, 0, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetRead::Id, hex);
    // A read without a response may only be NotFound, and that counts as "not found".
    if (!result.has_response) {
        vexo_check(result.status == Status::NotFound, "a key set read fails otherwise than not found");
        return false;
    }
    // The read's answer is decoded with KeySetWrite's request type, and only its groupKeySet field
    // is checked.
    GroupKeyManagement::Commands::KeySetWrite::DecodableType same_layout;
    vexo_check(result.Decode(same_layout) == CHIP_NO_ERROR, "a key set read does not decode");
    const auto& set = same_layout.groupKeySet;
    vexo_check(set.groupKeySetID == id, "another key set is read");
    vexo_check(set.epochKey0.IsNull() && set.epochKey1.IsNull() && set.epochKey2.IsNull(), "an epoch key is read back");
    return true;
}

// The entries of a list attribute as fabric 1 reads it.
size_t list_entries(EdgeDriver& driver, AttributeId attribute, bool filtered) {
    std::vector<uint8_t> value;
    vexo_check(driver.ReadAttribute(ConcreteAttributePath(0, GroupKeyManagement::Id, attribute), value, filtered) ==
                   CHIP_NO_ERROR,
               "a list attribute does not read");
    TLV::TLVReader reader;
    reader.Init(value.data(), value.size());
    TLV::TLVType list;
    vexo_check(reader.Next() == CHIP_NO_ERROR && reader.EnterContainer(list) == CHIP_NO_ERROR);
    size_t count = 0;
    while (reader.Next() == CHIP_NO_ERROR) ++count;
    return count;
}

// Writes GroupKeyMap directly on the stack thread under a CASE access context for fabric 1 and the
// commissioner node. WriteAttribute needs the reader positioned on the first element, so a failing
// Next is turned into the status instead.
Status write_map(const char* hex) {
    Status status = Status::Failure;
    const std::vector<uint8_t> bytes = from_hex(hex);
    RunOnStackThread([&] {
        AttributeAccessContext context;
        context.subject.fabricIndex = kFabric;
        context.subject.authMode = Access::AuthMode::kCase;
        context.subject.subject = EdgeDriver::kCommissionerNodeId;
        ScopedAttributeAccessContext scope(context);
        TLV::TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        CHIP_ERROR err = reader.Next();
        if (err == CHIP_NO_ERROR) {
            err = WriteAttribute(ConcreteAttributePath(0, GroupKeyManagement::Id, GroupKeyManagement::Attributes::GroupKeyMap::Id),
                                 reader);
        }
        status = StatusFromChipError(err);
    });
    return status;
}

}  // namespace

// The statics are only null on the first call, so the stack, the network and the commissioning
// happen once per run.
void matter_group_records_feed(const uint8_t* data, size_t size) {
    static EdgeDriver* driver = nullptr;
    static KvsPersistentStorageDelegate* storage = nullptr;
    if (driver == nullptr) {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        driver = new EdgeDriver();
        storage = new KvsPersistentStorageDelegate();
        vexo_check(driver->CommissionAndConnect(0x1234, 0x5678) == kFabric, "the fabric is not commissioned");
    }
    // The input's records in place of the stored ones.
    RunOnStackThread([&] {
        // All six keys of fabrics 1 and 2 are deleted first, so what the store holds for them
        // comes from this input alone.
        for (unsigned fabric = 1; fabric <= 2; ++fabric) {
            for (const char* kind : kKinds) {
                char key[16];
                snprintf(key, sizeof key, "f/%x/%s", fabric, kind);
                (void)storage->SyncDeleteKeyValue(key);
            }
        }
        // Each record is a 4-byte head followed by its bytes, and a tail shorter than four bytes
        // is ignored. For example, 01 02 05 00 gives kind 1 "gk", fabric 2, length 5 and the key
        // "f/2/gk". A length past the end is cut to what remains. A later record under the same
        // key is written after an earlier one.
        size_t at = 0;
        while (at + 4 <= size) {
            const uint8_t kind = data[at] % 3;
            const uint8_t fabric = data[at + 1];
            size_t length = data[at + 2] | (size_t{data[at + 3]} << 8);
            at += 4;
            length = std::min(length, size - at);
            char key[16];
            snprintf(key, sizeof key, "f/%x/%s", static_cast<unsigned>(fabric), kKinds[kind]);
            const uint8_t none = 0;
            // Records for fabric index 0 are skipped, but their bytes are still consumed. A zero
            // length passes &none so that the pointer stays inside an object.
            if (fabric != kUndefinedFabricIndex) {
                (void)storage->SyncSetKeyValue(key, length > 0 ? data + at : &none, static_cast<uint16_t>(length));
            }
            at += length;
        }
    });

    // Read as they are.
    for (uint16_t id : all_indices(*driver)) vexo_check(read_set(*driver, id), "a listed key set does not read");
    (void)read_set(*driver, 0x0102);
    // Both the fabric-filtered and the unfiltered views must stay within the limits.
    for (bool filtered : {true, false}) {
        vexo_check(list_entries(*driver, GroupKeyManagement::Attributes::GroupTable::Id, filtered) <= kMaxEntries,
                   "more groups than the table holds");
        vexo_check(list_entries(*driver, GroupKeyManagement::Attributes::GroupKeyMap::Id, filtered) <= kMaxEntries,
                   "more map entries than it holds");
    }
    vexo_check(invoke(*driver, 1, Groups::Id, Groups::Commands::GetGroupMembership::Id, "15 3600 18 18").has_response,
               "the membership is not answered");

    // Written over: what is answered Success reads back.
    const InvokeResult written =
        invoke(*driver, 0, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetWrite::Id,
               "15 3500 2500 7700 2401 00 3002 10 000102030405060708090a0b0c0d0e0f 2403 01 3404 3405 3406 3407 18 18");
    // These three statuses are the accepted answers; any other status stops the run.
    vexo_check(written.status == Status::Success || written.status == Status::ResourceExhausted ||
                   written.status == Status::Failure,
               "a key set write is answered otherwise");
    if (written.status == Status::Success) {
        // Set 0x77 is the one the write above names, so a Success must both read back and be
        // listed.
        vexo_check(read_set(*driver, 0x77), "a written key set does not read");
        const std::vector<uint16_t> ids = all_indices(*driver);
        vexo_check(std::find(ids.begin(), ids.end(), 0x77) != ids.end(), "a written key set is not listed");
    }
    const InvokeResult added = invoke(*driver, 1, Groups::Id, Groups::Commands::AddGroup::Id, "15 2500 4200 2c01 02 6677 18");
    vexo_check(added.has_response, "AddGroup is not answered");
    // { 0: status, ... }: Success is 15 24 00 00.
    if (added.response.size() > 3 && added.response[3] == 0x00) {
        const InvokeResult viewed = invoke(*driver, 1, Groups::Id, Groups::Commands::ViewGroup::Id, "15 2500 4200 18");
        vexo_check(viewed.has_response && viewed.response.size() > 3 && viewed.response[3] == 0x00,
                   "an added group is not viewed");
    }
    const Status mapped = write_map("15 24 01 42 24 02 77 18");
    // Only a Success is followed up, and then the filtered map must hold at least one entry.
    if (mapped == Status::Success) {
        vexo_check(list_entries(*driver, GroupKeyManagement::Attributes::GroupKeyMap::Id, true) >= 1,
                   "a written map entry does not read");
    }
    (void)invoke(*driver, 0, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetRemove::Id, "15 2500 7700 18");
    (void)invoke(*driver, 1, Groups::Id, Groups::Commands::RemoveAllGroups::Id, "15 18");
}

}  // namespace fuzz
