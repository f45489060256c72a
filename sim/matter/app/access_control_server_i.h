// The Access Control cluster's attribute server, registered with the other cluster
// attribute servers.
#pragma once

#include "matter/app/data_model.h"

namespace chip {
namespace app {

// The server of every endpoint's Access Control cluster (one object, never destroyed).
AttributeAccessInterface& AccessControlAttributeServer();

}  // namespace app
}  // namespace chip
