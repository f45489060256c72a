// The privilege each read, write and invoke needs (the standard's access column of each
// attribute and command of the device's clusters), and the commands that must come in a
// timed invoke.
#include "im_i.h"

namespace chip {
namespace app {

namespace {

constexpr ClusterId kIdentify = 0x0003;
constexpr ClusterId kGroups = 0x0004;
constexpr ClusterId kOnOff = 0x0006;
constexpr ClusterId kAccessControl = 0x001F;
constexpr ClusterId kBasicInformation = 0x0028;
constexpr ClusterId kGeneralCommissioning = 0x0030;
constexpr ClusterId kGeneralDiagnostics = 0x0033;
constexpr ClusterId kAdministratorCommissioning = 0x003C;
constexpr ClusterId kOperationalCredentials = 0x003E;
constexpr ClusterId kGroupKeyManagement = 0x003F;

// Administrator Commissioning: OpenCommissioningWindow, OpenBasicCommissioningWindow,
// RevokeCommissioning.
constexpr CommandId kTimedAdministratorCommands[] = {0x00, 0x01, 0x02};

// An attribute or command whose privilege is not its access's default.
struct Exception {
    ClusterId cluster;
    uint32_t id;
    Access::Privilege privilege;
};

// Reads need View except these.
constexpr Exception kReadExceptions[] = {
    {kAccessControl, 0x0000, Access::Privilege::kAdminister},           // ACL
    {kAccessControl, 0x0001, Access::Privilege::kAdminister},           // Extension
    {kOperationalCredentials, 0x0000, Access::Privilege::kAdminister},  // NOCs
};

// Writes need Operate except these.
constexpr Exception kWriteExceptions[] = {
    {kAccessControl, 0x0000, Access::Privilege::kAdminister},         // ACL
    {kAccessControl, 0x0001, Access::Privilege::kAdminister},         // Extension
    {kBasicInformation, 0x0005, Access::Privilege::kManage},          // NodeLabel
    {kBasicInformation, 0x0006, Access::Privilege::kAdminister},      // Location
    {kBasicInformation, 0x0010, Access::Privilege::kManage},          // LocalConfigDisabled
    {kGeneralCommissioning, 0x0000, Access::Privilege::kAdminister},  // Breadcrumb
    {kGroupKeyManagement, 0x0000, Access::Privilege::kManage},        // GroupKeyMap
    {kOnOff, 0x4003, Access::Privilege::kManage},                     // StartUpOnOff
};

// Commands need Operate except these, and the whole of a cluster's (id kAll).
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr Exception kInvokeExceptions[] = {
    {kOperationalCredentials, kAll, Access::Privilege::kAdminister},
    {kGeneralCommissioning, kAll, Access::Privilege::kAdminister},
    {kAdministratorCommissioning, kAll, Access::Privilege::kAdminister},
    {kGroupKeyManagement, kAll, Access::Privilege::kAdminister},
    {kIdentify, kAll, Access::Privilege::kManage},
    {kGroups, 0x00, Access::Privilege::kManage},               // AddGroup
    {kGroups, 0x03, Access::Privilege::kManage},               // RemoveGroup
    {kGroups, 0x04, Access::Privilege::kManage},               // RemoveAllGroups
    {kGroups, 0x05, Access::Privilege::kManage},               // AddGroupIfIdentifying
    {kGeneralDiagnostics, 0x00, Access::Privilege::kManage},  // TestEventTrigger
};

template <size_t N>
Access::Privilege Lookup(const Exception (&table)[N], ClusterId cluster, uint32_t id, Access::Privilege otherwise) {
    for (const Exception& e : table) {
        if (e.cluster == cluster && (e.id == id || e.id == kAll)) return e.privilege;
    }
    return otherwise;
}

}  // namespace

Access::Privilege RequiredReadPrivilege(ClusterId cluster, AttributeId attribute) {
    return Lookup(kReadExceptions, cluster, attribute, Access::Privilege::kView);
}

Access::Privilege RequiredWritePrivilege(ClusterId cluster, AttributeId attribute) {
    return Lookup(kWriteExceptions, cluster, attribute, Access::Privilege::kOperate);
}

Access::Privilege RequiredInvokePrivilege(ClusterId cluster, CommandId command) {
    return Lookup(kInvokeExceptions, cluster, command, Access::Privilege::kOperate);
}

// Access Control's events (AccessControlEntryChanged) are read by administrators only.
Access::Privilege RequiredEventPrivilege(ClusterId cluster, EventId) {
    return cluster == kAccessControl ? Access::Privilege::kAdminister : Access::Privilege::kView;
}

bool CommandNeedsTimedInvoke(ClusterId cluster, CommandId command) {
    if (cluster != kAdministratorCommissioning) return false;
    for (CommandId timed : kTimedAdministratorCommands) {
        if (timed == command) return true;
    }
    return false;
}

}  // namespace app
}  // namespace chip
