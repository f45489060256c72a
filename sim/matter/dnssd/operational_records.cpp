// The records of an operational node's instance on one fabric.
#include "matter/dnssd/operational_records.h"

#include <inttypes.h>
#include <stdio.h>

#include "matter/dnssd/commissionable_records.h"
#include "records_i.h"

namespace chip {
namespace Dnssd {

using namespace Mdns;

void MakeOperationalInstanceName(const OperationalNode& node, char (&name)[kOperationalInstanceNameSize]) {
    snprintf(name, sizeof name, "%016" PRIX64 "-%016" PRIX64, node.compressed_fabric_id, node.node_id);
}

void RecordSet::Build(const OperationalNode& node) {
    char instance[kOperationalInstanceNameSize];
    MakeOperationalInstanceName(node, instance);
    char subtype[2 + 16 + 1];
    snprintf(subtype, sizeof subtype, "_I%016" PRIX64, node.compressed_fabric_id);
    // The standard's operational service is named for TCP, though its messages go over UDP.
    mNames[kServiceName] = ServiceName("_matter", "_tcp");
    mNames[kFabricSubtypeName] = ServiceName("_matter", "_tcp", subtype, "_sub");
    mNames[kInstanceName] = ServiceName("_matter", "_tcp", instance);
    mNames[kHostName].Clear();
    (void)mNames[kHostName].AppendLabel(node.host_name);
    (void)mNames[kHostName].AppendLabel("local");

    mCount = 0;
    Add(kServiceName, kTypePtr).target = kInstanceName;
    Add(kFabricSubtypeName, kTypePtr).target = kInstanceName;
    TxtData txt;
    txt.AddSessionIntervals(node.session_idle_interval_ms, node.session_active_interval_ms);
    AddInstance(mCount, node.port, txt.bytes, txt.length, node.addresses, node.address_count);
}

}  // namespace Dnssd
}  // namespace chip
