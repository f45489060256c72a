// The privilege each read, write and invoke needs, and the commands that must come in a
// timed invoke.
#include "im_i.h"

namespace chip {
namespace app {

namespace {

constexpr ClusterId kIdentify = 0x0003;
constexpr ClusterId kGroups = 0x0004;
constexpr ClusterId kAccessControl = 0x001F;
constexpr ClusterId kBasicInformation = 0x0028;
constexpr ClusterId kGeneralCommissioning = 0x0030;
constexpr ClusterId kAdministratorCommissioning = 0x003C;
constexpr ClusterId kOperationalCredentials = 0x003E;
constexpr ClusterId kGroupKeyManagement = 0x003F;

// Administrator Commissioning: OpenCommissioningWindow, OpenBasicCommissioningWindow,
// RevokeCommissioning.
constexpr CommandId kTimedAdministratorCommands[] = {0x00, 0x01, 0x02};

}  // namespace

Access::Privilege RequiredReadPrivilege(ClusterId cluster, AttributeId) {
    return cluster == kAccessControl ? Access::Privilege::kAdminister : Access::Privilege::kView;
}

Access::Privilege RequiredWritePrivilege(ClusterId cluster, AttributeId) {
    switch (cluster) {
    case kAccessControl:
        return Access::Privilege::kAdminister;
    case kBasicInformation:
        return Access::Privilege::kManage;
    default:
        return Access::Privilege::kOperate;
    }
}

Access::Privilege RequiredInvokePrivilege(ClusterId cluster, CommandId) {
    switch (cluster) {
    case kOperationalCredentials:
    case kGeneralCommissioning:
    case kAdministratorCommissioning:
    case kGroupKeyManagement:
        return Access::Privilege::kAdminister;
    case kIdentify:
    case kGroups:
        return Access::Privilege::kManage;
    default:
        return Access::Privilege::kOperate;
    }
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
