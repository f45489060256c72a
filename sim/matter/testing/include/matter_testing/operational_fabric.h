// A committed fabric for the tests of operational discovery, put straight into the
// server's fabric table (no commissioner): real certificates under a fixed root key pair,
// so that a fabric's compressed fabric id (and so its instance name) is always the same.
#pragma once

#include <stdint.h>

#include "matter/core/types.h"

namespace matter_testing {

// Adds the fabric (id `fabric_id`, this node `node_id`) as pending, as AddNOC does, on the
// stack's thread under the tests' fixed root; its index, or kUndefinedFabricIndex when the
// table refused it.
chip::FabricIndex AddPendingTestFabric(chip::FabricId fabric_id, chip::NodeId node_id);
// Adds and commits it.
chip::FabricIndex CommitTestFabric(chip::FabricId fabric_id, chip::NodeId node_id);

}  // namespace matter_testing
