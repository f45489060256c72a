// The composition's events and their fields.
#include "matter/app/node_events.h"

#include <inttypes.h>

#include "access_control_server_i.h"
#include "matter/app/clusters.h"
#include "matter/app/event_log.h"
#include "matter/core/logging.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/diagnostics.h"

namespace chip {
namespace app {
namespace NodeEvents {

namespace {

// Every event in this file is recorded on endpoint 0, the root endpoint.
constexpr EndpointId kRootEndpoint = 0;

// Fills the options and hands the fields writer and its context to the event log. A failure is
// only written to the error log, so callers never learn of it, and the assigned event number is
// dropped. The fabric defaults to kUndefinedFabricIndex, so only a caller that passes one, as
// LogAccessControlEntryChanged does, records a fabric-scoped event.
void log_event(ClusterId cluster, EventId event, PriorityLevel priority, EventFieldsWriter fields, const void* context,
               FabricIndex fabric = kUndefinedFabricIndex) {
    EventOptions options;
    options.endpoint = kRootEndpoint;
    options.cluster = cluster;
    options.event = event;
    options.priority = priority;
    options.fabric = fabric;
    EventNumber number = 0;
    const CHIP_ERROR err = EventLog::Instance().LogEvent(options, fields, context, number);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DataManagement, "Event 0x%08" PRIx32 "/0x%08" PRIx32 " not recorded: %s", cluster, event,
                     err.Format());
    }
}

// Writes the single field 0. The context must point at a uint32_t that stays alive while the log
// writes the fields.
CHIP_ERROR write_u32(TLV::TLVWriter& writer, const void* context) {
    return writer.Put(TLV::ContextTag(0), *static_cast<const uint32_t*>(context));
}

// Same as write_u32 for a one-byte value; LogLeave passes the address of its FabricIndex here.
CHIP_ERROR write_u8(TLV::TLVWriter& writer, const void* context) {
    return writer.Put(TLV::ContextTag(0), *static_cast<const uint8_t*>(context));
}

// Bundles the arguments of LogAccessControlEntryChanged so they travel as one context pointer.
// admin and latest point at the caller's objects and must outlive the log_event call.
struct AclChange {
    const Access::SubjectDescriptor* admin;
    ChangeType change;
    const Access::AccessControlEntry* latest;
    FabricIndex fabric;
};

// 1 AdminNodeID, 2 AdminPasscodeID (exactly one of them not null), 3 ChangeType,
// 4 LatestValue, 0xFE FabricIndex.
CHIP_ERROR write_acl_change(TLV::TLVWriter& writer, const void* context) {
    const AclChange& change = *static_cast<const AclChange*>(context);
    // A CASE admin is named by its node ID, with a null passcode ID. Any other auth mode, PASE for
    // one, gets a null node ID and passcode ID 0, so exactly one of the two is null.
    if (change.admin->authMode == Access::AuthMode::kCase) {
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), uint64_t{change.admin->subject}));
        ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(2)));
    } else {
        ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(1)));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), uint16_t{0}));
    }
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), static_cast<uint8_t>(change.change)));
    ReturnErrorOnFailure(EncodeAccessControlEntry(writer, TLV::ContextTag(4), *change.latest));
    return writer.Put(TLV::ContextTag(0xFE), change.fabric);
}

}  // namespace

void LogStartUp() {
    uint32_t version = 0;
    // A failed read records version 0 rather than skipping StartUp.
    if (DeviceLayer::ConfigurationMgr().GetSoftwareVersion(version) != CHIP_NO_ERROR) version = 0;
    // StartUp is logged before BootReason, so when both succeed BootReason takes the very next
    // number.
    log_event(Clusters::BasicInformation::Id, Ids::kStartUp, PriorityLevel::Critical, write_u32, &version);
    DeviceLayer::BootReasonType reason = DeviceLayer::BootReasonType::kUnspecified;
    // An unreadable boot reason falls back to kUnspecified, so BootReason is still recorded.
    if (DeviceLayer::GetDiagnosticDataProvider().GetBootReason(reason) != CHIP_NO_ERROR) {
        reason = DeviceLayer::BootReasonType::kUnspecified;
    }
    const uint8_t value = static_cast<uint8_t>(reason);
    log_event(Clusters::GeneralDiagnostics::Id, Ids::kBootReason, PriorityLevel::Critical, write_u8, &value);
}

void LogShutDown() {
    // ShutDown carries no fields: no writer and no context.
    log_event(Clusters::BasicInformation::Id, Ids::kShutDown, PriorityLevel::Critical, nullptr, nullptr);
}

void LogLeave(FabricIndex fabric) {
    log_event(Clusters::BasicInformation::Id, Ids::kLeave, PriorityLevel::Info, write_u8, &fabric);
}

void LogAccessControlEntryChanged(const Access::SubjectDescriptor& admin, ChangeType change,
                                  const Access::AccessControlEntry& latest, FabricIndex fabric) {
    // The context sits on this stack frame and points at the caller's admin and entry, so it is
    // only valid during the log_event call below.
    const AclChange context{&admin, change, &latest, fabric};
    log_event(Clusters::AccessControl::Id, Ids::kAccessControlEntryChanged, PriorityLevel::Info, write_acl_change,
              &context, fabric);
}

}  // namespace NodeEvents
}  // namespace app
}  // namespace chip
