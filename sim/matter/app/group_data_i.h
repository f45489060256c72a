// The groups and group key sets of each fabric, kept in the key-value store (the Groups
// and Group Key Management clusters share them; a fabric's go with it). Three records a
// fabric, each a header { version (u8, 1), count (u8) } and `count` packed entries,
// little-endian (the host's and the chip's order):
//   "f/<i>/gt"  the group table: { group id (u16), endpoint (u16), name length (u8), name (16) }
//   "f/<i>/gk"  the key sets:    { key set id (u16), policy (u8), key count (u8),
//                                  epoch keys (3 x 16), epoch start times (3 x u64) }
//   "f/<i>/gm"  the group key map: { group id (u16), key set id (u16) }
// A list with no entry has no record. A record that is damaged (wrong version or size, an
// entry out of the limits) loads as an empty list, with a log line.
// The key set of the identity protection key (id 0) is not kept here: it is the fabric's
// own, from AddNOC.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/types.h"
#include "matter/platform/kvs.h"

namespace chip {
namespace app {
namespace GroupData {

// The groups of a fabric (a group on two endpoints counts twice).
constexpr uint8_t kMaxGroupsPerFabric = 4;
// The key sets of a fabric, the identity protection key's included.
constexpr uint8_t kMaxKeySetsPerFabric = 3;
constexpr uint8_t kMaxKeyMapEntriesPerFabric = kMaxGroupsPerFabric;
constexpr size_t kMaxGroupNameLength = 16;
constexpr size_t kEpochKeyLength = 16;
constexpr uint8_t kMaxEpochKeys = 3;
constexpr uint16_t kIpkKeySetId = 0;
constexpr uint8_t kRecordVersion = 1;

struct Group {
    GroupId id = 0;
    EndpointId endpoint = 0;
    uint8_t name_length = 0;
    char name[kMaxGroupNameLength] = {};
};

struct KeySet {
    KeysetId id = 0;
    uint8_t policy = 0;  // 0 trust first, 1 cache and sync
    uint8_t key_count = 0;
    uint8_t keys[kMaxEpochKeys][kEpochKeyLength] = {};
    uint64_t start_times[kMaxEpochKeys] = {};
};

struct KeyMapEntry {
    GroupId group = 0;
    KeysetId key_set = 0;
};

template <class T, uint8_t N>
struct List {
    static constexpr uint8_t kCapacity = N;
    T items[N] = {};
    uint8_t count = 0;
    bool Full() const { return count >= N; }
};
using GroupList = List<Group, kMaxGroupsPerFabric>;
// Stored sets only: the identity protection key's takes the remaining place.
using KeySetList = List<KeySet, kMaxKeySetsPerFabric - 1>;
using KeyMapList = List<KeyMapEntry, kMaxKeyMapEntriesPerFabric>;

// Loads leave an empty list when there is no record; a damaged record gives
// CHIP_ERROR_INTEGRITY_CHECK_FAILED (and an empty list), a storage error that error.
CHIP_ERROR LoadGroups(PersistentStorageDelegate& storage, FabricIndex fabric, GroupList& out);
CHIP_ERROR LoadKeySets(PersistentStorageDelegate& storage, FabricIndex fabric, KeySetList& out);
CHIP_ERROR LoadKeyMap(PersistentStorageDelegate& storage, FabricIndex fabric, KeyMapList& out);
// Stores write the record (an empty list deletes it); entries out of the limits give
// CHIP_ERROR_INVALID_ARGUMENT and store nothing.
CHIP_ERROR StoreGroups(PersistentStorageDelegate& storage, FabricIndex fabric, const GroupList& list);
CHIP_ERROR StoreKeySets(PersistentStorageDelegate& storage, FabricIndex fabric, const KeySetList& list);
CHIP_ERROR StoreKeyMap(PersistentStorageDelegate& storage, FabricIndex fabric, const KeyMapList& list);
// Every record of the fabric goes.
void RemoveFabric(PersistentStorageDelegate& storage, FabricIndex fabric);

// The rules an entry keeps (what a load checks and a store refuses).
bool IsValid(const Group& group);
bool IsValid(const KeySet& set);
bool IsValid(const KeyMapEntry& entry);

}  // namespace GroupData
}  // namespace app
}  // namespace chip

#include "matter/app/data_model.h"

namespace chip {
namespace app {
// Groups and key sets are kept for the fabrics of the table (the one being commissioned
// included) only: what names another index is refused.
bool IsFabricKnown(FabricIndex fabric);

// The group table or the group key map (the Group Key Management attribute given)
// changed: the cluster's data version moves on and its subscribers hear of it.
void OnGroupDataChanged(AttributeId attribute);

// The Group Key Management cluster's attributes: GroupKeyMap (read, written whole or an
// entry appended), GroupTable (read), the limits.
AttributeAccessInterface& GroupKeyManagementAttributeServer();
}  // namespace app
}  // namespace chip
