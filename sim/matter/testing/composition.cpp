/*
 * Defines a static two-endpoint data model for tests and installs it in the Ember layer. Endpoint
 * 0 is a root node with eight clusters: descriptor, access control, basic information,
 * commissioning, diagnostics, administrator, credentials and group keys. Endpoint 1 is a light
 * with Identify, Groups, OnOff and Descriptor. Attribute tables, command lists, event lists and
 * cluster function tables are constants that the cluster and endpoint entries point at, so the
 * counts and sizes written by hand in those entries must match the tables. InstallTestComposition
 * hands the finished endpoint list over.
 */
#include "matter_testing/composition.h"

#include "matter/app/clusters.h"

namespace matter_testing {

namespace {

using namespace chip;

// Attribute entries: default, id, storage size, type, mask.
#define ATTR(ID, SIZE, TYPE, MASK, DEFAULT) \
    { EmberAfDefaultOrMinMaxAttributeValue(uint32_t{DEFAULT}), ID, SIZE, TYPE, MASK }
// External attributes keep no value in Ember's storage. Their size is declared and their default
// is 0, and they add nothing to the endpoint sizes further down.
#define EXTERNAL(ID, SIZE, TYPE) ATTR(ID, SIZE, TYPE, ATTRIBUTE_MASK_EXTERNAL_STORAGE, 0)
// Expands to the feature map (0xFFFC) and cluster revision (0xFFFD) entries, both held in RAM:
// GLOBALS(1, 6) gives feature map 1 and revision 6, and takes 4 + 2 = 6 bytes.
#define GLOBALS(FEATURES, REVISION)                                   \
    ATTR(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE, 0, FEATURES),        \
        ATTR(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE, 0, REVISION)

// Every entry here is external, globals included, so this cluster adds 0 to either endpoint's
// size.
constexpr EmberAfAttributeMetadata kDescriptorAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE), EXTERNAL(0x0001, 0, ZCL_ARRAY_ATTRIBUTE_TYPE),
    EXTERNAL(0x0002, 0, ZCL_ARRAY_ATTRIBUTE_TYPE), EXTERNAL(0x0003, 0, ZCL_ARRAY_ATTRIBUTE_TYPE),
    EXTERNAL(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE), EXTERNAL(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE)};
// Only the feature map (4 bytes, default 0) is held in RAM. Entry 0x0000 is writable but
// externally stored.
constexpr EmberAfAttributeMetadata kAccessControlAttributes[] = {
    ATTR(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_EXTERNAL_STORAGE | ATTRIBUTE_MASK_WRITABLE, 0),
    EXTERNAL(0x0002, 2, ZCL_INT16U_ATTRIBUTE_TYPE),
    EXTERNAL(0x0003, 2, ZCL_INT16U_ATTRIBUTE_TYPE), EXTERNAL(0x0004, 2, ZCL_INT16U_ATTRIBUTE_TYPE),
    ATTR(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE, 0, 0), EXTERNAL(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE)};
// Singleton attributes keep one value shared across endpoints; with writable and nonvolatile they
// hold a changeable, persisted setting.
constexpr uint8_t kSingletonPersisted = ATTRIBUTE_MASK_SINGLETON | ATTRIBUTE_MASK_WRITABLE | ATTRIBUTE_MASK_NONVOLATILE;
// Char string sizes include the length byte, so 33 holds up to 32 characters and 65 up to 64. Held
// in RAM are 0x0005 (33), 0x0010 (1), the feature map (4) and the revision (2, default 4), 40
// bytes in all. 0x0006 is external despite being a singleton.
constexpr EmberAfAttributeMetadata kBasicAttributes[] = {
    EXTERNAL(0x0000, 2, ZCL_INT16U_ATTRIBUTE_TYPE),        EXTERNAL(0x0001, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE),
    EXTERNAL(0x0002, 2, ZCL_VENDOR_ID_ATTRIBUTE_TYPE),     EXTERNAL(0x0003, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE),
    EXTERNAL(0x0004, 2, ZCL_INT16U_ATTRIBUTE_TYPE),        ATTR(0x0005, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, kSingletonPersisted, 0),
    ATTR(0x0006, 3, ZCL_CHAR_STRING_ATTRIBUTE_TYPE,
         ATTRIBUTE_MASK_SINGLETON | ATTRIBUTE_MASK_WRITABLE | ATTRIBUTE_MASK_EXTERNAL_STORAGE, 0),
    EXTERNAL(0x0007, 2, ZCL_INT16U_ATTRIBUTE_TYPE),        EXTERNAL(0x0008, 65, ZCL_CHAR_STRING_ATTRIBUTE_TYPE),
    EXTERNAL(0x0009, 4, ZCL_INT32U_ATTRIBUTE_TYPE),        EXTERNAL(0x000A, 65, ZCL_CHAR_STRING_ATTRIBUTE_TYPE),
    EXTERNAL(0x000B, 17, ZCL_CHAR_STRING_ATTRIBUTE_TYPE),  EXTERNAL(0x000F, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE),
    ATTR(0x0010, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, kSingletonPersisted, 0),
    EXTERNAL(0x0012, 33, ZCL_CHAR_STRING_ATTRIBUTE_TYPE),  EXTERNAL(0x0013, 0, ZCL_STRUCT_ATTRIBUTE_TYPE),
    ATTR(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE, 0, 0),
    ATTR(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_SINGLETON, 4)};
// 0x0000 is the only non-global value kept in RAM here, 8 bytes, writable, default 0; with GLOBALS
// the cluster takes 14 bytes.
constexpr EmberAfAttributeMetadata kCommissioningAttributes[] = {
    ATTR(0x0000, 8, ZCL_INT64U_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_WRITABLE, 0), EXTERNAL(0x0001, 0, ZCL_STRUCT_ATTRIBUTE_TYPE),
    EXTERNAL(0x0002, 1, ZCL_ENUM8_ATTRIBUTE_TYPE),  EXTERNAL(0x0003, 1, ZCL_ENUM8_ATTRIBUTE_TYPE),
    EXTERNAL(0x0004, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE), GLOBALS(0, 2)};
constexpr EmberAfAttributeMetadata kDiagnosticsAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE), EXTERNAL(0x0001, 2, ZCL_INT16U_ATTRIBUTE_TYPE),
    EXTERNAL(0x0002, 8, ZCL_INT64U_ATTRIBUTE_TYPE), EXTERNAL(0x0008, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE),
    EXTERNAL(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE), EXTERNAL(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE)};
// The two nullable entries are external, so only GLOBALS(0, 1) takes space: 6 bytes.
constexpr EmberAfAttributeMetadata kAdministratorAttributes[] = {
    EXTERNAL(0x0000, 1, ZCL_ENUM8_ATTRIBUTE_TYPE),
    ATTR(0x0001, 1, ZCL_FABRIC_IDX_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_EXTERNAL_STORAGE | ATTRIBUTE_MASK_NULLABLE, 0),
    ATTR(0x0002, 2, ZCL_VENDOR_ID_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_EXTERNAL_STORAGE | ATTRIBUTE_MASK_NULLABLE, 0),
    GLOBALS(0, 1)};
constexpr EmberAfAttributeMetadata kCredentialsAttributes[] = {
    EXTERNAL(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE), EXTERNAL(0x0001, 0, ZCL_ARRAY_ATTRIBUTE_TYPE),
    EXTERNAL(0x0002, 1, ZCL_INT8U_ATTRIBUTE_TYPE), EXTERNAL(0x0003, 1, ZCL_INT8U_ATTRIBUTE_TYPE),
    EXTERNAL(0x0004, 0, ZCL_ARRAY_ATTRIBUTE_TYPE), EXTERNAL(0x0005, 1, ZCL_INT8U_ATTRIBUTE_TYPE), GLOBALS(0, 1)};
constexpr EmberAfAttributeMetadata kGroupKeyAttributes[] = {
    ATTR(0x0000, 0, ZCL_ARRAY_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_EXTERNAL_STORAGE | ATTRIBUTE_MASK_WRITABLE, 0),
    EXTERNAL(0x0001, 0, ZCL_ARRAY_ATTRIBUTE_TYPE),
    EXTERNAL(0x0002, 2, ZCL_INT16U_ATTRIBUTE_TYPE), EXTERNAL(0x0003, 2, ZCL_INT16U_ATTRIBUTE_TYPE),
    EXTERNAL(0xFFFC, 4, ZCL_BITMAP32_ATTRIBUTE_TYPE), EXTERNAL(0xFFFD, 2, ZCL_INT16U_ATTRIBUTE_TYPE)};

// Identify holds everything in RAM: 2 + 1 + 6 = 9 bytes, and Groups below takes 1 + 6 = 7.
constexpr EmberAfAttributeMetadata kIdentifyAttributes[] = {
    ATTR(0x0000, 2, ZCL_INT16U_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_WRITABLE, 0),
    ATTR(0x0001, 1, ZCL_ENUM8_ATTRIBUTE_TYPE, 0, 0), GLOBALS(0, 5)};
constexpr EmberAfAttributeMetadata kGroupsAttributes[] = {ATTR(0x0000, 1, ZCL_BITMAP8_ATTRIBUTE_TYPE, 0, 0),
                                                          GLOBALS(0, 4)};
// Bounds record for OnOff's 0x4003: default 0, minimum 0, maximum 2. ATTRIBUTE_MASK_MIN_MAX on
// that entry makes Ember read its value union as a pointer to this record instead of as a plain
// default.
constexpr EmberAfAttributeMinMaxValue kStartUpRange = {uint32_t{0}, uint32_t{0}, uint32_t{2}};
// Every OnOff attribute lives in RAM: 1 + 1 + 2 + 2 + 1 + 6 = 13 bytes. 0x4000 defaults to 1.
constexpr EmberAfAttributeMetadata kOnOffAttributes[] = {
    ATTR(0x0000, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_NONVOLATILE, 0),
    ATTR(0x4000, 1, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 0, 1),
    ATTR(0x4001, 2, ZCL_INT16U_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_WRITABLE, 0),
    ATTR(0x4002, 2, ZCL_INT16U_ATTRIBUTE_TYPE, ATTRIBUTE_MASK_WRITABLE, 0),
    {EmberAfDefaultOrMinMaxAttributeValue(&kStartUpRange), 0x4003, 1, ZCL_ENUM8_ATTRIBUTE_TYPE,
     ATTRIBUTE_MASK_WRITABLE | ATTRIBUTE_MASK_NONVOLATILE | ATTRIBUTE_MASK_NULLABLE | ATTRIBUTE_MASK_MIN_MAX},
    GLOBALS(1, 6)};

#undef GLOBALS
#undef EXTERNAL
#undef ATTR

// Command id lists end at kInvalidCommandId, so kNone is an empty list.
constexpr CommandId kNone[] = {app::kInvalidCommandId};
constexpr CommandId kCommissioningAccepted[] = {0x00, 0x02, 0x04, app::kInvalidCommandId};
constexpr CommandId kCommissioningGenerated[] = {0x01, 0x03, 0x05, app::kInvalidCommandId};
constexpr CommandId kDiagnosticsAccepted[] = {0x00, 0x01, app::kInvalidCommandId};
constexpr CommandId kDiagnosticsGenerated[] = {0x02, app::kInvalidCommandId};
constexpr CommandId kAdministratorAccepted[] = {0x00, 0x02, app::kInvalidCommandId};
constexpr CommandId kCredentialsAccepted[] = {0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B, app::kInvalidCommandId};
constexpr CommandId kCredentialsGenerated[] = {0x01, 0x03, 0x05, 0x08, app::kInvalidCommandId};
constexpr CommandId kGroupKeyAccepted[] = {0x00, 0x01, 0x03, 0x04, app::kInvalidCommandId};
constexpr CommandId kGroupKeyGenerated[] = {0x02, 0x05, app::kInvalidCommandId};
constexpr CommandId kIdentifyAccepted[] = {0x00, 0x40, app::kInvalidCommandId};
constexpr CommandId kGroupsAccepted[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, app::kInvalidCommandId};
constexpr CommandId kGroupsGenerated[] = {0x00, 0x01, 0x02, 0x03, app::kInvalidCommandId};
constexpr CommandId kOnOffAccepted[] = {0x00, 0x01, 0x02, 0x40, 0x41, 0x42, app::kInvalidCommandId};

// Ember finds a cluster function by counting the function bits set in the cluster's mask. Each
// array therefore holds one entry per set bit, in bit order: init and attribute-changed for
// Identify, init and shutdown for OnOff.
const EmberAfGenericClusterFunction kIdentifyFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfIdentifyClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterIdentifyClusterServerAttributeChangedCallback)};
const EmberAfGenericClusterFunction kOnOffFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfOnOffClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterOnOffClusterServerShutdownCallback)};

// Takes the attribute count from the array length, so cluster entries cannot drift from their
// tables.
template <size_t N>
constexpr uint16_t count(const EmberAfAttributeMetadata (&)[N]) {
    return N;
}

// The device's events: Access Control's entry changes; Basic Information's StartUp,
// ShutDown, Leave and ReachableChanged; General Diagnostics' BootReason.
constexpr EventId kAccessControlEvents[] = {0x00};
// These lists are passed with hand-written counts in kRootClusters (1, 4 and 1), which must match
// their lengths.
constexpr EventId kBasicEvents[] = {0x00, 0x01, 0x02, 0x03};
constexpr EventId kDiagnosticsEvents[] = {0x03};

// The fourth field, 0, is the cluster size. Every cluster is a server cluster, and MASK only adds
// function bits.
#define CLUSTER_WITH_EVENTS(ID, ATTRS, MASK, FUNCTIONS, ACCEPTED, GENERATED, EVENTS, EVENT_COUNT)            \
    { ID, ATTRS, count(ATTRS), 0, static_cast<EmberAfClusterMask>(CLUSTER_MASK_SERVER | (MASK)), FUNCTIONS, ACCEPTED, \
      GENERATED, EVENTS, EVENT_COUNT }
#define CLUSTER(ID, ATTRS, MASK, FUNCTIONS, ACCEPTED, GENERATED) \
    CLUSTER_WITH_EVENTS(ID, ATTRS, MASK, FUNCTIONS, ACCEPTED, GENERATED, nullptr, 0)

const EmberAfCluster kRootClusters[] = {
    CLUSTER(0x001D, kDescriptorAttributes, 0, nullptr, kNone, kNone),
    CLUSTER_WITH_EVENTS(0x001F, kAccessControlAttributes, 0, nullptr, kNone, kNone, kAccessControlEvents, 1),
    CLUSTER_WITH_EVENTS(0x0028, kBasicAttributes, 0, nullptr, kNone, kNone, kBasicEvents, 4),
    CLUSTER(0x0030, kCommissioningAttributes, 0, nullptr, kCommissioningAccepted, kCommissioningGenerated),
    CLUSTER_WITH_EVENTS(0x0033, kDiagnosticsAttributes, 0, nullptr, kDiagnosticsAccepted, kDiagnosticsGenerated,
                        kDiagnosticsEvents, 1),
    CLUSTER(0x003C, kAdministratorAttributes, 0, nullptr, kAdministratorAccepted, kNone),
    CLUSTER(0x003E, kCredentialsAttributes, 0, nullptr, kCredentialsAccepted, kCredentialsGenerated),
    CLUSTER(0x003F, kGroupKeyAttributes, 0, nullptr, kGroupKeyAccepted, kGroupKeyGenerated),
};
const EmberAfCluster kLightClusters[] = {
    CLUSTER(0x0003, kIdentifyAttributes, CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION,
            kIdentifyFunctions, kIdentifyAccepted, kNone),
    CLUSTER(0x0004, kGroupsAttributes, 0, nullptr, kGroupsAccepted, kGroupsGenerated),
    CLUSTER(0x0006, kOnOffAttributes, CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_SHUTDOWN_FUNCTION, kOnOffFunctions,
            kOnOffAccepted, kNone),
    CLUSTER(0x001D, kDescriptorAttributes, 0, nullptr, kNone, kNone),
};
#undef CLUSTER

// Endpoint size is the sum of the RAM-held attribute sizes. For the root that is 4 (access
// control) + 40 (basic) + 14 (commissioning) + 6 (administrator) + 6 (credentials) = 70, and for
// the light it is 9 + 7 + 13 = 29. The 8 and 4 are the cluster array lengths, and each of these
// numbers needs updating when a non-external attribute or a cluster changes.
const EmberAfEndpointType kRootType = {kRootClusters, 8, 70};
const EmberAfEndpointType kLightType = {kLightClusters, 4, 29};
const EmberAfDeviceType kRootDevice[] = {{0x0016, 1}};
const EmberAfDeviceType kLightDevice[] = {{0x0100, 1}};
// Each endpoint lists one device type and kInvalidEndpointId as its parent, so neither is nested
// under the other.
const EmberAfEndpointDefinition kEndpoints[] = {
    {0, &kRootType, kRootDevice, 1, kInvalidEndpointId},
    {1, &kLightType, kLightDevice, 1, kInvalidEndpointId},
};

}  // namespace

// The count 2 is the length of kEndpoints.
void InstallTestComposition() { emberAfSetEndpointComposition(kEndpoints, 2); }

}  // namespace matter_testing
