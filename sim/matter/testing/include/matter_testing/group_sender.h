// A member of a group as the tests play it: group messages sealed with the operational
// group key of an epoch key, as a controller of the fabric sends them.
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

#include "matter/core/types.h"
#include "matter_testing/driver.h"

namespace matter_testing {

struct GroupSender {
    uint8_t epoch_key[16] = {};
    uint64_t compressed_fabric_id = 0;
    chip::NodeId source = 0;

    // An InvokeRequest of one command without an endpoint (a group's), SuppressResponse set.
    static std::vector<uint8_t> Invoke(chip::ClusterId cluster, chip::CommandId command);
    // The whole message: header (group session id, counter, source, group), protocol
    // header (the interaction model's `opcode`, initiator, no acknowledgement asked),
    // payload, tag. `epoch_key` of another key than the device's gives a message it
    // cannot open.
    std::vector<uint8_t> Seal(chip::GroupId group, uint32_t counter, const std::vector<uint8_t>& payload,
                              uint8_t opcode = 0x08) const;
    // Where a member sends a group's messages: FF35:0040:FD, the fabric id, 00, the group.
    static std::array<uint8_t, 16> Address(chip::FabricId fabric, chip::GroupId group);
};

// The administrator of `fabric` (the driver in a CASE session of it) sets the device up
// for group messages: key set 1 with the sender's epoch key, key map entries of `group`
// and `mapped_only` to it, `group` on endpoint 1 and, with `acl_entry`, a Group entry
// granting `group` Operate beside the administrator's own. Returns the sender (of node
// `source`) that speaks for the fabric's members. Stops when a step fails.
GroupSender ConfigureGroups(EdgeDriver& driver, chip::FabricIndex fabric, chip::GroupId group, chip::GroupId mapped_only,
                            bool acl_entry, chip::NodeId source);

}  // namespace matter_testing
