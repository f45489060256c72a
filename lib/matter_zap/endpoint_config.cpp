// The endpoint tables: clusters, attributes with their storage, defaults and flags,
// accepted and generated commands, events.
#include "matter/app/clusters.h"
#include "matter_zap/matter_zap.h"

namespace {

using namespace chip;

// Attribute entries: default, id, storage bytes, type, mask.
#define ATTR(ID, SIZE, TYPE, MASK, DEFAULT) \
    { EmberAfDefaultOrMinMaxAttributeValue(uint32_t{DEFAULT}), ID, SIZE, TYPE, static_cast<EmberAfAttributeMask>(MASK) }
// Marks an attribute as held outside the table. Its default is 0 and storage() skips its size, so
// its bytes never count toward the cluster's storage.
#define EXTERNAL(ID, SIZE, TYPE, MASK) ATTR(ID, SIZE, TYPE, ATTRIBUTE_MASK_EXTERNAL_STORAGE | (MASK), 0)
// The feature map (0xFFFC, 4 bytes) and the revision (0xFFFD, 2 bytes), both stored in the table
// with the given defaults, adding 6 bytes to the cluster's storage.
#define FEATURES_AND_REVISION(FEATURES, REVISION)               \
    ATTR(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE, 0, FEATURES), \
        ATTR(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0, REVISION)
// The same two global attributes, served from outside the table and adding no storage.
#define EXTERNAL_GLOBALS                                   \
    EXTERNAL(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE, 0), \
        EXTERNAL(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0)

// Short names for the mask bits used in the rows below. Combined, they give for example the 0x23
// the tests expect for kS | kW | kP.
constexpr uint8_t kW = ATTRIBUTE_MASK_WRITABLE;
constexpr uint8_t kP = ATTRIBUTE_MASK_NONVOLATILE;
constexpr uint8_t kS = ATTRIBUTE_MASK_SINGLETON;
constexpr uint8_t kN = ATTRIBUTE_MASK_NULLABLE;
constexpr uint8_t kM = ATTRIBUTE_MASK_MIN_MAX;

// Every Descriptor attribute is external, so this cluster needs no storage on either endpoint.
constexpr EmberAfAttributeMetadata kDescriptorAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0001, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0002, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0003, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0),
    EXTERNAL_GLOBALS};
// Only the feature map is kept in the table here (4 bytes, default 0); the revision is external,
// so the cluster's storage is 4.
constexpr EmberAfAttributeMetadata kAccessControlAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, kW), EXTERNAL(0x0002, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0003, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0004, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0),
    ATTR(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE, 0, 0), EXTERNAL(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0)};
// Stored in the table: 0x0005 (33 bytes), 0x0010 (1), 0xFFFC (4) and 0xFFFD (2, default 4), giving
// 40 bytes. Every other row is external.
constexpr EmberAfAttributeMetadata kBasicAttributes[] = {
    EXTERNAL(0x0000, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0001, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0002, 2, ZCL_VENDOR_ID_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0003, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0004, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kS),
    ATTR(0x0005, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS | kW | kP, 0),
    EXTERNAL(0x0006, 3, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS | kW),
    EXTERNAL(0x0007, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0008, 65, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0009, 4, ZCL_INT32U_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x000A, 65, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x000B, 17, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x000C, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x000D, 258, ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x000E, 65, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x000F, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    ATTR(0x0010, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, kS | kW | kP, 0),
    EXTERNAL(0x0012, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0013, 0, ZCL_STRUCT_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0015, 4, ZCL_INT32U_ATTRIBUTE_TYPE, kS),
    EXTERNAL(0x0016, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kS),
    ATTR(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE, 0, 0),
    ATTR(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kS, 4)};
// Attribute 0x0000 is a stored 8-byte writable value; with the stored globals, the cluster's
// storage is 14.
constexpr EmberAfAttributeMetadata kGeneralCommissioningAttributes[] = {
    ATTR(0x0000, 8, ZCL_INT64U_ATTRIBUTE_TYPE, kW, 0), EXTERNAL(0x0001, 0, ZCL_STRUCT_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0002, 1, ZCL_ENUM8_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0003, 1, ZCL_ENUM8_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0004, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 0), FEATURES_AND_REVISION(0, 2)};
// All attributes are external, so there is no storage; the same holds for Group Key Management
// below.
constexpr EmberAfAttributeMetadata kGeneralDiagnosticsAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0001, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0002, 8, ZCL_INT64U_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0008, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 0),
    EXTERNAL_GLOBALS};
// Two nullable external attributes plus the stored globals with revision 1, giving 6 bytes.
constexpr EmberAfAttributeMetadata kAdministratorCommissioningAttributes[] = {
    EXTERNAL(0x0000, 1, ZCL_ENUM8_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0001, 1, ZCL_FABRIC_IDX_ATTRIBUTE_TYPE, kN),
    EXTERNAL(0x0002, 2, ZCL_VENDOR_ID_ATTRIBUTE_TYPE, kN), FEATURES_AND_REVISION(0, 1)};
// Attribute 0x0002 is external, so the value 5 the tests read comes from the stack, not from these
// rows. Storage is the 6 bytes of the globals.
constexpr EmberAfAttributeMetadata kOperationalCredentialsAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0001, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0002, 1, ZCL_INT8U_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0003, 1, ZCL_INT8U_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0004, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0005, 1, ZCL_INT8U_ATTRIBUTE_TYPE, 0),
    FEATURES_AND_REVISION(0, 1)};
constexpr EmberAfAttributeMetadata kGroupKeyManagementAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, kW), EXTERNAL(0x0001, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, 0),
    EXTERNAL(0x0002, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0), EXTERNAL(0x0003, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0),
    EXTERNAL_GLOBALS};

// IdentifyTime (2 bytes, writable) and 0x0001 (1 byte) are stored in the table; with the globals
// that makes 9 bytes.
constexpr EmberAfAttributeMetadata kIdentifyAttributes[] = {
    ATTR(0x0000, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kW, 0), ATTR(0x0001, 1, ZCL_ENUM8_ATTRIBUTE_TYPE, 0, 0),
    FEATURES_AND_REVISION(0, 5)};
// One stored byte plus the globals, giving 7 bytes.
constexpr EmberAfAttributeMetadata kGroupsAttributes[] = {ATTR(0x0000, 1, ZCL_BITMAP8_ATTRIBUTE_TYPE, 0, 0),
                                                          FEATURES_AND_REVISION(0, 4)};
// Used in place of a plain default for StartUpOnOff: default 0 within 0..2, as the tests read
// back.
constexpr EmberAfAttributeMinMaxValue kStartUpOnOffRange = {uint32_t{0}, uint32_t{0}, uint32_t{2}};
// Every OnOff attribute is stored: 1 + 1 + 2 + 2 + 1 + 6 = 13 bytes. Only 0x0000 and 0x4003 carry
// kP, which is why the restart test sees them survive while OnTime and OffWaitTime return to 0.
// Attribute 0x4000 defaults to 1.
constexpr EmberAfAttributeMetadata kOnOffAttributes[] = {
    ATTR(0x0000, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, kP, 0),
    ATTR(0x4000, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 0, 1),
    ATTR(0x4001, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kW, 0),
    ATTR(0x4002, 2, ZCL_INT16U_ATTRIBUTE_TYPE, kW, 0),
    {EmberAfDefaultOrMinMaxAttributeValue(&kStartUpOnOffRange), 0x4003, 1, ZCL_ENUM8_ATTRIBUTE_TYPE,
     static_cast<EmberAfAttributeMask>(kW | kP | kN | kM)},
    FEATURES_AND_REVISION(1, 6)};

#undef EXTERNAL_GLOBALS
#undef FEATURES_AND_REVISION
#undef EXTERNAL
#undef ATTR

// Command lists carry no count; each ends at kEnd, so every list below must finish with it.
constexpr CommandId kEnd = app::kInvalidCommandId;
constexpr CommandId kGeneralCommissioningAccepted[] = {0x00, 0x02, 0x04, kEnd};
constexpr CommandId kGeneralCommissioningGenerated[] = {0x01, 0x03, 0x05, kEnd};
constexpr CommandId kGeneralDiagnosticsAccepted[] = {0x00, 0x01, kEnd};
constexpr CommandId kGeneralDiagnosticsGenerated[] = {0x02, kEnd};
constexpr CommandId kAdministratorCommissioningAccepted[] = {0x00, 0x02, kEnd};
constexpr CommandId kOperationalCredentialsAccepted[] = {0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B, kEnd};
constexpr CommandId kOperationalCredentialsGenerated[] = {0x01, 0x03, 0x05, 0x08, kEnd};
constexpr CommandId kGroupKeyManagementAccepted[] = {0x00, 0x01, 0x03, 0x04, kEnd};
constexpr CommandId kGroupKeyManagementGenerated[] = {0x02, 0x05, kEnd};
constexpr CommandId kIdentifyAccepted[] = {0x00, 0x40, kEnd};
constexpr CommandId kGroupsAccepted[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, kEnd};
constexpr CommandId kGroupsGenerated[] = {0x00, 0x01, 0x02, 0x03, kEnd};
constexpr CommandId kOnOffAccepted[] = {0x00, 0x01, 0x02, 0x40, 0x41, 0x42, kEnd};

// Event lists have no terminator; their length is passed beside them with count().
constexpr EventId kAccessControlEvents[] = {0x00};
constexpr EventId kBasicInformationEvents[] = {0x00, 0x01, 0x02, 0x03};
constexpr EventId kGeneralDiagnosticsEvents[] = {0x03};

// Each function array holds one entry per function bit its cluster row sets, in this order:
// Identify init and attribute-changed, Groups init, OnOff init and shutdown. The casts erase the
// signatures, so each entry must be called through its own function type.
const EmberAfGenericClusterFunction kIdentifyFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfIdentifyClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterIdentifyClusterServerAttributeChangedCallback)};
const EmberAfGenericClusterFunction kGroupsFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfGroupsClusterServerInitCallback)};
const EmberAfGenericClusterFunction kOnOffFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfOnOffClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterOnOffClusterServerShutdownCallback)};

// Array length as a compile-time uint16_t, used for attribute, cluster and event counts.
template <class T, size_t N>
constexpr uint16_t count(const T (&)[N]) {
    return N;
}

// Sums the sizes of the attributes not marked external; e.g. kGroupsAttributes gives 1 + 4 + 2 =
// 7.
template <size_t N>
constexpr uint16_t storage(const EmberAfAttributeMetadata (&attributes)[N]) {
    uint16_t bytes = 0;
    for (const EmberAfAttributeMetadata& a : attributes) {
        if (!a.IsExternal()) bytes = static_cast<uint16_t>(bytes + a.size);
    }
    return bytes;
}

// Every row gets CLUSTER_MASK_SERVER added to the given mask. The attribute count and storage are
// derived from the attribute array itself.
#define CLUSTER(ID, ATTRS, MASK, FUNCTIONS, ACCEPTED, GENERATED, EVENTS, EVENT_COUNT)                           \
    {                                                                                                          \
        ID, ATTRS, count(ATTRS), storage(ATTRS), static_cast<EmberAfClusterMask>(CLUSTER_MASK_SERVER | (MASK)), \
            FUNCTIONS, ACCEPTED, GENERATED, EVENTS, EVENT_COUNT                                                 \
    }
// A server cluster with no functions, commands or events.
#define PLAIN(ID, ATTRS) CLUSTER(ID, ATTRS, 0, nullptr, nullptr, nullptr, nullptr, 0)

// The order here is the order the tests expect for endpoint 0. Storage per cluster is 0, 4, 40,
// 14, 0, 6, 6 and 0, for 70 bytes in all.
const EmberAfCluster kRootClusters[] = {
    PLAIN(0x001D, kDescriptorAttributes),
    CLUSTER(0x001F, kAccessControlAttributes, 0, nullptr, nullptr, nullptr, kAccessControlEvents,
            count(kAccessControlEvents)),
    CLUSTER(0x0028, kBasicAttributes, 0, nullptr, nullptr, nullptr, kBasicInformationEvents,
            count(kBasicInformationEvents)),
    CLUSTER(0x0030, kGeneralCommissioningAttributes, 0, nullptr, kGeneralCommissioningAccepted,
            kGeneralCommissioningGenerated, nullptr, 0),
    CLUSTER(0x0033, kGeneralDiagnosticsAttributes, 0, nullptr, kGeneralDiagnosticsAccepted,
            kGeneralDiagnosticsGenerated, kGeneralDiagnosticsEvents, count(kGeneralDiagnosticsEvents)),
    CLUSTER(0x003C, kAdministratorCommissioningAttributes, 0, nullptr, kAdministratorCommissioningAccepted, nullptr,
            nullptr, 0),
    CLUSTER(0x003E, kOperationalCredentialsAttributes, 0, nullptr, kOperationalCredentialsAccepted,
            kOperationalCredentialsGenerated, nullptr, 0),
    CLUSTER(0x003F, kGroupKeyManagementAttributes, 0, nullptr, kGroupKeyManagementAccepted,
            kGroupKeyManagementGenerated, nullptr, 0),
};
// Storage per cluster is 9, 7, 13 and 0, for 29 bytes. The mask flags correspond one-to-one with
// the entries in each function array.
const EmberAfCluster kLightClusters[] = {
    CLUSTER(0x0003, kIdentifyAttributes, CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION,
            kIdentifyFunctions, kIdentifyAccepted, nullptr, nullptr, 0),
    CLUSTER(0x0004, kGroupsAttributes, CLUSTER_MASK_INIT_FUNCTION, kGroupsFunctions, kGroupsAccepted, kGroupsGenerated,
            nullptr, 0),
    CLUSTER(0x0006, kOnOffAttributes, CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_SHUTDOWN_FUNCTION, kOnOffFunctions,
            kOnOffAccepted, nullptr, nullptr, 0),
    PLAIN(0x001D, kDescriptorAttributes),
};
#undef PLAIN
#undef CLUSTER

// An endpoint's storage is the sum of its clusters' clusterSize values, so only stored attribute
// bytes count.
template <size_t N>
constexpr uint16_t endpoint_storage(const EmberAfCluster (&clusters)[N]) {
    uint16_t bytes = 0;
    for (const EmberAfCluster& c : clusters) bytes = static_cast<uint16_t>(bytes + c.clusterSize);
    return bytes;
}

const EmberAfEndpointType kRootType = {kRootClusters, count(kRootClusters), endpoint_storage(kRootClusters)};
const EmberAfEndpointType kLightType = {kLightClusters, count(kLightClusters), endpoint_storage(kLightClusters)};
// One device type per endpoint, each with version 1, matching the device-type count of 1 in each
// definition below.
const EmberAfDeviceType kRootDevice[] = {{0x0016, 1}};
const EmberAfDeviceType kLightDevice[] = {{0x0100, 1}};
// Neither endpoint has a parent: both use kInvalidEndpointId, which the tests read as 0xFFFF.
const EmberAfEndpointDefinition kEndpoints[] = {
    {matter_zap::kRootEndpoint, &kRootType, kRootDevice, 1, kInvalidEndpointId},
    {matter_zap::kLightEndpoint, &kLightType, kLightDevice, 1, kInvalidEndpointId},
};
// Breaks the build if a row is added or removed without updating kEndpointCount, which
// kRegistration also uses.
static_assert(sizeof(kEndpoints) / sizeof(kEndpoints[0]) == matter_zap::kEndpointCount);

// Built during static initialisation from the table and its count. The table tests query endpoints
// without starting a stack.
const EmberAfEndpointCompositionRegistration kRegistration(kEndpoints, matter_zap::kEndpointCount);

}  // namespace

namespace matter_zap {

// Returns the first of kEndpointCount definitions; callers must not index past that count.
const EmberAfEndpointDefinition* Endpoints() { return kEndpoints; }

}  // namespace matter_zap
