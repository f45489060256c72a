// What the fabric table's changes change in the attributes that code of its own serves:
// Operational Credentials' NOCs, Fabrics, CommissionedFabrics and TrustedRootCertificates
// at every change; the ACL when a fabric is about to be committed or reverted (its
// administrator's entry) or removed (its entries); the group table and key map when one
// is removed (its groups and keys). Each reported as changed, its cluster's data version
// moving on.
#pragma once

#include "matter/app/server.h"

namespace chip {
namespace app {

// The delegate the server adds to its fabric table (one object, never destroyed).
FabricTable::Delegate& FabricChangeReporter();

}  // namespace app
}  // namespace chip
