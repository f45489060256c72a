// A committed fabric for the tests of operational discovery, put straight into the
// server's fabric table (no commissioner): real certificates under a fixed root key pair,
// so that a fabric's compressed fabric id (and so its instance name) is always the same.
#pragma once

#include <stdint.h>

#include "matter/core/types.h"

namespace matter_testing {

// Adds and commits the fabric (id `fabric_id`, this node `node_id`) on the stack's thread
// under the tests' fixed root; its index, or kUndefinedFabricIndex when the table refused it.
chip::FabricIndex CommitTestFabric(chip::FabricId fabric_id, chip::NodeId node_id);

}  // namespace matter_testing
