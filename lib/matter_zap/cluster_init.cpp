// The clusters' initialisation hooks, one per cluster of the tables.
#include "matter/app/clusters.h"
#include "matter_zap/matter_zap.h"

// Routes the stack's per-cluster init call to the matching hook by cluster id alone, passing the
// endpoint through unchanged. Each of the eleven clusters in the endpoint tables has a case, so
// the default, which does nothing, is reached only for ids outside those tables.
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId cluster) {
    switch (cluster) {
        // Returning a void call from a void function is allowed, which keeps each case to one
        // line.
        case chip::app::Clusters::Identify::Id:
            return emberAfIdentifyClusterInitCallback(endpoint);
        case chip::app::Clusters::Groups::Id:
            return emberAfGroupsClusterInitCallback(endpoint);
        case chip::app::Clusters::OnOff::Id:
            return emberAfOnOffClusterInitCallback(endpoint);
        case chip::app::Clusters::Descriptor::Id:
            return emberAfDescriptorClusterInitCallback(endpoint);
        case chip::app::Clusters::AccessControl::Id:
            return emberAfAccessControlClusterInitCallback(endpoint);
        case chip::app::Clusters::BasicInformation::Id:
            return emberAfBasicInformationClusterInitCallback(endpoint);
        case chip::app::Clusters::GeneralCommissioning::Id:
            return emberAfGeneralCommissioningClusterInitCallback(endpoint);
        case chip::app::Clusters::GeneralDiagnostics::Id:
            return emberAfGeneralDiagnosticsClusterInitCallback(endpoint);
        case chip::app::Clusters::AdministratorCommissioning::Id:
            return emberAfAdministratorCommissioningClusterInitCallback(endpoint);
        case chip::app::Clusters::OperationalCredentials::Id:
            return emberAfOperationalCredentialsClusterInitCallback(endpoint);
        case chip::app::Clusters::GroupKeyManagement::Id:
            return emberAfGroupKeyManagementClusterInitCallback(endpoint);
        default:
            return;
    }
}

// Every hook here is empty, so these calls change no state. The init, attribute-changed and
// shutdown work that the endpoint tables reference goes through the separately named ServerInit
// and ServerShutdown callbacks instead.
void emberAfIdentifyClusterInitCallback(chip::EndpointId) {}
void emberAfGroupsClusterInitCallback(chip::EndpointId) {}
void emberAfOnOffClusterInitCallback(chip::EndpointId) {}
void emberAfDescriptorClusterInitCallback(chip::EndpointId) {}
void emberAfAccessControlClusterInitCallback(chip::EndpointId) {}
void emberAfBasicInformationClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId) {}
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId) {}
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId) {}
