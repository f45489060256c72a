// The command dispatcher: every invoked command that no registered handler took goes by
// cluster and command id to the cluster server's callback.
#include "matter/app/clusters.h"
#include "matter/core/logging.h"
#include "matter_zap/matter_zap.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::Status;

// Split a 32-bit id into its upper and lower 16 bits for the 0xHHHH_LLLL log format. For example,
// command 0x10000 gives high 1 and low 0 and is logged as 0x0001_0000.
unsigned high(uint32_t id) { return id >> 16; }
unsigned low(uint32_t id) { return id & 0xFFFF; }

// Decodes the command's fields and runs its callback; a decoding error, or a callback that
// did not handle the command, gets InvalidCommand.
template <class Decodable>
void dispatch(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader,
              bool (*callback)(CommandHandler*, const ConcreteCommandPath&, const Decodable&)) {
    // Fields start value-initialised. The Decodable type is deduced from the callback's third
    // parameter, so a ROUTE line never names it.
    Decodable fields{};
    const CHIP_ERROR err = fields.Decode(reader);
    // The callback runs only after a clean decode, and a false return from it is treated like a
    // decode failure.
    if (err == CHIP_NO_ERROR && callback(handler, path, fields)) return;
    handler->AddStatus(path, Status::InvalidCommand);
    // When the callback declined, err is still CHIP_NO_ERROR, so the logged value alone does not
    // tell a declined command from a decode error.
    ChipLogProgress(Zcl, "Failed to dispatch command, TLVError=%lx", static_cast<unsigned long>(err.AsInteger()));
}

// Reached after a cluster's switch matched no ROUTE case. The command gets UnsupportedCommand and
// both ids are logged in split form, e.g. "Unknown command 0x0000_0001 for cluster 0x0000_003C".
void unknown_command(CommandHandler* handler, const ConcreteCommandPath& path) {
    handler->AddStatus(path, Status::UnsupportedCommand);
    ChipLogError(Zcl, "Unknown command 0x%04X_%04X for cluster 0x%04X_%04X", high(path.mCommandId),
                 low(path.mCommandId), high(path.mClusterId), low(path.mClusterId));
}

}  // namespace

// Expands to one case that decodes, runs the callback and returns, so only ids matching no case
// fall past the switch to unknown_command. It relies on handler, path and reader being in scope
// under exactly those names.
#define ROUTE(CLUSTER, COMMAND, CALLBACK)                  \
    case Clusters::CLUSTER::Commands::COMMAND::Id:         \
        dispatch(handler, path, reader, CALLBACK);         \
        return;

namespace Clusters {

// Each DispatchServerCommand below has the same shape: a switch of ROUTE cases on the command id,
// then unknown_command for every other id.
void Identify::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    switch (path.mCommandId) {
        ROUTE(Identify, Identify, emberAfIdentifyClusterIdentifyCallback)
        ROUTE(Identify, TriggerEffect, emberAfIdentifyClusterTriggerEffectCallback)
    }
    unknown_command(handler, path);
}

void Groups::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    switch (path.mCommandId) {
        ROUTE(Groups, AddGroup, emberAfGroupsClusterAddGroupCallback)
        ROUTE(Groups, ViewGroup, emberAfGroupsClusterViewGroupCallback)
        ROUTE(Groups, GetGroupMembership, emberAfGroupsClusterGetGroupMembershipCallback)
        ROUTE(Groups, RemoveGroup, emberAfGroupsClusterRemoveGroupCallback)
        ROUTE(Groups, RemoveAllGroups, emberAfGroupsClusterRemoveAllGroupsCallback)
        ROUTE(Groups, AddGroupIfIdentifying, emberAfGroupsClusterAddGroupIfIdentifyingCallback)
    }
    unknown_command(handler, path);
}

// On and Toggle, routed here, are what the stack test uses to switch the light's OnOff attribute
// on and back off.
void OnOff::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    switch (path.mCommandId) {
        ROUTE(OnOff, Off, emberAfOnOffClusterOffCallback)
        ROUTE(OnOff, On, emberAfOnOffClusterOnCallback)
        ROUTE(OnOff, Toggle, emberAfOnOffClusterToggleCallback)
        ROUTE(OnOff, OffWithEffect, emberAfOnOffClusterOffWithEffectCallback)
        ROUTE(OnOff, OnWithRecallGlobalScene, emberAfOnOffClusterOnWithRecallGlobalSceneCallback)
        ROUTE(OnOff, OnWithTimedOff, emberAfOnOffClusterOnWithTimedOffCallback)
    }
    unknown_command(handler, path);
}

void GeneralDiagnostics::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                               TLV::TLVReader& reader) {
    switch (path.mCommandId) {
        ROUTE(GeneralDiagnostics, TestEventTrigger, emberAfGeneralDiagnosticsClusterTestEventTriggerCallback)
        ROUTE(GeneralDiagnostics, TimeSnapshot, emberAfGeneralDiagnosticsClusterTimeSnapshotCallback)
    }
    unknown_command(handler, path);
}

// Only the two listed commands are routed. Other ids such as 0x01 fall through to
// UnsupportedCommand, as the tests check both directly and through the stack.
void AdministratorCommissioning::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                                       TLV::TLVReader& reader) {
    switch (path.mCommandId) {
        ROUTE(AdministratorCommissioning, OpenCommissioningWindow,
              emberAfAdministratorCommissioningClusterOpenCommissioningWindowCallback)
        ROUTE(AdministratorCommissioning, RevokeCommissioning,
              emberAfAdministratorCommissioningClusterRevokeCommissioningCallback)
    }
    unknown_command(handler, path);
}

void OperationalCredentials::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                                   TLV::TLVReader& reader) {
    switch (path.mCommandId) {
        ROUTE(OperationalCredentials, AttestationRequest, emberAfOperationalCredentialsClusterAttestationRequestCallback)
        ROUTE(OperationalCredentials, CertificateChainRequest,
              emberAfOperationalCredentialsClusterCertificateChainRequestCallback)
        ROUTE(OperationalCredentials, CSRRequest, emberAfOperationalCredentialsClusterCSRRequestCallback)
        ROUTE(OperationalCredentials, AddNOC, emberAfOperationalCredentialsClusterAddNOCCallback)
        ROUTE(OperationalCredentials, UpdateNOC, emberAfOperationalCredentialsClusterUpdateNOCCallback)
        ROUTE(OperationalCredentials, UpdateFabricLabel, emberAfOperationalCredentialsClusterUpdateFabricLabelCallback)
        ROUTE(OperationalCredentials, RemoveFabric, emberAfOperationalCredentialsClusterRemoveFabricCallback)
        ROUTE(OperationalCredentials, AddTrustedRootCertificate,
              emberAfOperationalCredentialsClusterAddTrustedRootCertificateCallback)
    }
    unknown_command(handler, path);
}

void GroupKeyManagement::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                               TLV::TLVReader& reader) {
    switch (path.mCommandId) {
        ROUTE(GroupKeyManagement, KeySetWrite, emberAfGroupKeyManagementClusterKeySetWriteCallback)
        ROUTE(GroupKeyManagement, KeySetRead, emberAfGroupKeyManagementClusterKeySetReadCallback)
        ROUTE(GroupKeyManagement, KeySetRemove, emberAfGroupKeyManagementClusterKeySetRemoveCallback)
        ROUTE(GroupKeyManagement, KeySetReadAllIndices, emberAfGroupKeyManagementClusterKeySetReadAllIndicesCallback)
    }
    unknown_command(handler, path);
}

}  // namespace Clusters

#undef ROUTE

// Picks the cluster's dispatcher by cluster id alone. The endpoint in the path plays no part, so
// one dispatcher serves its cluster on any endpoint.
void DispatchSingleClusterCommand(const ConcreteCommandPath& path, TLV::TLVReader& reader, CommandHandler* handler) {
    switch (path.mClusterId) {
        case Clusters::Identify::Id:
            return Clusters::Identify::DispatchServerCommand(handler, path, reader);
        case Clusters::Groups::Id:
            return Clusters::Groups::DispatchServerCommand(handler, path, reader);
        case Clusters::OnOff::Id:
            return Clusters::OnOff::DispatchServerCommand(handler, path, reader);
        case Clusters::GeneralDiagnostics::Id:
            return Clusters::GeneralDiagnostics::DispatchServerCommand(handler, path, reader);
        case Clusters::AdministratorCommissioning::Id:
            return Clusters::AdministratorCommissioning::DispatchServerCommand(handler, path, reader);
        case Clusters::OperationalCredentials::Id:
            return Clusters::OperationalCredentials::DispatchServerCommand(handler, path, reader);
        case Clusters::GroupKeyManagement::Id:
            return Clusters::GroupKeyManagement::DispatchServerCommand(handler, path, reader);
        // Clusters with no case end here with UnsupportedCluster, including clusters that are in
        // the endpoint tables. General Commissioning (0x0030), for one, lists accepted commands
        // there, but they arrive here only if its own handler has not taken them first.
        default:
            ChipLogError(Zcl, "Unknown cluster 0x%04X_%04X", high(path.mClusterId), low(path.mClusterId));
            handler->AddStatus(path, Status::UnsupportedCluster);
            return;
    }
}

}  // namespace app
}  // namespace chip
