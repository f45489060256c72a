// The device in Matter terms: endpoint 0 a root node, endpoint 1 an On/Off light, their
// server clusters with attributes, commands and events, the attributes kept in flash, and
// the dispatcher that routes each received cluster command to its handler. The tables
// install themselves in the attribute store when the program starts.
//
// Commissioned on the network only: no Network Commissioning cluster, no BLE rendezvous,
// no Thread. At most 5 fabrics.
#pragma once

#include <stdint.h>

#include "matter/app/data_model.h"
#include "matter/core/tlv.h"

namespace matter_zap {

constexpr chip::EndpointId kRootEndpoint = 0;
constexpr chip::EndpointId kLightEndpoint = 1;
constexpr uint16_t kEndpointCount = 2;

// The tables, as installed at start.
const EmberAfEndpointDefinition* Endpoints();

}  // namespace matter_zap

namespace chip {
namespace app {
namespace Clusters {

// Each command-bearing cluster's dispatcher: by command id to the cluster server's
// callback.
#define MATTER_ZAP_DISPATCHER(CLUSTER)                                                                     \
    namespace CLUSTER {                                                                                    \
    void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader); \
    }
MATTER_ZAP_DISPATCHER(Identify)
MATTER_ZAP_DISPATCHER(Groups)
MATTER_ZAP_DISPATCHER(OnOff)
MATTER_ZAP_DISPATCHER(GeneralDiagnostics)
MATTER_ZAP_DISPATCHER(AdministratorCommissioning)
MATTER_ZAP_DISPATCHER(OperationalCredentials)
MATTER_ZAP_DISPATCHER(GroupKeyManagement)
#undef MATTER_ZAP_DISPATCHER

}  // namespace Clusters
}  // namespace app
}  // namespace chip

// The clusters' initialisation hooks, called through emberAfClusterInitCallback; they do
// nothing.
void emberAfIdentifyClusterInitCallback(chip::EndpointId endpoint);
void emberAfGroupsClusterInitCallback(chip::EndpointId endpoint);
void emberAfOnOffClusterInitCallback(chip::EndpointId endpoint);
void emberAfDescriptorClusterInitCallback(chip::EndpointId endpoint);
void emberAfAccessControlClusterInitCallback(chip::EndpointId endpoint);
void emberAfBasicInformationClusterInitCallback(chip::EndpointId endpoint);
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId endpoint);
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId endpoint);
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId endpoint);
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId endpoint);
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId endpoint);
