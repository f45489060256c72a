// The command path: a command reaches its cluster only when the endpoint, the cluster and
// the command are the device's; then a registered cluster handler or the device's
// dispatcher takes it.
#include "matter/app/data_model.h"
#include "matter/app/interaction_model.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

CommandHandlerInterface* gCommandHandlers = nullptr;

bool accepts(const EmberAfCluster& cluster, CommandId command) {
    for (const CommandId* id = cluster.acceptedCommandList; id && *id != kInvalidCommandId; ++id) {
        if (*id == command) return true;
    }
    return false;
}

}  // namespace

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
    for (CommandHandlerInterface** link = &gCommandHandlers; *link; link = &(*link)->next) {
        if (*link == handler) {
            *link = handler->next;
            return;
        }
    }
}

Status CheckCommandPath(const ConcreteCommandPath& path) {
    if (!emberAfEndpointIsEnabled(path.mEndpointId)) return Status::UnsupportedEndpoint;
    const EmberAfCluster* cluster = emberAfFindServerCluster(path.mEndpointId, path.mClusterId);
    if (cluster == nullptr) return Status::UnsupportedCluster;
    if (!accepts(*cluster, path.mCommandId)) return Status::UnsupportedCommand;
    return Status::Success;
}

void InvokeCommand(const ConcreteCommandPath& path, TLV::TLVReader& fields, CommandHandler* handler) {
    VerifyOrDie(handler != nullptr);
    const Status status = CheckCommandPath(path);
    if (status != Status::Success) {
        handler->AddStatus(path, status);
        return;
    }
    for (CommandHandlerInterface* h = gCommandHandlers; h; h = h->next) {
        if (h->Matches(path)) {
            TLV::TLVReader copy = fields;
            if (h->InvokeCommand(path, copy, handler)) return;
        }
    }
    DispatchSingleClusterCommand(path, fields, handler);
}

}  // namespace app
}  // namespace chip

// The device supplies the dispatcher with its tables; without it no command is served.
__attribute__((weak)) void chip::app::DispatchSingleClusterCommand(const ConcreteCommandPath& path, TLV::TLVReader&,
                                                                  CommandHandler* handler) {
    ChipLogError(Zcl, "No command dispatcher for cluster 0x%08lx", static_cast<unsigned long>(path.mClusterId));
    handler->AddStatus(path, Status::Failure);
}
