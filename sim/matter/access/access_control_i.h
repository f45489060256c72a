// What the check and the entries' storage share: the stored form of a fabric's list, and
// the matching of one entry against a subject and a path.
//
// A fabric's list is one record under "f/<index>/acl": a header (format version, entry
// count) and then, for every entry, a fixed-size block. Numbers are little-endian; unused
// subjects and targets are zeros. A fabric without entries has no record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/platform/kvs.h"

namespace chip {
namespace Access {
namespace Internal {

constexpr uint8_t kAclRecordVersion = 1;

// Bits of a stored target's flags: which of its fields it names.
constexpr uint8_t kTargetHasCluster = 0x01;
constexpr uint8_t kTargetHasEndpoint = 0x02;
constexpr uint8_t kTargetHasDeviceType = 0x04;
constexpr uint8_t kTargetFlagsKnown = kTargetHasCluster | kTargetHasEndpoint | kTargetHasDeviceType;

struct __attribute__((packed)) StoredAclHeader {
    uint8_t version;
    uint8_t entry_count;
};
static_assert(sizeof(StoredAclHeader) == 2, "the stored list's header is 2 bytes");

struct __attribute__((packed)) StoredAclTarget {
    uint8_t flags;
    uint8_t cluster[4];
    uint8_t endpoint[2];
    uint8_t device_type[4];
};
static_assert(sizeof(StoredAclTarget) == 11, "a stored target is 11 bytes");

struct __attribute__((packed)) StoredAclEntry {
    uint8_t privilege;
    uint8_t auth_mode;
    uint8_t subject_count;
    uint8_t target_count;
    uint8_t subjects[AccessControlEntry::kMaxSubjects][8];
    StoredAclTarget targets[AccessControlEntry::kMaxTargets];
};
static_assert(sizeof(StoredAclEntry) == 4 + 4 * 8 + 3 * 11, "a stored entry is 69 bytes");

constexpr size_t kMaxAclRecordSize = sizeof(StoredAclHeader) + AccessControl::kMaxEntriesPerFabric * sizeof(StoredAclEntry);
static_assert(kMaxAclRecordSize == 278, "a fabric's whole list is at most 278 bytes");

// The key of a fabric's list.
StorageKeyName AclKey(FabricIndex fabric);

// Writes the stored form of `count` entries into `out` (kMaxAclRecordSize bytes at least);
// returns its length.
size_t EncodeAclRecord(const AccessControlEntry* entries, size_t count, uint8_t* out);
// Reads a stored list of `fabric`: CHIP_ERROR_INVALID_ARGUMENT (and nothing in `entries`)
// for a record of another version, a wrong length, too many entries or an entry that is
// not valid.
CHIP_ERROR DecodeAclRecord(FabricIndex fabric, const uint8_t* data, size_t size,
                           AccessControlEntry (&entries)[AccessControl::kMaxEntriesPerFabric], uint8_t& count);

// Whether the entry grants `privilege` on `path` to `subject` (fabric and auth mode
// included).
bool EntryGrants(const AccessControlEntry& entry, const SubjectDescriptor& subject, const RequestPath& path,
                 Privilege privilege);

}  // namespace Internal
}  // namespace Access
}  // namespace chip
