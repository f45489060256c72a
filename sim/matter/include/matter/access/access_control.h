// Access control: who asks (the subject of a session), what for (a request path and the
// privilege it needs), and the Access Control cluster's entries that grant it, per fabric,
// kept in the key-value store.
//
// A CASE session's subject is its peer's operational node id, with the CASE Authenticated
// Tags of its NOC; a PASE session (commissioning) is granted Administer implicitly; a
// request outside any session is granted nothing. Entries grant a privilege (and those it
// implies: Administer > Manage > Operate > View, ProxyView > View) to their subjects (node
// ids, or CATs whose version is at least the entry's) on their targets (a cluster, an
// endpoint or both; none for every target) on their own fabric only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/types.h"
#include "matter/platform/kvs.h"

namespace chip {

// CASE Authenticated Tags: the upper 16 bits an identifier, the lower 16 its version
// (never 0); the NOC carries up to three.
struct CATValues {
    static constexpr size_t kSize = 3;
    static constexpr uint32_t kUndefinedCAT = 0;
    uint32_t values[kSize] = {kUndefinedCAT, kUndefinedCAT, kUndefinedCAT};

    bool operator==(const CATValues& other) const {
        for (size_t i = 0; i < kSize; ++i) {
            if (values[i] != other.values[i]) return false;
        }
        return true;
    }
    // Whether a CAT subject (identifier and version) is matched: a tag of that identifier
    // with a version at least as high.
    bool CheckSubjectAgainstCATs(NodeId subject) const;
};

// The operational node id range of CAT subjects: 0xFFFFFFFD_IIII_VVVV.
constexpr NodeId kMinCASEAuthTag = 0xFFFFFFFD00000000ull;
constexpr NodeId kMaxCASEAuthTag = 0xFFFFFFFDFFFFFFFFull;
constexpr bool IsCASEAuthTag(NodeId id) { return id >= kMinCASEAuthTag && id <= kMaxCASEAuthTag; }
// Operational node ids a NOC may carry: 1 to 0xFFFFFFEFFFFFFFFF.
constexpr NodeId kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFFull;
constexpr bool IsOperationalNodeId(NodeId id) { return id != kUndefinedNodeId && id <= kMaxOperationalNodeId; }

namespace Access {

enum class AuthMode : uint8_t {
    kNone = 0,
    kPase = 1,
    kCase = 2,
    kGroup = 3,
};

// The Access Control cluster's privileges (AccessControlEntryPrivilegeEnum).
enum class Privilege : uint8_t {
    kView = 1,
    kProxyView = 2,
    kOperate = 3,
    kManage = 4,
    kAdminister = 5,
};

// Who asks: what the session says of its peer.
struct SubjectDescriptor {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    AuthMode authMode = AuthMode::kNone;
    // CASE: the peer's operational node id; PASE: 0.
    NodeId subject = kUndefinedNodeId;
    CATValues cats;
};

enum class RequestType : uint8_t {
    kAttributeReadRequest,
    kAttributeWriteRequest,
    kCommandInvokeRequest,
    kEventReadRequest,
};

// What is asked for: one concrete path.
struct RequestPath {
    ClusterId cluster = 0;
    EndpointId endpoint = 0;
    RequestType requestType = RequestType::kAttributeReadRequest;
    // The attribute, command or event id.
    uint32_t entityId = 0;
};

// Decides whether a subject may have a privilege on a path. The interaction model asks it
// for every concrete path before it reads, writes or invokes.
class AccessChecker {
public:
    virtual ~AccessChecker() = default;
    // CHIP_NO_ERROR when granted, CHIP_ERROR_ACCESS_DENIED when not.
    virtual CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege privilege) = 0;
};

// One entry of the Access Control cluster's ACL (AccessControlEntryStruct).
struct AccessControlEntry {
    static constexpr size_t kMaxSubjects = 4;
    static constexpr size_t kMaxTargets = 3;

    struct Target {
        bool has_cluster = false;
        ClusterId cluster = 0;
        bool has_endpoint = false;
        EndpointId endpoint = 0;
        bool has_device_type = false;
        DeviceTypeId device_type = 0;
    };

    FabricIndex fabricIndex = kUndefinedFabricIndex;
    Privilege privilege = Privilege::kView;
    AuthMode authMode = AuthMode::kCase;
    NodeId subjects[kMaxSubjects] = {};
    uint8_t subject_count = 0;
    Target targets[kMaxTargets] = {};
    uint8_t target_count = 0;

    // Whether the entry is one the standard allows: CASE or Group (PASE entries are not
    // stored), a privilege in range (Administer only for CASE), subjects that are
    // operational node ids or CATs of a version other than 0 (CASE) or group ids
    // (Group), targets that name something (a device type never with an endpoint).
    bool IsValid() const;
    // Same fabric, privilege, auth mode, subjects and targets (what unused places hold
    // does not count).
    bool operator==(const AccessControlEntry& other) const;
};

// The device's access control: the entries of every fabric and the check.
class AccessControl final : public AccessChecker {
public:
    static constexpr size_t kMaxEntriesPerFabric = 4;

    // Loads every fabric's entries from `storage` (each fabric's list under
    // "f/<index>/acl"); a list that is malformed is dropped with a log line.
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Shutdown();

    CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege privilege) override;

    // The entries of one fabric, in their order.
    size_t GetEntryCount(FabricIndex fabric) const;
    CHIP_ERROR ReadEntry(FabricIndex fabric, size_t index, AccessControlEntry& entry) const;
    // Appends an entry (stored at once). CHIP_ERROR_INVALID_ARGUMENT for an entry that is
    // not valid, CHIP_ERROR_NO_MEMORY when the fabric has kMaxEntriesPerFabric already.
    // The entry takes `fabric` as its fabric index. A failed store write is returned as it
    // is, and the entries stay as they were (so for ReplaceEntries).
    CHIP_ERROR CreateEntry(FabricIndex fabric, const AccessControlEntry& entry, size_t* index = nullptr);
    // Replaces the fabric's whole list (an ACL write). Nothing changes when an entry is
    // not valid or there are too many.
    CHIP_ERROR ReplaceEntries(FabricIndex fabric, const AccessControlEntry* entries, size_t count);
    // Removes the fabric's entries, stored list included (from the check even when the
    // store fails to delete it).
    CHIP_ERROR DeleteAllEntriesForFabric(FabricIndex fabric);

private:
    struct FabricEntries {
        FabricIndex fabric = kUndefinedFabricIndex;
        AccessControlEntry entries[kMaxEntriesPerFabric];
        uint8_t count = 0;
    };
    static constexpr size_t kMaxFabrics = 5;

    FabricEntries* Find(FabricIndex fabric);
    const FabricEntries* Find(FabricIndex fabric) const;
    CHIP_ERROR Store(const FabricEntries& entries);

    PersistentStorageDelegate* mStorage = nullptr;
    FabricEntries mFabrics[kMaxFabrics];
};

// The stack's access control (the server's).
AccessControl& GetAccessControl();

}  // namespace Access
}  // namespace chip
