// The events of the node's composition, recorded in the event log: Basic Information's
// StartUp (each start, with the software version), ShutDown (an orderly stop) and Leave
// (a fabric about to be removed); General Diagnostics' BootReason (each start); Access
// Control's AccessControlEntryChanged (each entry added, changed or removed, by whom).
// A failure to record one is logged; it never stops what the event tells of.
#pragma once

#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/core/types.h"

namespace chip {
namespace app {
namespace NodeEvents {

namespace Ids {
constexpr EventId kStartUp = 0x00;
constexpr EventId kShutDown = 0x01;
constexpr EventId kLeave = 0x02;
constexpr EventId kBootReason = 0x03;
constexpr EventId kAccessControlEntryChanged = 0x00;
}  // namespace Ids

enum class ChangeType : uint8_t { kChanged = 0, kAdded = 1, kRemoved = 2 };

// StartUp, then BootReason.
void LogStartUp();
void LogShutDown();
void LogLeave(FabricIndex fabric);
// The change of one entry of `fabric` by `admin` (a CASE subject gives its node id, a
// PASE one passcode id 0); `latest` is the entry as it is now (as it was, when removed).
void LogAccessControlEntryChanged(const Access::SubjectDescriptor& admin, ChangeType change,
                                  const Access::AccessControlEntry& latest, FabricIndex fabric);

}  // namespace NodeEvents
}  // namespace app
}  // namespace chip
