// A committed fabric for the tests of operational discovery, put straight into the
// server's fabric table (no commissioner): a root certificate in the standard's TLV form
// that holds only its public key (context tag 9), and an operational certificate that
// holds only its subject's node and fabric ids.
#pragma once

#include <stdint.h>

#include <vector>

#include "matter/core/types.h"

namespace matter_testing {

// The tests' root public key: 0x04, then the bytes 1 to 64.
std::vector<uint8_t> TestRootPublicKey();
// A root certificate of `public_key` and an operational certificate of the node.
std::vector<uint8_t> TestRootCert(const std::vector<uint8_t>& public_key);
std::vector<uint8_t> TestOperationalCert(chip::FabricId fabric_id, chip::NodeId node_id);

// Adds the fabric as pending (as AddNOC does) on the stack's thread, under
// TestRootPublicKey(); its index, or kUndefinedFabricIndex when the table refused it.
chip::FabricIndex AddPendingTestFabric(chip::FabricId fabric_id, chip::NodeId node_id);
// Adds and commits it.
chip::FabricIndex CommitTestFabric(chip::FabricId fabric_id, chip::NodeId node_id);

}  // namespace matter_testing
