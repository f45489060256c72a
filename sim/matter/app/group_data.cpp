// The fabrics' groups and group key sets in the key-value store (group_data_i.h).
#include "group_data_i.h"

#include <stdio.h>
#include <string.h>

#include "matter/core/logging.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace app {
namespace GroupData {

namespace {

// Every record is this header followed by count entries of one stored type, copied with memcpy in
// host byte order. Packing removes padding, so the byte layout is just the fields in order.
struct __attribute__((packed)) RecordHeader {
    uint8_t version;
    uint8_t count;
};
static_assert(sizeof(RecordHeader) == 2, "the header's layout");

// From the 21-byte size, 2 + 2 + 1 + 16, kMaxGroupNameLength is 16.
struct __attribute__((packed)) StoredGroup {
    uint16_t id;
    uint16_t endpoint;
    uint8_t name_length;
    char name[kMaxGroupNameLength];
};
static_assert(sizeof(StoredGroup) == 21, "the stored group's layout");

struct __attribute__((packed)) StoredKeySet {
    uint16_t id;
    uint8_t policy;
    uint8_t key_count;
    uint8_t keys[kMaxEpochKeys][kEpochKeyLength];
    uint64_t start_times[kMaxEpochKeys];
};
// Three uint64_t start times take 24 bytes, so kMaxEpochKeys is 3. The keys then take 48 bytes,
// which makes each key 16 bytes. A whole set is 76 bytes.
static_assert(sizeof(StoredKeySet) == 4 + 48 + 24, "the stored key set's layout");

struct __attribute__((packed)) StoredMapEntry {
    uint16_t group;
    uint16_t key_set;
};
static_assert(sizeof(StoredMapEntry) == 4, "the stored map entry's layout");

// The whole name array is copied, including the bytes past name_length.
void to_stored(const Group& g, StoredGroup& s) {
    s.id = g.id;
    s.endpoint = g.endpoint;
    s.name_length = g.name_length;
    memcpy(s.name, g.name, sizeof s.name);
}
void from_stored(const StoredGroup& s, Group& g) {
    g.id = s.id;
    g.endpoint = s.endpoint;
    g.name_length = s.name_length;
    memcpy(g.name, s.name, sizeof g.name);
}
// Every slot of keys and start_times is copied, whatever key_count is.
void to_stored(const KeySet& k, StoredKeySet& s) {
    s.id = k.id;
    s.policy = k.policy;
    s.key_count = k.key_count;
    memcpy(s.keys, k.keys, sizeof s.keys);
    for (uint8_t i = 0; i < kMaxEpochKeys; ++i) s.start_times[i] = k.start_times[i];
}
void from_stored(const StoredKeySet& s, KeySet& k) {
    k.id = s.id;
    k.policy = s.policy;
    k.key_count = s.key_count;
    memcpy(k.keys, s.keys, sizeof k.keys);
    for (uint8_t i = 0; i < kMaxEpochKeys; ++i) k.start_times[i] = s.start_times[i];
}
void to_stored(const KeyMapEntry& e, StoredMapEntry& s) {
    s.group = e.group;
    s.key_set = e.key_set;
}
void from_stored(const StoredMapEntry& s, KeyMapEntry& e) {
    e.group = s.group;
    e.key_set = s.key_set;
}

// No two entries of a list for the same thing.
bool same(const Group& a, const Group& b) { return a.id == b.id && a.endpoint == b.endpoint; }
// Two groups with the same id are distinct if their endpoints differ.
bool same(const KeySet& a, const KeySet& b) { return a.id == b.id; }
bool same(const KeyMapEntry& a, const KeyMapEntry& b) { return a.group == b.group && a.key_set == b.key_set; }

// Rejects a count above N, any invalid entry, or any two entries that are the same. Each entry is
// compared with every earlier one.
template <class Entry, uint8_t N>
bool valid_list(const List<Entry, N>& list) {
    if (list.count > N) return false;
    for (uint8_t i = 0; i < list.count; ++i) {
        if (!IsValid(list.items[i])) return false;
        for (uint8_t j = 0; j < i; ++j) {
            if (same(list.items[i], list.items[j])) return false;
        }
    }
    return true;
}

// Builds the storage key from the fabric in hex and a kind. For example, fabric 10 and "gt" give
// "f/a/gt". snprintf truncates a key that is too long for the buffer.
void record_key(char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1], FabricIndex fabric, const char* kind) {
    snprintf(key, sizeof key, "f/%x/%s", static_cast<unsigned>(fabric), kind);
}

// Loads a fabric's record into out. A missing record gives an empty list and CHIP_NO_ERROR.
template <class Stored, class Entry, uint8_t N>
CHIP_ERROR load(PersistentStorageDelegate& storage, FabricIndex fabric, const char* kind, List<Entry, N>& out) {
    out = List<Entry, N>();
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    record_key(key, fabric, kind);
    // The buffer holds at most N entries. A larger stored value makes storage report
    // CHIP_ERROR_BUFFER_TOO_SMALL, which is treated below as an integrity failure.
    uint8_t buffer[sizeof(RecordHeader) + N * sizeof(Stored)];
    uint16_t size = sizeof buffer;
    CHIP_ERROR err = storage.SyncGetKeyValue(key, buffer, size);
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
    if (err == CHIP_NO_ERROR) {
        RecordHeader header{};
        if (size >= sizeof header) memcpy(&header, buffer, sizeof header);
        // The size must match the count exactly. For example, two groups need 2 + 2 × 21 = 44
        // bytes.
        if (size < sizeof header || header.version != kRecordVersion || header.count > N ||
            size != sizeof header + header.count * sizeof(Stored)) {
            err = CHIP_ERROR_INTEGRITY_CHECK_FAILED;
        } else {
            out.count = header.count;
            for (uint8_t i = 0; i < header.count; ++i) {
                Stored stored;
                memcpy(&stored, buffer + sizeof header + i * sizeof(Stored), sizeof stored);
                from_stored(stored, out.items[i]);
            }
            if (!valid_list(out)) err = CHIP_ERROR_INTEGRITY_CHECK_FAILED;
        }
    } else if (err == CHIP_ERROR_BUFFER_TOO_SMALL) {
        err = CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    // The buffer is wiped because key-set records hold key material.
    Crypto::ClearSecretData(buffer, sizeof buffer);
    // On any error, including other storage errors, the list is wiped and left empty. The error is
    // still returned to the caller.
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "Fabric %u: record %s not loaded (%s): taken as empty", static_cast<unsigned>(fabric), kind,
                     err.Format());
        Crypto::ClearSecretData(reinterpret_cast<uint8_t*>(out.items), sizeof out.items);
        out = List<Entry, N>();
    }
    return err;
}

// Saves a valid list for a defined fabric. An empty list deletes the record, and a record that is
// already absent counts as success.
template <class Stored, class Entry, uint8_t N>
CHIP_ERROR store(PersistentStorageDelegate& storage, FabricIndex fabric, const char* kind, const List<Entry, N>& list) {
    VerifyOrReturnError(fabric != kUndefinedFabricIndex && valid_list(list), CHIP_ERROR_INVALID_ARGUMENT);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    record_key(key, fabric, kind);
    if (list.count == 0) {
        const CHIP_ERROR err = storage.SyncDeleteKeyValue(key);
        return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
    }
    uint8_t buffer[sizeof(RecordHeader) + N * sizeof(Stored)];
    const RecordHeader header{kRecordVersion, list.count};
    memcpy(buffer, &header, sizeof header);
    for (uint8_t i = 0; i < list.count; ++i) {
        Stored stored;
        to_stored(list.items[i], stored);
        memcpy(buffer + sizeof header + i * sizeof(Stored), &stored, sizeof stored);
        Crypto::ClearSecretData(reinterpret_cast<uint8_t*>(&stored), sizeof stored);
    }
    // Only count entries are written. For example, three key sets make 2 + 3 × 76 = 230 bytes.
    const CHIP_ERROR err =
        storage.SyncSetKeyValue(key, buffer, static_cast<uint16_t>(sizeof header + list.count * sizeof(Stored)));
    Crypto::ClearSecretData(buffer, sizeof buffer);
    return err;
}

// These are the record kinds used in the storage key: groups, key sets and the key map.
constexpr char kGroupsKind[] = "gt";
constexpr char kKeySetsKind[] = "gk";
constexpr char kKeyMapKind[] = "gm";

}  // namespace

// A group is invalid if its id is 0, its name is longer than kMaxGroupNameLength, or a NUL appears
// within name_length. Bytes past name_length are not checked.
bool IsValid(const Group& group) {
    if (group.id == 0 || group.name_length > kMaxGroupNameLength) return false;
    for (uint8_t i = 0; i < group.name_length; ++i) {
        if (group.name[i] == '\0') return false;
    }
    return true;
}

// The IPK set id is refused here. The policy must be 0 or 1, and there must be 1 to kMaxEpochKeys
// keys.
bool IsValid(const KeySet& set) {
    if (set.id == kIpkKeySetId || set.policy > 1 || set.key_count < 1 || set.key_count > kMaxEpochKeys) return false;
    // Each later key starts later.
    if (set.start_times[0] == 0) return false;
    // Start times must strictly increase over the first key_count slots. For example, {5, 9, 9}
    // fails at i = 2, and the slots past key_count are not checked.
    for (uint8_t i = 1; i < set.key_count; ++i) {
        if (set.start_times[i] <= set.start_times[i - 1]) return false;
    }
    return true;
}

// An entry is valid only if its group is non-zero and it does not point at the IPK set.
bool IsValid(const KeyMapEntry& entry) { return entry.group != 0 && entry.key_set != kIpkKeySetId; }

CHIP_ERROR LoadGroups(PersistentStorageDelegate& storage, FabricIndex fabric, GroupList& out) {
    return load<StoredGroup>(storage, fabric, kGroupsKind, out);
}
CHIP_ERROR LoadKeySets(PersistentStorageDelegate& storage, FabricIndex fabric, KeySetList& out) {
    return load<StoredKeySet>(storage, fabric, kKeySetsKind, out);
}
CHIP_ERROR LoadKeyMap(PersistentStorageDelegate& storage, FabricIndex fabric, KeyMapList& out) {
    return load<StoredMapEntry>(storage, fabric, kKeyMapKind, out);
}
CHIP_ERROR StoreGroups(PersistentStorageDelegate& storage, FabricIndex fabric, const GroupList& list) {
    return store<StoredGroup>(storage, fabric, kGroupsKind, list);
}
CHIP_ERROR StoreKeySets(PersistentStorageDelegate& storage, FabricIndex fabric, const KeySetList& list) {
    return store<StoredKeySet>(storage, fabric, kKeySetsKind, list);
}
CHIP_ERROR StoreKeyMap(PersistentStorageDelegate& storage, FabricIndex fabric, const KeyMapList& list) {
    return store<StoredMapEntry>(storage, fabric, kKeyMapKind, list);
}

// Deletes all three records of a fabric. Failures are logged but not returned, and a missing
// record is not treated as an error.
void RemoveFabric(PersistentStorageDelegate& storage, FabricIndex fabric) {
    for (const char* kind : {kGroupsKind, kKeySetsKind, kKeyMapKind}) {
        char key[PersistentStorageDelegate::kKeyLengthMax + 1];
        record_key(key, fabric, kind);
        const CHIP_ERROR err = storage.SyncDeleteKeyValue(key);
        if (err != CHIP_NO_ERROR && err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
            ChipLogError(Zcl, "Fabric %u: record %s not removed: %s", static_cast<unsigned>(fabric), kind, err.Format());
        }
    }
}

}  // namespace GroupData
}  // namespace app
}  // namespace chip
