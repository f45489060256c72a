// The records of an operational node (the Matter standard's operational discovery over
// DNS-SD, RFC 6763): one instance of the service `_matter._tcp` for each fabric the node
// is on, named after the fabric's compressed id and the node's id, with the subtype of
// the compressed fabric id, its SRV and TXT records and the host's AAAA records. The
// records are kept and answered as a RecordSet (commissionable_records.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/types.h"
#include "matter/inet/interfaces.h"

namespace chip {
namespace Dnssd {

// The host's addresses a record set carries at most.
constexpr size_t kMaxHostAddresses = 6;

// What the records of one fabric say.
struct OperationalNode {
    uint64_t compressed_fabric_id = 0;
    NodeId node_id = 0;
    // The host name: the 12 hexadecimal digits of the interface's MAC address.
    char host_name[13] = {};
    uint16_t port = 0;
    uint32_t session_idle_interval_ms = 0;
    uint32_t session_active_interval_ms = 0;
    Inet::IPAddress addresses[kMaxHostAddresses];
    size_t address_count = 0;

    bool SameInstance(const OperationalNode& other) const {
        return compressed_fabric_id == other.compressed_fabric_id && node_id == other.node_id;
    }
};

// "<compressed fabric id>-<node id>", each 16 hexadecimal digits in capitals.
constexpr size_t kOperationalInstanceNameSize = 16 + 1 + 16 + 1;
void MakeOperationalInstanceName(const OperationalNode& node, char (&name)[kOperationalInstanceNameSize]);

}  // namespace Dnssd
}  // namespace chip
