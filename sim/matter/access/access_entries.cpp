// The entries of every fabric: their validity, their stored form under "f/<index>/acl",
// and their changes, each stored before the copy in memory changes.
#include <string.h>

#include "access_control_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace Access {

namespace {

constexpr NodeId kMaxGroupSubject = 0xFFFF;

// Privileges are valid only inside the range from kView to kAdminister, comparing by the enum's
// underlying order.
bool IsValidPrivilege(Privilege privilege) {
    return privilege >= Privilege::kView && privilege <= Privilege::kAdminister;
}

// Group subjects must be from 1 to 0xFFFF. A CASE Authenticated Tag is rejected when its low 16
// bits are zero. Any other subject must pass IsOperationalNodeId.
bool IsValidSubject(AuthMode mode, NodeId subject) {
    if (mode == AuthMode::kGroup) return subject != 0 && subject <= kMaxGroupSubject;
    if (IsCASEAuthTag(subject)) return static_cast<uint16_t>(subject) != 0;
    return IsOperationalNodeId(subject);
}

// A target must name at least one of cluster, endpoint or device type.
bool IsValidTarget(const AccessControlEntry::Target& target) {
    if (!target.has_cluster && !target.has_endpoint && !target.has_device_type) return false;
    // An endpoint and a device type together name nothing more than the endpoint.
    return !(target.has_endpoint && target.has_device_type);
}

// Writes the low N bytes of value least significant first. For example, N = 2 and 0x1234 gives
// {0x34, 0x12}. Higher bytes are dropped.
template <size_t N>
void put_le(uint8_t (&out)[N], uint64_t value) {
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// This is the inverse of put_le: byte i is shifted left by 8*i. For example, {0x34, 0x12} gives
// 0x1234.
template <size_t N>
uint64_t get_le(const uint8_t (&in)[N]) {
    uint64_t value = 0;
    for (size_t i = 0; i < N; ++i) value |= uint64_t{in[i]} << (8 * i);
    return value;
}

}  // namespace

// AuthMode kCase and kGroup are the only ones accepted, and Administer requires kCase. The counts
// are bounded before the loops so that subjects and targets are never read past their fixed
// arrays.
bool AccessControlEntry::IsValid() const {
    if (authMode != AuthMode::kCase && authMode != AuthMode::kGroup) return false;
    if (!IsValidPrivilege(privilege)) return false;
    if (privilege == Privilege::kAdminister && authMode != AuthMode::kCase) return false;
    if (subject_count > kMaxSubjects || target_count > kMaxTargets) return false;
    for (uint8_t i = 0; i < subject_count; ++i) {
        if (!IsValidSubject(authMode, subjects[i])) return false;
    }
    for (uint8_t i = 0; i < target_count; ++i) {
        if (!IsValidTarget(targets[i])) return false;
    }
    return true;
}

// fabricIndex is part of the comparison. Each loop is bounded by both the count and the array
// size, so a count above the limit never indexes past the arrays. A target's cluster, endpoint or
// device type is compared only when its flag is set, so values left in unflagged fields do not
// matter.
bool AccessControlEntry::operator==(const AccessControlEntry& other) const {
    if (fabricIndex != other.fabricIndex || privilege != other.privilege || authMode != other.authMode ||
        subject_count != other.subject_count || target_count != other.target_count) {
        return false;
    }
    for (uint8_t i = 0; i < subject_count && i < kMaxSubjects; ++i) {
        if (subjects[i] != other.subjects[i]) return false;
    }
    for (uint8_t i = 0; i < target_count && i < kMaxTargets; ++i) {
        const Target& a = targets[i];
        const Target& b = other.targets[i];
        if (a.has_cluster != b.has_cluster || a.has_endpoint != b.has_endpoint || a.has_device_type != b.has_device_type ||
            (a.has_cluster && a.cluster != b.cluster) || (a.has_endpoint && a.endpoint != b.endpoint) ||
            (a.has_device_type && a.device_type != b.device_type)) {
            return false;
        }
    }
    return true;
}

namespace Internal {

// The fabric index is formatted in hexadecimal, so fabric 10 maps to "f/a/acl". The same key is
// used by Init, Store and DeleteAllEntriesForFabric.
StorageKeyName AclKey(FabricIndex fabric) { return StorageKeyName::Formatted("f/%x/acl", static_cast<unsigned>(fabric)); }

// out must hold sizeof(StoredAclHeader) plus count * sizeof(StoredAclEntry). The return value is
// exactly that length. count is stored in one byte.
size_t EncodeAclRecord(const AccessControlEntry* entries, size_t count, uint8_t* out) {
    StoredAclHeader header{kAclRecordVersion, static_cast<uint8_t>(count)};
    memcpy(out, &header, sizeof(header));
    size_t at = sizeof(header);
    for (size_t n = 0; n < count; ++n) {
        const AccessControlEntry& entry = entries[n];
        StoredAclEntry stored;
        // Zeroing the entry first leaves unused subject and target slots, and fields without a
        // flag, as zero bytes. Equal entries therefore encode to equal bytes.
        memset(&stored, 0, sizeof(stored));
        stored.privilege = static_cast<uint8_t>(entry.privilege);
        stored.auth_mode = static_cast<uint8_t>(entry.authMode);
        stored.subject_count = entry.subject_count;
        stored.target_count = entry.target_count;
        for (uint8_t i = 0; i < entry.subject_count; ++i) put_le(stored.subjects[i], entry.subjects[i]);
        for (uint8_t i = 0; i < entry.target_count; ++i) {
            const AccessControlEntry::Target& target = entry.targets[i];
            StoredAclTarget& t = stored.targets[i];
            t.flags = static_cast<uint8_t>((target.has_cluster ? kTargetHasCluster : 0) |
                                           (target.has_endpoint ? kTargetHasEndpoint : 0) |
                                           (target.has_device_type ? kTargetHasDeviceType : 0));
            if (target.has_cluster) put_le(t.cluster, target.cluster);
            if (target.has_endpoint) put_le(t.endpoint, target.endpoint);
            if (target.has_device_type) put_le(t.device_type, target.device_type);
        }
        memcpy(out + at, &stored, sizeof(stored));
        at += sizeof(stored);
    }
    return at;
}

// Produces at most kMaxEntriesPerFabric entries, each stamped with the given fabric. On any error,
// count is 0 and entries is left unchanged.
CHIP_ERROR DecodeAclRecord(FabricIndex fabric, const uint8_t* data, size_t size,
                           AccessControlEntry (&entries)[AccessControl::kMaxEntriesPerFabric], uint8_t& count) {
    count = 0;
    StoredAclHeader header;
    VerifyOrReturnError(data != nullptr && size >= sizeof(header), CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(&header, data, sizeof(header));
    VerifyOrReturnError(header.version == kAclRecordVersion, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(header.entry_count <= AccessControl::kMaxEntriesPerFabric, CHIP_ERROR_INVALID_ARGUMENT);
    // The record length must match the header exactly. For example, two entries need
    // sizeof(StoredAclHeader) + 2 * sizeof(StoredAclEntry) bytes, and a trailing or missing byte
    // rejects the whole record.
    VerifyOrReturnError(size == sizeof(header) + header.entry_count * sizeof(StoredAclEntry), CHIP_ERROR_INVALID_ARGUMENT);
    // Entries are decoded into this local array and copied out only after every one passes. A bad
    // entry halfway through therefore leaves the caller's array untouched.
    AccessControlEntry loaded[AccessControl::kMaxEntriesPerFabric];
    for (uint8_t n = 0; n < header.entry_count; ++n) {
        StoredAclEntry stored;
        memcpy(&stored, data + sizeof(header) + n * sizeof(StoredAclEntry), sizeof(stored));
        VerifyOrReturnError(stored.subject_count <= AccessControlEntry::kMaxSubjects, CHIP_ERROR_INVALID_ARGUMENT);
        VerifyOrReturnError(stored.target_count <= AccessControlEntry::kMaxTargets, CHIP_ERROR_INVALID_ARGUMENT);
        AccessControlEntry& entry = loaded[n];
        entry.fabricIndex = fabric;
        entry.privilege = static_cast<Privilege>(stored.privilege);
        entry.authMode = static_cast<AuthMode>(stored.auth_mode);
        entry.subject_count = stored.subject_count;
        entry.target_count = stored.target_count;
        for (uint8_t i = 0; i < entry.subject_count; ++i) entry.subjects[i] = get_le(stored.subjects[i]);
        for (uint8_t i = 0; i < entry.target_count; ++i) {
            const StoredAclTarget& t = stored.targets[i];
            // Flag bits outside kTargetFlagsKnown reject the record instead of being ignored.
            VerifyOrReturnError((t.flags & ~kTargetFlagsKnown) == 0, CHIP_ERROR_INVALID_ARGUMENT);
            AccessControlEntry::Target& target = entry.targets[i];
            target.has_cluster = (t.flags & kTargetHasCluster) != 0;
            target.has_endpoint = (t.flags & kTargetHasEndpoint) != 0;
            target.has_device_type = (t.flags & kTargetHasDeviceType) != 0;
            target.cluster = target.has_cluster ? static_cast<ClusterId>(get_le(t.cluster)) : 0;
            target.endpoint = target.has_endpoint ? static_cast<EndpointId>(get_le(t.endpoint)) : 0;
            target.device_type = target.has_device_type ? static_cast<DeviceTypeId>(get_le(t.device_type)) : 0;
        }
        // Stored bytes can hold any privilege or auth mode, so each decoded entry must pass the
        // same IsValid check that ReplaceEntries applies.
        VerifyOrReturnError(entry.IsValid(), CHIP_ERROR_INVALID_ARGUMENT);
    }
    for (uint8_t n = 0; n < header.entry_count; ++n) entries[n] = loaded[n];
    count = header.entry_count;
    return CHIP_NO_ERROR;
}

}  // namespace Internal

// Clears the memory state, then reads the record of every fabric index from kMinValidFabricIndex
// to kMaxValidFabricIndex into consecutive slots. Read failures and malformed records are logged
// and skipped rather than failing Init, so the call still returns CHIP_NO_ERROR.
CHIP_ERROR AccessControl::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    Shutdown();
    mStorage = storage;
    size_t slot = 0;
    for (unsigned index = kMinValidFabricIndex; index <= kMaxValidFabricIndex; ++index) {
        const FabricIndex fabric = static_cast<FabricIndex>(index);
        const StorageKeyName key = Internal::AclKey(fabric);
        uint8_t record[Internal::kMaxAclRecordSize];
        // size goes in as the buffer capacity and comes back as the number of bytes read. That
        // returned count is what DecodeAclRecord checks against the header.
        uint16_t size = sizeof(record);
        const CHIP_ERROR err = mStorage->SyncGetKeyValue(key.KeyName(), record, size);
        if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) continue;
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DataManagement, "Access control list of fabric %u not read: %s", index, err.Format());
            continue;
        }
        // Once kMaxFabrics slots hold entries, records of any later fabric indices are logged and
        // not loaded.
        if (slot == kMaxFabrics) {
            ChipLogError(DataManagement, "Access control list of fabric %u dropped: no room", index);
            continue;
        }
        FabricEntries& entries = mFabrics[slot];
        if (Internal::DecodeAclRecord(fabric, record, size, entries.entries, entries.count) != CHIP_NO_ERROR) {
            ChipLogError(DataManagement, "Access control list of fabric %u is malformed (%u bytes): dropped", index,
                         static_cast<unsigned>(size));
            continue;
        }
        // A record with zero entries leaves the slot's fabric undefined, so the next fabric reuses
        // the same slot.
        if (entries.count == 0) continue;
        entries.fabric = fabric;
        ++slot;
    }
    return CHIP_NO_ERROR;
}

// Clearing mStorage makes later Store calls fail with CHIP_ERROR_INCORRECT_STATE until Init runs
// again.
void AccessControl::Shutdown() {
    mStorage = nullptr;
    for (FabricEntries& fabric : mFabrics) fabric = FabricEntries();
}

AccessControl::FabricEntries* AccessControl::Find(FabricIndex fabric) {
    // Free slots carry kUndefinedFabricIndex. Without this check, looking up that index would
    // return a free slot as if it were a fabric.
    if (fabric == kUndefinedFabricIndex) return nullptr;
    for (FabricEntries& entries : mFabrics) {
        if (entries.fabric == fabric) return &entries;
    }
    return nullptr;
}

const AccessControl::FabricEntries* AccessControl::Find(FabricIndex fabric) const {
    return const_cast<AccessControl*>(this)->Find(fabric);
}

size_t AccessControl::GetEntryCount(FabricIndex fabric) const {
    const FabricEntries* entries = Find(fabric);
    return entries != nullptr ? entries->count : 0;
}

CHIP_ERROR AccessControl::ReadEntry(FabricIndex fabric, size_t index, AccessControlEntry& entry) const {
    const FabricEntries* entries = Find(fabric);
    VerifyOrReturnError(entries != nullptr && index < entries->count, CHIP_ERROR_NOT_FOUND);
    entry = entries->entries[index];
    return CHIP_NO_ERROR;
}

// When the fabric has no entries, its key is deleted, and a key already absent counts as success.
// Otherwise the whole fabric's list is rewritten as one record.
CHIP_ERROR AccessControl::Store(const FabricEntries& entries) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const StorageKeyName key = Internal::AclKey(entries.fabric);
    if (entries.count == 0) {
        const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(key.KeyName());
        return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
    }
    uint8_t record[Internal::kMaxAclRecordSize];
    const size_t size = Internal::EncodeAclRecord(entries.entries, entries.count, record);
    return mStorage->SyncSetKeyValue(key.KeyName(), record, static_cast<uint16_t>(size));
}

// The new entry is appended after the existing ones, so the index reported through index is the
// old count. Validation and storing happen in ReplaceEntries. index is written only after that
// succeeds.
CHIP_ERROR AccessControl::CreateEntry(FabricIndex fabric, const AccessControlEntry& entry, size_t* index) {
    const FabricEntries* current = Find(fabric);
    const size_t count = current != nullptr ? current->count : 0;
    VerifyOrReturnError(count < kMaxEntriesPerFabric, CHIP_ERROR_NO_MEMORY);
    AccessControlEntry all[kMaxEntriesPerFabric];
    for (size_t i = 0; i < count; ++i) all[i] = current->entries[i];
    all[count] = entry;
    ReturnErrorOnFailure(ReplaceEntries(fabric, all, count + 1));
    if (index != nullptr) *index = count;
    return CHIP_NO_ERROR;
}

// Entries are copied and stamped with fabric, overriding any fabricIndex the caller set. If any
// entry fails IsValid, nothing is stored or changed.
CHIP_ERROR AccessControl::ReplaceEntries(FabricIndex fabric, const AccessControlEntry* entries, size_t count) {
    VerifyOrReturnError(fabric != kUndefinedFabricIndex, CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(count == 0 || entries != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(count <= kMaxEntriesPerFabric, CHIP_ERROR_NO_MEMORY);
    FabricEntries replaced;
    replaced.fabric = fabric;
    for (size_t i = 0; i < count; ++i) {
        VerifyOrReturnError(entries[i].IsValid(), CHIP_ERROR_INVALID_ARGUMENT);
        replaced.entries[i] = entries[i];
        replaced.entries[i].fabricIndex = fabric;
    }
    replaced.count = static_cast<uint8_t>(count);
    // The slot is found or reserved before storing. With every slot taken, the call fails before
    // storage is touched, so storage never holds a list that memory lacks.
    FabricEntries* slot = Find(fabric);
    // Replacing with zero entries needs no slot. Store still deletes the key, even when the fabric
    // has no entries in memory.
    if (slot == nullptr && count > 0) {
        FabricEntries* free_slot = nullptr;
        for (FabricEntries& candidate : mFabrics) {
            if (free_slot == nullptr && candidate.fabric == kUndefinedFabricIndex) free_slot = &candidate;
        }
        VerifyOrReturnError(free_slot != nullptr, CHIP_ERROR_NO_MEMORY);
        slot = free_slot;
    }
    // Storage is written first, and the memory copy changes only after that succeeds. On failure,
    // both the memory copy and the lookup results stay as before.
    const CHIP_ERROR err = Store(replaced);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DataManagement, "Access control list of fabric %u not stored: %s", static_cast<unsigned>(fabric),
                     err.Format());
        return err;
    }
    // A list replaced with zero entries frees the slot so that another fabric can use it.
    if (slot != nullptr) *slot = count > 0 ? replaced : FabricEntries();
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::DeleteAllEntriesForFabric(FabricIndex fabric) {
    VerifyOrReturnError(fabric != kUndefinedFabricIndex, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // The fabric is gone whatever the storage says: its entries grant nothing from now on.
    if (FabricEntries* slot = Find(fabric)) *slot = FabricEntries();
    // Without storage, clearing the memory copy is the whole job, and the call reports success.
    VerifyOrReturnError(mStorage != nullptr, CHIP_NO_ERROR);
    const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(Internal::AclKey(fabric).KeyName());
    // A key already absent means the fabric had nothing stored. That counts as deleted.
    if (err == CHIP_NO_ERROR || err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
    ChipLogError(DataManagement, "Access control list of fabric %u not deleted: %s", static_cast<unsigned>(fabric),
                 err.Format());
    return err;
}

}  // namespace Access
}  // namespace chip
