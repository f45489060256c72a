// The interaction model's command path and its checks (its messages on the wire:
// im_engine.h; subscriptions are not part of this stack, see the README).
#pragma once

#include "matter/app/data_model.h"

namespace chip {
namespace app {

// UnsupportedEndpoint, UnsupportedCluster or UnsupportedCommand when the device has no such
// endpoint, no such server cluster on it, or the cluster does not accept the command.
Status CheckCommandPath(const ConcreteCommandPath& path);
// Checks the path, then hands the command (the reader is on its fields) to a registered
// cluster handler or to the device's dispatcher. The outcome goes to `handler`.
void InvokeCommand(const ConcreteCommandPath& path, TLV::TLVReader& fields, CommandHandler* handler);

}  // namespace app
}  // namespace chip
