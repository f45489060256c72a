// The fabrics' stored groups and key sets: the records' exact bytes, the round trip, the
// limits a store refuses, damaged records taken as empty, and a fabric's removal.
#include "group_data_i.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "matter_testing/bytes.h"

namespace {

using namespace chip;
using namespace chip::app;
namespace GD = chip::app::GroupData;
using matter_testing::from_hex;
using matter_testing::to_hex;

// String keys and byte values in memory.
class MapStorage final : public PersistentStorageDelegate {
public:
    std::map<std::string, std::vector<uint8_t>> values;
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        const size_t length = it->second.size();
        if (length > size) {
            size = 0;
            return CHIP_ERROR_BUFFER_TOO_SMALL;
        }
        if (length != 0 && buffer != nullptr) memcpy(buffer, it->second.data(), length);
        size = static_cast<uint16_t>(length);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        values[key] = std::vector<uint8_t>(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        return values.erase(key) ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
};

GD::Group group(GroupId id, EndpointId endpoint, const char* name) {
    GD::Group g;
    g.id = id;
    g.endpoint = endpoint;
    g.name_length = static_cast<uint8_t>(strlen(name));
    memcpy(g.name, name, g.name_length);
    return g;
}

GD::KeySet key_set(KeysetId id, uint8_t keys, uint64_t first_start = 1000) {
    GD::KeySet k;
    k.id = id;
    k.key_count = keys;
    for (uint8_t i = 0; i < keys; ++i) {
        memset(k.keys[i], 0xA0 + i, GD::kEpochKeyLength);
        k.start_times[i] = first_start + i;
    }
    return k;
}

// Stores a single group, key set and map entry for fabric 2, then compares each record's bytes.
// Every record starts with version 1 and count 1, and every number is little-endian. For example,
// group 0x0105 is written as "0501", and a start time of 1000 is written as "e803000000000000".
TEST(GroupDataRecords, EachListIsStoredInItsExactLayout) {
    MapStorage storage;
    GD::GroupList groups;
    groups.items[groups.count++] = group(0x0105, 1, "abc");
    ASSERT_EQ(GD::StoreGroups(storage, 2, groups), CHIP_NO_ERROR);
    // The name length is 3 and the name is padded with zeros to 16 bytes.
    EXPECT_EQ(to_hex(storage.values.at("f/2/gt")), "0101" "0501" "0100" "03" "61626300000000000000000000000000");

    GD::KeySetList sets;
    sets.items[sets.count++] = key_set(0x0102, 1);
    ASSERT_EQ(GD::StoreKeySets(storage, 2, sets), CHIP_NO_ERROR);
    // Key set 0x0102 has policy 0 and one key. The key is sixteen bytes of 0xA0. The two unused
    // key slots are 32 zero bytes, which is 64 hex digits. Then comes the start time 1000,
    // followed by two zero start times, which is 16 bytes or 32 hex digits.
    EXPECT_EQ(to_hex(storage.values.at("f/2/gk")),
              std::string("0101" "0201" "00" "01") + "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0" + std::string(64, '0') +
                  "e803000000000000" + std::string(32, '0'));

    GD::KeyMapList map;
    map.items[map.count++] = GD::KeyMapEntry{0x0105, 0x0102};
    ASSERT_EQ(GD::StoreKeyMap(storage, 2, map), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(storage.values.at("f/2/gm")), "0101" "0501" "0201");

    // An empty list has no record.
    ASSERT_EQ(GD::StoreKeyMap(storage, 2, GD::KeyMapList()), CHIP_NO_ERROR);
    // Storing an empty list removes the record that the earlier store wrote.
    EXPECT_EQ(storage.values.count("f/2/gm"), 0u);
}

// Stores full or edge-case lists for fabric 0xA and checks that each one loads back unchanged.
TEST(GroupDataRecords, ListsLoadBackAsTheyWereStored) {
    MapStorage storage;
    GD::GroupList groups;
    groups.items[groups.count++] = group(5, 1, "kitchen");
    // Group 5 on a second endpoint is a separate entry, and it has an empty name.
    groups.items[groups.count++] = group(5, 2, "");
    // The name is exactly 16 characters, so it fills the field and has no terminator.
    groups.items[groups.count++] = group(7, 1, "0123456789abcdef");
    GD::KeySetList sets;
    // This set uses all three epoch keys, with start times 1000, 1001 and 1002.
    sets.items[sets.count++] = key_set(1, 3);
    // The highest key set id is accepted.
    sets.items[sets.count++] = key_set(0xFFFF, 1);
    GD::KeyMapList map;
    map.items[map.count++] = GD::KeyMapEntry{5, 1};
    ASSERT_EQ(GD::StoreGroups(storage, 0xA, groups), CHIP_NO_ERROR);
    ASSERT_EQ(GD::StoreKeySets(storage, 0xA, sets), CHIP_NO_ERROR);
    ASSERT_EQ(GD::StoreKeyMap(storage, 0xA, map), CHIP_NO_ERROR);

    GD::GroupList groups_back;
    GD::KeySetList sets_back;
    GD::KeyMapList map_back;
    ASSERT_EQ(GD::LoadGroups(storage, 0xA, groups_back), CHIP_NO_ERROR);
    ASSERT_EQ(GD::LoadKeySets(storage, 0xA, sets_back), CHIP_NO_ERROR);
    ASSERT_EQ(GD::LoadKeyMap(storage, 0xA, map_back), CHIP_NO_ERROR);
    ASSERT_EQ(groups_back.count, 3);
    EXPECT_EQ(std::string(groups_back.items[0].name, groups_back.items[0].name_length), "kitchen");
    EXPECT_EQ(groups_back.items[1].endpoint, 2);
    EXPECT_EQ(std::string(groups_back.items[2].name, groups_back.items[2].name_length), "0123456789abcdef");
    ASSERT_EQ(sets_back.count, 2);
    // Compares the loaded set with the stored one byte for byte, which covers every key and start
    // time.
    EXPECT_EQ(memcmp(&sets_back.items[0], &sets.items[0], sizeof(GD::KeySet)), 0);
    EXPECT_EQ(sets_back.items[1].id, 0xFFFF);
    ASSERT_EQ(map_back.count, 1);
    EXPECT_EQ(map_back.items[0].key_set, 1);
    // Another fabric has none.
    ASSERT_EQ(GD::LoadGroups(storage, 0xB, groups_back), CHIP_NO_ERROR);
    // The load empties the list, which still holds the fabric 0xA groups from before.
    EXPECT_EQ(groups_back.count, 0);
}

// Each bad key set is stored on its own into fresh storage. The store must refuse it and leave
// storage untouched.
TEST(GroupDataRecords, EntriesOutOfTheLimitsAreNotStored) {
    struct Case {
        const char* what;
        GD::KeySet set;
    };
    GD::KeySet ipk = key_set(0, 1);
    GD::KeySet no_key = key_set(1, 0);
    GD::KeySet four = key_set(1, 3);
    // The key count is pushed past the three slots.
    four.key_count = 4;
    GD::KeySet zero_start = key_set(1, 1, 0);
    GD::KeySet backwards = key_set(1, 2);
    // The second start time equals the first. Start times must strictly increase.
    backwards.start_times[1] = backwards.start_times[0];
    GD::KeySet policy = key_set(1, 1);
    // The only policies are 0 and 1.
    policy.policy = 2;
    for (const Case& c : {Case{"the IPK's id", ipk}, Case{"no key", no_key}, Case{"four keys", four},
                          Case{"a start at 0", zero_start}, Case{"a key not later", backwards}, Case{"a policy", policy}}) {
        MapStorage storage;
        GD::KeySetList sets;
        sets.items[sets.count++] = c.set;
        EXPECT_EQ(GD::StoreKeySets(storage, 1, sets), CHIP_ERROR_INVALID_ARGUMENT) << c.what;
        EXPECT_TRUE(storage.values.empty()) << c.what;
    }
    MapStorage storage;
    GD::GroupList groups;
    groups.items[groups.count++] = group(0, 1, "zero");
    EXPECT_EQ(GD::StoreGroups(storage, 1, groups), CHIP_ERROR_INVALID_ARGUMENT);
    groups.items[0] = group(3, 1, "a");
    groups.items[groups.count++] = group(3, 1, "b");
    // Group 5 on endpoints 1 and 2 was accepted earlier, so the duplicate being refused here is
    // the same group on the same endpoint.
    EXPECT_EQ(GD::StoreGroups(storage, 1, groups), CHIP_ERROR_INVALID_ARGUMENT);  // the same group twice
    GD::KeyMapList map;
    map.items[map.count++] = GD::KeyMapEntry{3, 0};
    EXPECT_EQ(GD::StoreKeyMap(storage, 1, map), CHIP_ERROR_INVALID_ARGUMENT);  // the IPK maps no group
    // The undefined fabric index is refused even for an empty list, which would otherwise delete
    // the record.
    EXPECT_EQ(GD::StoreKeyMap(storage, kUndefinedFabricIndex, GD::KeyMapList()), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(storage.values.empty());
}

// Writes each damaged group table record directly, then loads it into a list that starts with
// count 1. The load must report an integrity failure and leave the count at 0.
TEST(GroupDataRecords, ADamagedRecordLoadsAsAnEmptyList) {
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"empty", ""},
        {"a header only, with a count", "0101"},
        {"another version", "0201" "0501" "0100" "00" "00000000000000000000000000000000"},
        {"a short entry", "0101" "0501" "0100" "00"},
        {"a long record", "0101" "0501" "0100" "00" "00000000000000000000000000000000" "00"},
        {"more than the table holds", "0105"},
        {"group 0", "0101" "0000" "0100" "00" "00000000000000000000000000000000"},
        {"a name too long", "0101" "0500" "0100" "11" "00000000000000000000000000000000"},
        {"a NUL in the name", "0101" "0500" "0100" "02" "61000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        MapStorage storage;
        storage.values["f/1/gt"] = from_hex(c.hex);
        GD::GroupList groups;
        groups.count = 1;
        EXPECT_EQ(GD::LoadGroups(storage, 1, groups), CHIP_ERROR_INTEGRITY_CHECK_FAILED) << c.what;
        EXPECT_EQ(groups.count, 0) << c.what;
    }
    // A record too long for any table.
    MapStorage storage;
    // 1000 bytes is more than a key set record can be: a 2-byte header plus two 76-byte entries.
    storage.values["f/1/gk"] = std::vector<uint8_t>(1000, 1);
    GD::KeySetList sets;
    EXPECT_EQ(GD::LoadKeySets(storage, 1, sets), CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    EXPECT_EQ(sets.count, 0);
}

TEST(GroupDataRecords, RemovingAFabricRemovesItsRecordsOnly) {
    MapStorage storage;
    GD::GroupList groups;
    groups.items[groups.count++] = group(5, 1, "");
    GD::KeySetList sets;
    sets.items[sets.count++] = key_set(1, 1);
    GD::KeyMapList map;
    map.items[map.count++] = GD::KeyMapEntry{5, 1};
    // The same three records are stored for fabrics 1 and 2, so removing one fabric can be checked
    // against the other.
    for (FabricIndex fabric : {1, 2}) {
        ASSERT_EQ(GD::StoreGroups(storage, fabric, groups), CHIP_NO_ERROR);
        ASSERT_EQ(GD::StoreKeySets(storage, fabric, sets), CHIP_NO_ERROR);
        ASSERT_EQ(GD::StoreKeyMap(storage, fabric, map), CHIP_NO_ERROR);
    }
    GD::RemoveFabric(storage, 1);
    for (const char* key : {"f/1/gt", "f/1/gk", "f/1/gm"}) EXPECT_EQ(storage.values.count(key), 0u) << key;
    for (const char* key : {"f/2/gt", "f/2/gk", "f/2/gm"}) EXPECT_EQ(storage.values.count(key), 1u) << key;
    // Removing a fabric that has no records leaves fabric 2's three records in place and reports
    // nothing.
    GD::RemoveFabric(storage, 1);  // nothing left: nothing happens
    EXPECT_EQ(storage.values.size(), 3u);
}

}  // namespace
