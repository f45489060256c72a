// The command path: a command reaches its cluster only when the endpoint, the cluster and
// the command are the device's; then a registered cluster handler or the device's
// dispatcher takes it.
#include "matter/app/clusters.h"
#include "matter/app/data_model.h"
#include "matter/app/interaction_model.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

// Head of the singly linked list of registered handlers, newest first. The list links through each
// handler's next field; the caller owns each handler, and it must stay alive while registered.
CommandHandlerInterface* gCommandHandlers = nullptr;

// Walks the cluster's accepted command list up to its kInvalidCommandId terminator. A null list
// accepts no command.
bool accepts(const EmberAfCluster& cluster, CommandId command) {
    for (const CommandId* id = cluster.acceptedCommandList; id && *id != kInvalidCommandId; ++id) {
        if (*id == command) return true;
    }
    return false;
}

}  // namespace

// Pushes the handler at the front, so the handler registered last is asked first in InvokeCommand.
// A null handler gets CHIP_ERROR_INVALID_ARGUMENT. A handler already in the list gets
// CHIP_ERROR_INCORRECT_STATE, because linking it again would lead its next back into itself and
// the list would loop.
CHIP_ERROR RegisterCommandHandler(CommandHandlerInterface* handler) {
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    for (CommandHandlerInterface* h = gCommandHandlers; h; h = h->next) {
        if (h == handler) return CHIP_ERROR_INCORRECT_STATE;
    }
    handler->next = gCommandHandlers;
    gCommandHandlers = handler;
    return CHIP_NO_ERROR;
}

void UnregisterCommandHandler(CommandHandlerInterface* handler) {
    // Walks the links by address, so removing the head and removing a later node are the same
    // step. A handler that is not in the list is a no-op.
    for (CommandHandlerInterface** link = &gCommandHandlers; *link; link = &(*link)->next) {
        if (*link == handler) {
            *link = handler->next;
            return;
        }
    }
}

// Checks go endpoint, then cluster, then command, and the first failure is the answer. For
// example, a command id sent to a cluster the endpoint lacks is UnsupportedCluster, not
// UnsupportedCommand.
Status CheckCommandPath(const ConcreteCommandPath& path) {
    if (!emberAfEndpointIsEnabled(path.mEndpointId)) return Status::UnsupportedEndpoint;
    const EmberAfCluster* cluster = emberAfFindServerCluster(path.mEndpointId, path.mClusterId);
    if (cluster == nullptr) return Status::UnsupportedCluster;
    if (!accepts(*cluster, path.mCommandId)) return Status::UnsupportedCommand;
    return Status::Success;
}

void InvokeCommand(const ConcreteCommandPath& path, TLV::TLVReader& fields, CommandHandler* handler) {
    // Every outcome here is reported through the handler, so a null one ends the program.
    VerifyOrDie(handler != nullptr);
    const Status status = CheckCommandPath(path);
    if (status != Status::Success) {
        // A path that fails the check reaches neither the registered handlers nor the dispatcher.
        handler->AddStatus(path, status);
        return;
    }
    for (CommandHandlerInterface* h = gCommandHandlers; h; h = h->next) {
        if (h->Matches(path)) {
            // Each handler reads its own copy of the fields. One that declines after reading
            // leaves them unread for the next handler and for the dispatcher.
            TLV::TLVReader copy = fields;
            // The first matching handler that returns true has taken the command, and the rest are
            // not asked.
            if (h->InvokeCommand(path, copy, handler)) return;
        }
    }
    // No registered handler took the command, so the dispatcher gets the original reader.
    DispatchSingleClusterCommand(path, fields, handler);
}

}  // namespace app
}  // namespace chip

// The device supplies the dispatcher with its tables. Without one, the stack's own
// routing serves: every command of the clusters above to its callback.
__attribute__((weak)) void chip::app::DispatchSingleClusterCommand(const ConcreteCommandPath& path, TLV::TLVReader& reader,
                                                                  CommandHandler* handler) {
    using namespace chip::app::Clusters;
    CHIP_ERROR err = CHIP_NO_ERROR;
    // known starts true, and only a default case of the inner switches clears it.
    bool known = true;
// Each ROUTE expands to a case label for one command id. It decodes the fields through
// DispatchDecoded into that command's callback and keeps the result in err.
#define ROUTE(CLUSTER, COMMAND, CALLBACK)                              \
    case CLUSTER::Commands::COMMAND::Id:                               \
        err = DispatchDecoded(handler, path, reader, CALLBACK);        \
        break;
    switch (path.mClusterId) {
    case Clusters::Identify::Id:
        switch (path.mCommandId) {
            ROUTE(Clusters::Identify, Identify, emberAfIdentifyClusterIdentifyCallback)
            ROUTE(Clusters::Identify, TriggerEffect, emberAfIdentifyClusterTriggerEffectCallback)
        default:
            known = false;
        }
        break;
    case Groups::Id:
        switch (path.mCommandId) {
            ROUTE(Groups, AddGroup, emberAfGroupsClusterAddGroupCallback)
            ROUTE(Groups, ViewGroup, emberAfGroupsClusterViewGroupCallback)
            ROUTE(Groups, GetGroupMembership, emberAfGroupsClusterGetGroupMembershipCallback)
            ROUTE(Groups, RemoveGroup, emberAfGroupsClusterRemoveGroupCallback)
            ROUTE(Groups, RemoveAllGroups, emberAfGroupsClusterRemoveAllGroupsCallback)
            ROUTE(Groups, AddGroupIfIdentifying, emberAfGroupsClusterAddGroupIfIdentifyingCallback)
        default:
            known = false;
        }
        break;
    case OnOff::Id:
        switch (path.mCommandId) {
            ROUTE(OnOff, Off, emberAfOnOffClusterOffCallback)
            ROUTE(OnOff, On, emberAfOnOffClusterOnCallback)
            ROUTE(OnOff, Toggle, emberAfOnOffClusterToggleCallback)
            ROUTE(OnOff, OffWithEffect, emberAfOnOffClusterOffWithEffectCallback)
            ROUTE(OnOff, OnWithRecallGlobalScene, emberAfOnOffClusterOnWithRecallGlobalSceneCallback)
            ROUTE(OnOff, OnWithTimedOff, emberAfOnOffClusterOnWithTimedOffCallback)
        default:
            known = false;
        }
        break;
    case GeneralDiagnostics::Id:
        switch (path.mCommandId) {
            ROUTE(GeneralDiagnostics, TestEventTrigger, emberAfGeneralDiagnosticsClusterTestEventTriggerCallback)
            ROUTE(GeneralDiagnostics, TimeSnapshot, emberAfGeneralDiagnosticsClusterTimeSnapshotCallback)
        default:
            known = false;
        }
        break;
    case AdministratorCommissioning::Id:
        switch (path.mCommandId) {
            ROUTE(AdministratorCommissioning, OpenCommissioningWindow,
                  emberAfAdministratorCommissioningClusterOpenCommissioningWindowCallback)
            ROUTE(AdministratorCommissioning, RevokeCommissioning,
                  emberAfAdministratorCommissioningClusterRevokeCommissioningCallback)
        default:
            known = false;
        }
        break;
    case OperationalCredentials::Id:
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
        default:
            known = false;
        }
        break;
    case GroupKeyManagement::Id:
        switch (path.mCommandId) {
            ROUTE(GroupKeyManagement, KeySetWrite, emberAfGroupKeyManagementClusterKeySetWriteCallback)
            ROUTE(GroupKeyManagement, KeySetRead, emberAfGroupKeyManagementClusterKeySetReadCallback)
            ROUTE(GroupKeyManagement, KeySetRemove, emberAfGroupKeyManagementClusterKeySetRemoveCallback)
            ROUTE(GroupKeyManagement, KeySetReadAllIndices, emberAfGroupKeyManagementClusterKeySetReadAllIndicesCallback)
        default:
            known = false;
        }
        break;
    default:
        // CheckCommandPath has already found the cluster on the endpoint, but this table routes
        // only the clusters listed. Any other cluster is answered here and the function returns.
        handler->AddStatus(path, Status::UnsupportedCluster);
        return;
    }
#undef ROUTE
    if (!known) {
        // A command of a routed cluster that has no ROUTE entry.
        handler->AddStatus(path, Status::UnsupportedCommand);
    } else if (err != CHIP_NO_ERROR) {
        // A dispatch error is only logged; this function adds no status for it.
        ChipLogProgress(Zcl, "Command not decoded: %s", err.Format());
    }
}
