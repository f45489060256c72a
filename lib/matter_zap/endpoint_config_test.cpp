// The device's tables as the stack serves them: endpoints, device types, clusters, the
// storage of each endpoint, flags and defaults; what persists across a restart; the
// fabric limit.
#include "matter_zap/matter_zap.h"

#include <gtest/gtest.h>

#include <vector>

#include "matter/app/clusters.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;
using matter_testing::RunOnStackThread;
using matter_testing::Tables;

// Lists an endpoint's cluster ids in table order. An endpoint that is not found yields an empty
// list, because the loop checks def first.
std::vector<ClusterId> clusters_of(EndpointId endpoint) {
    std::vector<ClusterId> ids;
    const EmberAfEndpointDefinition* def = emberAfFindEndpoint(endpoint);
    for (uint8_t i = 0; def && i < def->type->clusterCount; ++i) ids.push_back(def->type->cluster[i].clusterId);
    return ids;
}

// Runs without simtest or a started stack and reads the tables directly.
TEST(MatterZapTables, TwoEndpointsWithTheirDeviceTypesClustersAndStorage) {
    EXPECT_EQ(emberAfEndpointCount(), 2);
    const EmberAfEndpointDefinition* root = emberAfFindEndpoint(0);
    const EmberAfEndpointDefinition* light = emberAfFindEndpoint(1);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(root->deviceTypeCount, 1);
    EXPECT_EQ(root->deviceTypes[0].deviceId, 0x0016u);
    EXPECT_EQ(root->deviceTypes[0].deviceVersion, 1);
    EXPECT_EQ(light->deviceTypes[0].deviceId, 0x0100u);
    // 0xFFFF is the kInvalidEndpointId that both definitions give as parent.
    EXPECT_EQ(root->parentEndpoint, 0xFFFF);
    EXPECT_EQ(light->parentEndpoint, 0xFFFF);
    EXPECT_EQ(clusters_of(0), (std::vector<ClusterId>{0x1D, 0x1F, 0x28, 0x30, 0x33, 0x3C, 0x3E, 0x3F}));
    EXPECT_EQ(clusters_of(1), (std::vector<ClusterId>{0x03, 0x04, 0x06, 0x1D}));
    // 70 is the 4 + 40 + 14 + 6 + 6 stored bytes of Access Control, Basic Information, General
    // Commissioning, Administrator Commissioning and Operational Credentials. 29 is the 9 + 7 + 13
    // of Identify, Groups and OnOff.
    EXPECT_EQ(root->type->endpointSize, 70);
    EXPECT_EQ(light->type->endpointSize, 29);
    for (const EmberAfEndpointDefinition* def : {root, light}) {
        for (uint8_t i = 0; i < def->type->clusterCount; ++i) EXPECT_TRUE(def->type->cluster[i].IsServer());
    }
}

// Each expected mask is the OR of the table's flag bits; these cases give external 0x10, writable
// 0x01, persisted 0x02, singleton 0x20, nullable 0x40 and range 0x04. For example, 0x31 for
// Location is singleton, writable and external.
TEST(MatterZapTables, FlagsDefaultsAndRanges) {
    const struct {
        EndpointId endpoint;
        ClusterId cluster;
        AttributeId attribute;
        uint8_t mask;
        uint16_t size;
    } cases[] = {
        {0, 0x001F, 0x0000, 0x11, 0},    // ACL: writable, external
        {0, 0x0028, 0x0005, 0x23, 33},   // NodeLabel: singleton, writable, persisted
        {0, 0x0028, 0x0006, 0x31, 3},    // Location
        {0, 0x0028, 0x000D, 0x30, 258},  // ProductURL, a long string
        {0, 0x0028, 0x0010, 0x23, 1},    // LocalConfigDisabled
        {0, 0x003C, 0x0001, 0x50, 1},    // AdminFabricIndex: nullable, external
        {1, 0x0006, 0x0000, 0x02, 1},    // OnOff: persisted
        {1, 0x0006, 0x4001, 0x01, 2},    // OnTime
        {1, 0x0006, 0x4003, 0x47, 1},    // StartUpOnOff: writable, persisted, range, nullable
        {1, 0x0003, 0x0000, 0x01, 2},    // IdentifyTime
    };
    for (const auto& c : cases) {
        const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(c.endpoint, c.cluster, c.attribute);
        ASSERT_NE(meta, nullptr) << c.cluster << "/" << c.attribute;
        EXPECT_EQ(meta->mask, c.mask) << c.cluster << "/" << c.attribute;
        EXPECT_EQ(meta->size, c.size) << c.cluster << "/" << c.attribute;
    }
    // Not checked for null here, since the loop's ASSERT_NE would already have ended the test if
    // this row were missing.
    const EmberAfAttributeMetadata* startup = emberAfLocateAttributeMetadata(1, 0x0006, 0x4003);
    // The range row stores a pointer to kStartUpOnOffRange, so min and max are read through that
    // pointer rather than from defaultValue itself.
    EXPECT_EQ(startup->defaultValue.ptrToMinMaxValue->minValue.defaultValue, 0u);
    EXPECT_EQ(startup->defaultValue.ptrToMinMaxValue->maxValue.defaultValue, 2u);
}

// Reads attributes through the stack, as a controller would.
TEST(MatterZapTables, TheStackServesTheDefaultsAndTheFabricLimit) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack(Tables::kInstalled);
        matter_testing::EdgeDriver driver;
        const struct {
            EndpointId endpoint;
            ClusterId cluster;
            AttributeId attribute;
            uint64_t value;
        } cases[] = {
            {1, 0x0006, 0xFFFC, 1},  {1, 0x0006, 0xFFFD, 6}, {1, 0x0003, 0xFFFD, 5}, {1, 0x0004, 0xFFFD, 4},
            {0, 0x0028, 0xFFFD, 4},  {0, 0x0030, 0xFFFD, 2}, {0, 0x003C, 0xFFFD, 1}, {0, 0x003C, 0xFFFC, 0},
            {0, 0x003E, 0x0002, 5},
        };
        // The last case, 5 for Operational Credentials attribute 0x0002, comes from the stack,
        // since that attribute is external in the tables.
        for (const auto& c : cases) {
            // Preset to 99 so that a read leaving the value untouched fails the comparison.
            uint64_t value = 99;
            EXPECT_EQ(driver.Read(ConcreteAttributePath(c.endpoint, c.cluster, c.attribute), value), CHIP_NO_ERROR)
                << c.cluster << "/" << c.attribute;
            EXPECT_EQ(value, c.value) << c.cluster << "/" << c.attribute;
        }
        bool scene_control = false;
        EXPECT_EQ(driver.Read(ConcreteAttributePath(1, 0x0006, 0x4000), scene_control), CHIP_NO_ERROR);
        // Attribute 0x4000 has a table default of 1, so it reads true without anything writing it.
        EXPECT_TRUE(scene_control);
        DataModel::Nullable<uint8_t> startup;
        EXPECT_EQ(driver.Read(ConcreteAttributePath(1, 0x0006, 0x4003), startup), CHIP_NO_ERROR);
        // StartUpOnOff's default is 0, not null, even though the attribute is nullable.
        EXPECT_FALSE(startup.IsNull());
    }));
}

// Only attributes with the persisted flag keep their value across the restart. OnOff and
// StartUpOnOff have it; OnTime and OffWaitTime lack it and come back as their default 0.
TEST(MatterZapTables, OnOffAndStartUpOnOffSurviveARestartAndTheTimesDoNot) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack(Tables::kInstalled);
        RunOnStackThread([] {
            EXPECT_EQ(OnOffServer::Instance().setOnOffValue(1, OnOff::Commands::On::Id, false), Status::Success);
            // Setting null is accepted because 0x4003 carries the nullable flag.
            EXPECT_EQ(OnOff::Attributes::StartUpOnOff::SetNull(1), Status::Success);
            EXPECT_EQ(SetAttributeUnsigned(1, OnOff::Id, OnOff::Attributes::OnTime::Id, 30), Status::Success);
            EXPECT_EQ(SetAttributeUnsigned(1, OnOff::Id, OnOff::Attributes::OffWaitTime::Id, 40), Status::Success);
        });
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        RunOnStackThread([] {
            bool on = false;
            EXPECT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), Status::Success);
            EXPECT_TRUE(on);
            DataModel::Nullable<OnOff::StartUpOnOffEnum> startup;
            EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Get(1, startup), Status::Success);
            EXPECT_TRUE(startup.IsNull());
            // Preset to 1 so that a read which wrote nothing cannot pass as the expected 0.
            uint64_t on_time = 1, off_wait = 1;
            EXPECT_EQ(GetAttributeUnsigned(1, OnOff::Id, OnOff::Attributes::OnTime::Id, on_time), Status::Success);
            EXPECT_EQ(GetAttributeUnsigned(1, OnOff::Id, OnOff::Attributes::OffWaitTime::Id, off_wait), Status::Success);
            EXPECT_EQ(on_time, 0u);
            EXPECT_EQ(off_wait, 0u);
        });
    }));
}

}  // namespace
