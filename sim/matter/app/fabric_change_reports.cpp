// The fabric table's changes reported on the attributes they change.
#include "fabric_change_reports_i.h"

#include <new>

#include "matter/app/clusters.h"
#include "matter/app/data_model.h"

namespace chip {
namespace app {

namespace {

using namespace Clusters;

constexpr EndpointId kRootEndpoint = 0;

// Marks one attribute on the root endpoint as changed.
void report(ClusterId cluster, AttributeId attribute) {
    ReportAttributeChanged(ConcreteAttributePath(kRootEndpoint, cluster, attribute));
}

void report_credentials() {
    report(OperationalCredentials::Id, OperationalCredentials::Attributes::NOCs::Id);
    report(OperationalCredentials::Id, OperationalCredentials::Attributes::Fabrics::Id);
    report(OperationalCredentials::Id, OperationalCredentials::Attributes::CommissionedFabrics::Id);
    report(OperationalCredentials::Id, OperationalCredentials::Attributes::TrustedRootCertificates::Id);
}

void report_acl() { report(AccessControl::Id, 0x0000); }

// Stateless, so one shared object serves every fabric table it is added to.
class Reporter final : public FabricTable::Delegate {
public:
    // A removal reports the credential attributes, the access-control attribute and both group-key
    // attributes.
    void OnFabricRemoved(const FabricTable&, FabricIndex) override {
        report_credentials();
        report_acl();
        report(GroupKeyManagement::Id, GroupKeyManagement::Attributes::GroupKeyMap::Id);
        report(GroupKeyManagement::Id, GroupKeyManagement::Attributes::GroupTable::Id);
    }
    void OnFabricCommitted(const FabricTable&, FabricIndex) override { report_credentials(); }
    void OnFabricUpdated(const FabricTable&, FabricIndex) override { report_credentials(); }
    // Adding or reverting a pending fabric reports the credential attributes and the
    // access-control attribute.
    void OnPendingFabricChanged(const FabricTable&, FabricIndex) override {
        report_credentials();
        report_acl();
    }
};

}  // namespace

// Built once in static storage and never destroyed, so the delegate can stay linked in a fabric
// table for the program's whole life.
FabricTable::Delegate& FabricChangeReporter() {
    alignas(Reporter) static uint8_t storage[sizeof(Reporter)];
    static Reporter* reporter = new (storage) Reporter();
    return *reporter;
}

}  // namespace app
}  // namespace chip
