// Group Key Management on a commissioned device: KeySetWrite's checks and statuses, the
// sets read back without their keys, the identity protection key's set 0, the limits,
// KeySetRemove, the GroupTable and GroupKeyMap attributes, and what is kept: across a
// restart, gone with the fabric and with every fabric.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "matter/app/clusters.h"
#include "matter/app/interaction_model.h"
#include "matter/app/server.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;
using matter_testing::EdgeDriver;
using matter_testing::from_hex;
using matter_testing::InvokeResult;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;

// Hexadecimal as the tests write it (spaces between the elements) to compare with to_hex.
std::string H(const char* spaced) { return to_hex(from_hex(spaced)); }

// Group Key Management is on the root endpoint, and the Groups commands in these tests go to
// endpoint 1.
constexpr EndpointId kRoot = 0;
constexpr EndpointId kLight = 1;
// Both attribute paths are on the root endpoint. read_hex reads either one, and kGroupKeyMap is
// also where write_map writes.
const ConcreteAttributePath kGroupKeyMap(kRoot, GroupKeyManagement::Id, GroupKeyManagement::Attributes::GroupKeyMap::Id);
const ConcreteAttributePath kGroupTable(kRoot, GroupKeyManagement::Id, GroupKeyManagement::Attributes::GroupTable::Id);

// A written epoch key: its 16 bytes (or another length) and its start time.
struct Epoch {
    // Any length may be given, so KeySetWrite's length checks can be driven with 15 or 17 bytes.
    std::vector<uint8_t> key;
    uint64_t start;
};
using MaybeEpoch = std::optional<Epoch>;

// KeySetWrite's fields: { 0: { 0: id, 1: policy, 2..7: the keys and start times, null when absent } }.
std::vector<uint8_t> key_set_fields(uint16_t id, std::vector<MaybeEpoch> epochs, uint8_t policy = 0,
                                    bool key_without_time = false) {
    // 512 bytes hold the largest set these tests build, which is three keys and their times. At
    // the end the buffer is cut to the written length.
    std::vector<uint8_t> buffer(512);
    TLV::TLVWriter w;
    w.Init(buffer.data(), buffer.size());
    TLV::TLVType outer, set;
    vexo_check(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) == CHIP_NO_ERROR);
    vexo_check(w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, set) == CHIP_NO_ERROR);
    vexo_check(w.Put(TLV::ContextTag(0), id) == CHIP_NO_ERROR);
    vexo_check(w.Put(TLV::ContextTag(1), policy) == CHIP_NO_ERROR);
    // Padding to three entries makes every missing trailing epoch a null pair, so {key(1, 100)}
    // still writes all eight fields. Epochs beyond the third are dropped.
    epochs.resize(3);
    for (uint8_t i = 0; i < 3; ++i) {
        // Epoch i takes tag 2+2i for its key and 3+2i for its start, so epoch 1 writes tags 4 and
        // 5 and epoch 2 writes tags 6 and 7.
        const uint8_t tag = static_cast<uint8_t>(2 + 2 * i);
        if (epochs[i]) {
            vexo_check(w.Put(TLV::ContextTag(tag), ByteSpan(epochs[i]->key.data(), epochs[i]->key.size())) == CHIP_NO_ERROR);
            // Only the first epoch can be written with a key and a null start, the case
            // KeySetWrite must refuse as a key without its time.
            if (key_without_time && i == 0) {
                vexo_check(w.PutNull(TLV::ContextTag(tag + 1)) == CHIP_NO_ERROR);
            } else {
                vexo_check(w.Put(TLV::ContextTag(tag + 1), epochs[i]->start) == CHIP_NO_ERROR);
            }
        } else {
            // An absent epoch is written as two nulls rather than left out, so the command always
            // carries every field.
            vexo_check(w.PutNull(TLV::ContextTag(tag)) == CHIP_NO_ERROR);
            vexo_check(w.PutNull(TLV::ContextTag(tag + 1)) == CHIP_NO_ERROR);
        }
    }
    vexo_check(w.EndContainer(set) == CHIP_NO_ERROR);
    vexo_check(w.EndContainer(outer) == CHIP_NO_ERROR);
    // The returned vector is exactly the encoded command fields, as InvokeRaw takes them.
    buffer.resize(w.GetLengthWritten());
    return buffer;
}

// The Group Key Management cluster's data version.
DataVersion data_version() {
    DataVersion version = 0;
    // The version is read on the stack thread; a cluster with no version storage gives 0. The
    // tests only compare versions for a change, never for a value.
    RunOnStackThread([&] {
        const DataVersion* stored = emberAfDataVersionStorage(ConcreteClusterPath(kRoot, GroupKeyManagement::Id));
        version = stored ? *stored : 0;
    });
    return version;
}

// The key is length copies of the fill byte. For example, key(0xAA, 1000) is sixteen 0xAA bytes
// starting at 1000, which lets a test search the response hex for those bytes.
Epoch key(uint8_t fill, uint64_t start, size_t length = 16) { return Epoch{std::vector<uint8_t>(length, fill), start}; }

InvokeResult write_set(EdgeDriver& driver, const std::vector<uint8_t>& fields) {
    return driver.InvokeRaw(kRoot, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetWrite::Id, fields);
}
InvokeResult read_set(EdgeDriver& driver, uint16_t id) {
    char hex[32];
    // The set id goes into the request low byte first, so id 0x0102 gives "0201" and id 7 gives
    // "0700".
    snprintf(hex, sizeof hex, "15 2500 %02x%02x 18", id & 0xFF, id >> 8);
    return driver.InvokeRaw(kRoot, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetRead::Id, from_hex(hex));
}
InvokeResult remove_set(EdgeDriver& driver, uint16_t id) {
    char hex[32];
    // The request has the same shape as read_set's: one field holding the id, low byte first.
    snprintf(hex, sizeof hex, "15 2500 %02x%02x 18", id & 0xFF, id >> 8);
    return driver.InvokeRaw(kRoot, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetRemove::Id, from_hex(hex));
}
std::string all_indices(EdgeDriver& driver) {
    const InvokeResult result = driver.InvokeRaw(kRoot, GroupKeyManagement::Id,
                                                 GroupKeyManagement::Commands::KeySetReadAllIndices::Id, from_hex("15 18"));
    // A response comes back as hex; otherwise the status is spelled out. A refused command then
    // shows its status in the failed comparison rather than looking like an empty value.
    return result.has_response ? to_hex(result.response) : "status " + std::to_string(static_cast<int>(result.status));
}
std::string read_hex(EdgeDriver& driver, const ConcreteAttributePath& path, bool filtered = false) {
    std::vector<uint8_t> value;
    // filtered asks for a fabric-filtered read. Any read error becomes text that no expected hex
    // string can equal.
    const CHIP_ERROR err = driver.ReadAttribute(path, value, filtered);
    return err == CHIP_NO_ERROR ? to_hex(value) : std::string("error ") + err.Format();
}

// Writes the group key map (TLV in hexadecimal) as the fabric's administrator.
Status write_map(FabricIndex fabric, const char* hex) {
    Status status = Status::Failure;
    const std::vector<uint8_t> bytes = from_hex(hex);
    RunOnStackThread([&] {
        // The write goes straight to WriteAttribute rather than through a driver. It runs under a
        // CASE subject of the given fabric, set only for the lambda's scope.
        AttributeAccessContext context;
        context.subject.fabricIndex = fabric;
        context.subject.authMode = Access::AuthMode::kCase;
        context.subject.subject = 0x1111;
        ScopedAttributeAccessContext scope(context);
        TLV::TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        // The reader must be positioned on the value's first element before WriteAttribute. A
        // decode error there skips the write and becomes the status.
        CHIP_ERROR err = reader.Next();
        if (err == CHIP_NO_ERROR) err = WriteAttribute(kGroupKeyMap, reader);
        status = StatusFromChipError(err);
    });
    return status;
}

// A device with one fabric, the driver in a CASE session of it.
FabricIndex commissioned(EdgeDriver& driver, FabricId fabric_id = 0x1234) {
    // Returns the fabric index the device gave, which write_map and RemoveFabric need.
    return driver.CommissionAndConnect(fabric_id, 0x5678);
}

TEST(GroupKeySets, KeySetWriteChecksEachEpochKeyAndAnswersTheStandardsStatus) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        commissioned(driver);
        const struct {
            const char* what;
            std::vector<uint8_t> fields;
            Status status;
        } cases[] = {
            {"one key", key_set_fields(1, {key(1, 100)}), Status::Success},
            {"three keys", key_set_fields(2, {key(1, 100), key(2, 200), key(3, 300)}), Status::Success},
            {"the IPK's set", key_set_fields(0, {key(1, 100)}), Status::InvalidCommand},
            {"no first key", key_set_fields(3, {}), Status::InvalidCommand},
            {"a first key without its time", key_set_fields(3, {key(1, 100)}, 0, true), Status::InvalidCommand},
            {"a first key starting at 0", key_set_fields(3, {key(1, 0)}), Status::InvalidCommand},
            {"a short first key", key_set_fields(3, {key(1, 100, 15)}), Status::ConstraintError},
            {"a long second key", key_set_fields(3, {key(1, 100), key(2, 200, 17)}), Status::ConstraintError},
            {"a second key not later", key_set_fields(3, {key(1, 100), key(2, 100)}), Status::InvalidCommand},
            {"a third key without a second", key_set_fields(3, {key(1, 100), std::nullopt, key(3, 300)}),
             Status::InvalidCommand},
            {"cache and sync", key_set_fields(3, {key(1, 100)}, 1), Status::ConstraintError},
            {"a set id beyond the two kept", key_set_fields(3, {key(1, 100)}), Status::ResourceExhausted},
            {"a kept set written again", key_set_fields(1, {key(9, 900)}), Status::Success},
            {"no fields", from_hex("15 18"), Status::InvalidCommand},
            {"a set that is not a structure", from_hex("15 2400 01 18"), Status::InvalidCommand},
        };
        // The cases run in order against one device, and later cases depend on earlier ones. A new
        // id 3 is ResourceExhausted only because the first two cases kept sets 1 and 2. Rewriting
        // set 1 still succeeds, since a kept set is replaced rather than added.
        for (const auto& c : cases) EXPECT_EQ(write_set(driver, c.fields).status, c.status) << c.what;
        // Set 1 as written last; nothing of the refused ones.
        EXPECT_EQ(all_indices(driver), H("15 3600 0400 0401 0402 18 18"));
    }));
}

TEST(GroupKeySets, ASetIsReadBackWithItsStartTimesAndNeverItsKeys) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        commissioned(driver);
        // Set 0x0102 has two epochs, so the read shows two start times and nulls for the third.
        ASSERT_EQ(write_set(driver, key_set_fields(0x0102, {key(0xAA, 1000), key(0xBB, 70000)})).status, Status::Success);
        const InvokeResult read = read_set(driver, 0x0102);
        ASSERT_TRUE(read.has_response);
        // { 0: { 0: 0x0102, 1: 0, 2: null, 3: 1000, 4: null, 5: 70000, 6: null, 7: null } }
        EXPECT_EQ(to_hex(read.response), H("15 3500 2500 0201 2401 00 3402 2503 e803 3404 2605 70110100 3406 3407 18 18"));
        // The first epoch's key bytes (0xAA) must appear nowhere in the encoded response.
        EXPECT_EQ(to_hex(read.response).find("aaaa"), std::string::npos);
        // The identity protection key's set: listed, read with no key, neither written nor removed.
        const InvokeResult ipk = read_set(driver, 0);
        ASSERT_TRUE(ipk.has_response);
        EXPECT_EQ(to_hex(ipk.response), H("15 3500 2400 00 2401 00 3402 2403 00 3404 3405 3406 3407 18 18"));
        // Removing set 0 is refused as InvalidCommand, not NotFound, because the read above shows
        // the set exists.
        EXPECT_EQ(remove_set(driver, 0).status, Status::InvalidCommand);
        // Set 7 was never written, so both the read and the remove answer NotFound.
        EXPECT_EQ(read_set(driver, 7).status, Status::NotFound);
        EXPECT_EQ(remove_set(driver, 7).status, Status::NotFound);
    }));
}

TEST(GroupKeySets, RemovingASetUnmapsItsGroupsAndTheAttributesShowEachFabricsOwn) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        const FabricIndex fabric = commissioned(driver);
        ASSERT_EQ(write_set(driver, key_set_fields(1, {key(1, 100)})).status, Status::Success);
        ASSERT_EQ(write_set(driver, key_set_fields(2, {key(2, 100)})).status, Status::Success);
        // Group 5 on the light, with a name; the change moves the data version on.
        const DataVersion before = data_version();
        // The whole AddGroup response is compared, not only its status.
        ASSERT_EQ(driver.InvokeRaw(kLight, Groups::Id, Groups::Commands::AddGroup::Id, from_hex("15 240005 2c0103616263 18"))
                      .response,
                  from_hex("15 240000 240105 18"));
        // The command went to the Groups cluster on endpoint 1, yet Group Key Management's version
        // must still move on, because its GroupTable shows the new group.
        EXPECT_NE(data_version(), before);
        EXPECT_EQ(read_hex(driver, kGroupTable), H("16" "15 240105 3602 0401 18 2c0303616263 24fe01 18" "18"));
        // The map: group 5 to set 1, group 6 to set 2; a group takes one set; the IPK none.
        EXPECT_EQ(write_map(fabric, "16 15 240105 240201 18 15 240106 240202 18 18"), Status::Success);
        EXPECT_EQ(read_hex(driver, kGroupKeyMap, true), H("16" "15 240105 240201 24fe01 18" "15 240106 240202 24fe01 18" "18"));
        // This write and the next two are refused and change nothing. The map read after set 1's
        // removal shows no trace of them.
        EXPECT_EQ(write_map(fabric, "15 240105 240202 18"), Status::ConstraintError);
        EXPECT_EQ(write_map(fabric, "16 15 240107 240200 18 18"), Status::ConstraintError);
        EXPECT_EQ(write_map(fabric, "16 15 240107 18 18"), Status::InvalidDataType);
        // Five entries for one fabric are more than the map keeps, so the whole list is refused.
        // None of its groups appear in the later reads.
        EXPECT_EQ(write_map(fabric, "16 15 240101 240201 18 15 240102 240201 18 15 240103 240201 18 15 240104 240201 18"
                                    " 15 240108 240201 18 18"),
                  Status::ResourceExhausted);
        // With no fabric in the access context, the map cannot be written at all.
        EXPECT_EQ(write_map(kUndefinedFabricIndex, "16 18"), Status::UnsupportedAccess);
        // Removing set 1 unmaps group 5.
        const DataVersion mapped = data_version();
        // Removing the set also removes its map entry, and the data version moves on.
        ASSERT_EQ(remove_set(driver, 1).status, Status::Success);
        EXPECT_NE(data_version(), mapped);
        EXPECT_EQ(read_hex(driver, kGroupKeyMap, true), H("16" "15 240106 240202 24fe01 18" "18"));
        EXPECT_EQ(all_indices(driver), H("15 3600 0400 0402 18 18"));
        // A second fabric sees its own only when the read is filtered, every fabric's otherwise.
        EdgeDriver other;
        const FabricIndex second = commissioned(other, 0x9999);
        EXPECT_EQ(read_hex(other, kGroupKeyMap, true), H("16" "18"));
        // Read unfiltered from the second fabric, the list still shows the first fabric's entry.
        EXPECT_EQ(read_hex(other, kGroupKeyMap, false), H("16" "15 240106 240202 24fe01 18" "18"));
        // Key sets are kept per fabric. The second fabric lists only the identity protection key's
        // set 0 and cannot read the first fabric's set 2.
        EXPECT_EQ(all_indices(other), H("15 3600 0400 18 18"));
        EXPECT_EQ(read_set(other, 2).status, Status::NotFound);
        (void)second;
    }));
}

TEST(GroupKeySets, GroupsAndKeySetsAreKeptAcrossARestartAndGoWithTheirFabric) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        const FabricIndex fabric = commissioned(driver);
        ASSERT_EQ(write_set(driver, key_set_fields(1, {key(1, 100)})).status, Status::Success);
        ASSERT_EQ(driver.InvokeRaw(kLight, Groups::Id, Groups::Commands::AddGroup::Id, from_hex("15 240005 2c0100 18")).status,
                  Status::Success);
        EXPECT_EQ(write_map(fabric, "16 15 240105 240201 18 18"), Status::Success);
        // The first fabric has index 1, so its three stored entries sit under "f/1/" in the
        // platform's store.
        for (const char* key : {"f/1/gt", "f/1/gk", "f/1/gm"}) EXPECT_EQ(platform.store.values.count(key), 1u) << key;

        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        // A new CASE session is set up after the restart, before the driver invokes again.
        ASSERT_EQ(driver.EstablishCase(fabric), CHIP_NO_ERROR);
        EXPECT_EQ(all_indices(driver), H("15 3600 0400 0401 18 18"));
        EXPECT_EQ(read_hex(driver, kGroupKeyMap, true), H("16" "15 240105 240201 24fe01 18" "18"));
        // After the restart, the group still lists its endpoint in the fabric-filtered read.
        EXPECT_EQ(read_hex(driver, kGroupTable, true), H("16" "15 240105 3602 0401 18 24fe01 18" "18"));

        // RemoveFabric takes them.
        EXPECT_EQ(driver.RemoveFabric(fabric).status, Status::Success);
        for (const char* key : {"f/1/gt", "f/1/gk", "f/1/gm"}) EXPECT_EQ(platform.store.values.count(key), 0u) << key;
    }));
}

TEST(GroupKeySets, TheRemovalOfEveryFabricTakesEveryFabricsGroupsAndKeySets) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver first, second;
        const FabricIndex one = commissioned(first, 0x1111);
        const FabricIndex two = commissioned(second, 0x2222);
        for (EdgeDriver* d : {&first, &second}) {
            // Both fabrics write a set with the same id and add the same group, and each is stored
            // under its own fabric index.
            ASSERT_EQ(write_set(*d, key_set_fields(1, {key(1, 100)})).status, Status::Success);
            ASSERT_EQ(d->InvokeRaw(kLight, Groups::Id, Groups::Commands::AddGroup::Id, from_hex("15 240005 2c0100 18")).status,
                      Status::Success);
        }
        // Only the second fabric writes a map, so no "f/1/gm" entry is expected.
        EXPECT_EQ(write_map(two, "16 15 240105 240201 18 18"), Status::Success);
        for (const char* key : {"f/1/gt", "f/1/gk", "f/2/gt", "f/2/gk", "f/2/gm"}) {
            EXPECT_EQ(platform.store.values.count(key), 1u) << key;
        }
        // As a factory reset does: every fabric removed, and nothing of any left.
        RunOnStackThread([] { Server::GetInstance().GetFabricTable().DeleteAllFabrics(); });
        for (const auto& [key, value] : platform.store.values) {
            // rfind at position 0 tests for the "f/" prefix, so no per-fabric entry of any index
            // may remain.
            EXPECT_NE(key.rfind("f/", 0), 0u) << key;
            (void)value;
        }
        // A fabric commissioned afterwards (a new index) starts with none.
        EdgeDriver next;
        const FabricIndex three = commissioned(next, 0x3333);
        EXPECT_NE(three, one);
        // An unfiltered GroupTable read lists every fabric's groups, so an empty list shows that
        // neither earlier fabric's groups survived.
        EXPECT_EQ(read_hex(next, kGroupTable, false), H("16 18"));
        // The new fabric lists only the identity protection key's set 0.
        EXPECT_EQ(all_indices(next), H("15 3600 0400 18 18"));
    }));
}

}  // namespace
