// The check: whether a subject may have a privilege on a path, from the entries of its
// fabric; and the stack's one access control.
#include <new>

#include "access_control_i.h"
#include "matter/app/data_model.h"
#include "matter/core/logging.h"

namespace chip {

bool CATValues::CheckSubjectAgainstCATs(NodeId subject) const {
    if (!IsCASEAuthTag(subject)) return false;
    // The low 32 bits of a CAT subject hold the identifier in the upper half and the version in
    // the lower half.
    const uint16_t identifier = static_cast<uint16_t>(subject >> 16);
    const uint16_t version = static_cast<uint16_t>(subject);
    // A subject of version 0 matches no held tag.
    if (version == 0) return false;
    for (uint32_t cat : values) {
        if (cat == kUndefinedCAT) continue;
        const uint16_t cat_version = static_cast<uint16_t>(cat);
        // A held tag matches when its identifier is equal and its version is nonzero and at least
        // the subject's: subject ABCD0002 matches a held ABCD0005 but not ABCD0001.
        if (static_cast<uint16_t>(cat >> 16) == identifier && cat_version != 0 && cat_version >= version) return true;
    }
    return false;
}

namespace Access {
namespace Internal {

namespace {

// Whether an entry's privilege includes the one asked for: Administer every other,
// Manage Operate and View, Operate View, ProxyView View.
bool Implies(Privilege granted, Privilege wanted) {
    if (granted == wanted) return true;
    switch (granted) {
    case Privilege::kAdminister:
        return wanted == Privilege::kManage || wanted == Privilege::kOperate || wanted == Privilege::kProxyView ||
               wanted == Privilege::kView;
    case Privilege::kManage:
        return wanted == Privilege::kOperate || wanted == Privilege::kView;
    case Privilege::kOperate:
    case Privilege::kProxyView:
        return wanted == Privilege::kView;
    default:
        return false;
    }
}

bool SubjectMatches(const AccessControlEntry& entry, const SubjectDescriptor& subject) {
    // An entry with no subjects matches anyone whose fabric and auth mode already agree, such as
    // every CASE node of the fabric.
    if (entry.subject_count == 0) return true;
    // The loop is also bounded by the array size, so a subject_count above kMaxSubjects reads no
    // further.
    for (uint8_t i = 0; i < entry.subject_count && i < AccessControlEntry::kMaxSubjects; ++i) {
        const NodeId s = entry.subjects[i];
        // Under CASE, a CAT subject is checked against the session's tags; any other subject,
        // including a group id under Group, must equal subject.subject exactly.
        if (entry.authMode == AuthMode::kCase && IsCASEAuthTag(s)) {
            if (subject.cats.CheckSubjectAgainstCATs(s)) return true;
        } else if (s == subject.subject) {
            return true;
        }
    }
    return false;
}

bool EndpointHasDeviceType(EndpointId endpoint, DeviceTypeId device_type) {
    const EmberAfEndpointDefinition* definition = emberAfFindEndpoint(endpoint);
    // An endpoint that is not found, or that lists no device types, matches no device-type target.
    if (definition == nullptr || definition->deviceTypes == nullptr) return false;
    for (uint8_t i = 0; i < definition->deviceTypeCount; ++i) {
        if (definition->deviceTypes[i].deviceId == device_type) return true;
    }
    return false;
}

bool TargetMatches(const AccessControlEntry::Target& target, const RequestPath& path) {
    if (target.has_cluster && target.cluster != path.cluster) return false;
    if (target.has_endpoint && target.endpoint != path.endpoint) return false;
    if (target.has_device_type && !EndpointHasDeviceType(path.endpoint, target.device_type)) return false;
    // Every named field must agree, and a target that names nothing matches no path.
    return target.has_cluster || target.has_endpoint || target.has_device_type;
}

bool TargetsMatch(const AccessControlEntry& entry, const RequestPath& path) {
    // An entry with no targets matches every path.
    if (entry.target_count == 0) return true;
    for (uint8_t i = 0; i < entry.target_count && i < AccessControlEntry::kMaxTargets; ++i) {
        if (TargetMatches(entry.targets[i], path)) return true;
    }
    return false;
}

}  // namespace

bool EntryGrants(const AccessControlEntry& entry, const SubjectDescriptor& subject, const RequestPath& path,
                 Privilege privilege) {
    // An entry acts only for sessions of its own fabric and auth mode, so the same node id on
    // another fabric gets nothing from it.
    if (entry.fabricIndex != subject.fabricIndex || entry.authMode != subject.authMode) return false;
    // The && order means the endpoint lookup behind a device-type target runs only after the
    // privilege and subject have matched.
    return Implies(entry.privilege, privilege) && SubjectMatches(entry, subject) && TargetsMatch(entry, path);
}

}  // namespace Internal

CHIP_ERROR AccessControl::Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege privilege) {
    switch (subject.authMode) {
    case AuthMode::kPase:
        // Commissioning: the commissioner administers the device over its PASE session.
        return CHIP_NO_ERROR;
    case AuthMode::kCase:
    case AuthMode::kGroup:
        break;
    // Any other auth mode, including an unset one, is denied.
    default:
        return CHIP_ERROR_ACCESS_DENIED;
    }
    // A CASE or Group session without a fabric is denied before any list is looked up.
    if (subject.fabricIndex == kUndefinedFabricIndex) return CHIP_ERROR_ACCESS_DENIED;
    const FabricEntries* fabric = Find(subject.fabricIndex);
    if (fabric == nullptr) return CHIP_ERROR_ACCESS_DENIED;
    // Entries only grant and never deny, so the first grant ends the search and the order of
    // entries does not change the answer.
    for (uint8_t i = 0; i < fabric->count; ++i) {
        if (Internal::EntryGrants(fabric->entries[i], subject, path, privilege)) return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_ACCESS_DENIED;
}

AccessControl& GetAccessControl() {
    // Never destroyed: the stack's objects outlive the program's static destructors.
    alignas(AccessControl) static uint8_t storage[sizeof(AccessControl)];
    // The object is built in static storage on the first call; later calls return the same
    // instance.
    static AccessControl* instance = new (storage) AccessControl();
    return *instance;
}

}  // namespace Access
}  // namespace chip
