// The Access Control cluster's attribute server, registered with the other cluster
// attribute servers.
#pragma once

#include "matter/access/access_control.h"
#include "matter/app/data_model.h"

namespace chip {
namespace app {

// The server of every endpoint's Access Control cluster (one object, never destroyed).
AttributeAccessInterface& AccessControlAttributeServer();
// One AccessControlEntryStruct, all its fields, under `tag`.
CHIP_ERROR EncodeAccessControlEntry(TLV::TLVWriter& writer, TLV::Tag tag, const Access::AccessControlEntry& entry);

}  // namespace app
}  // namespace chip
