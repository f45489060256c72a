// The privilege each interaction needs, and the commands that need a timed invoke.
#include <gtest/gtest.h>

#include "im_i.h"

namespace {

using namespace chip;
using namespace chip::app;
using Access::Privilege;

// The access column of each attribute and command of the device's clusters.
TEST(ImPrivileges, ReadsWritesAndInvokesNeedTheStandardsPrivilege) {
    constexpr Privilege V = Privilege::kView, O = Privilege::kOperate, M = Privilege::kManage, A = Privilege::kAdminister;
    // Attributes: (cluster, attribute, read, write of a writable one).
    const struct {
        ClusterId cluster;
        AttributeId attribute;
        Privilege read;
        Privilege write;
    } attributes[] = {
        {0x001F, 0x0000, A, A},  // ACL
        {0x001F, 0x0001, A, A},  // Extension
        {0x001F, 0x0002, V, O},  // SubjectsPerAccessControlEntry
        {0x001F, 0x0004, V, O},  // AccessControlEntriesPerFabric
        {0x001F, 0xFFFD, V, O},  // ClusterRevision
        {0x0028, 0x0001, V, O},  // VendorName
        {0x0028, 0x0005, V, M},  // NodeLabel
        {0x0028, 0x0006, V, A},  // Location
        {0x0028, 0x0010, V, M},  // LocalConfigDisabled
        {0x0030, 0x0000, V, A},  // Breadcrumb
        {0x0030, 0x0001, V, O},  // BasicCommissioningInfo
        {0x0033, 0x0001, V, O},  // RebootCount
        {0x003C, 0x0000, V, O},  // WindowStatus
        {0x003E, 0x0000, A, O},  // NOCs
        {0x003E, 0x0001, V, O},  // Fabrics
        {0x003E, 0x0004, V, O},  // TrustedRootCertificates
        {0x003F, 0x0000, V, M},  // GroupKeyMap
        {0x003F, 0x0001, V, O},  // GroupTable
        {0x0003, 0x0000, V, O},  // IdentifyTime
        {0x0004, 0x0000, V, O},  // NameSupport
        {0x0006, 0x0000, V, O},  // OnOff
        {0x0006, 0x4001, V, O},  // OnTime
        {0x0006, 0x4002, V, O},  // OffWaitTime
        {0x0006, 0x4003, V, M},  // StartUpOnOff
        {0x001D, 0x0000, V, O},  // DeviceTypeList
    };
    for (const auto& c : attributes) {
        SCOPED_TRACE(::testing::Message() << "cluster " << c.cluster << " attribute " << c.attribute);
        EXPECT_EQ(RequiredReadPrivilege(c.cluster, c.attribute), c.read);
        EXPECT_EQ(RequiredWritePrivilege(c.cluster, c.attribute), c.write);
    }
    const struct {
        ClusterId cluster;
        CommandId command;
        Privilege invoke;
    } commands[] = {
        {0x0030, 0x00, A}, {0x0030, 0x02, A}, {0x0030, 0x04, A},  // ArmFailSafe, SetRegulatoryConfig, CommissioningComplete
        {0x003C, 0x00, A}, {0x003C, 0x02, A},                     // OpenCommissioningWindow, RevokeCommissioning
        {0x003E, 0x00, A}, {0x003E, 0x02, A}, {0x003E, 0x04, A}, {0x003E, 0x06, A},
        {0x003E, 0x07, A}, {0x003E, 0x09, A}, {0x003E, 0x0A, A}, {0x003E, 0x0B, A},
        {0x003F, 0x00, A}, {0x003F, 0x01, A}, {0x003F, 0x03, A}, {0x003F, 0x04, A},
        {0x0033, 0x00, M},  // TestEventTrigger
        {0x0033, 0x01, O},  // TimeSnapshot
        {0x0003, 0x00, M}, {0x0003, 0x40, M},  // Identify, TriggerEffect
        {0x0004, 0x00, M},  // AddGroup
        {0x0004, 0x01, O},  // ViewGroup
        {0x0004, 0x02, O},  // GetGroupMembership
        {0x0004, 0x03, M}, {0x0004, 0x04, M}, {0x0004, 0x05, M},
        {0x0006, 0x00, O}, {0x0006, 0x01, O}, {0x0006, 0x02, O}, {0x0006, 0x40, O}, {0x0006, 0x41, O}, {0x0006, 0x42, O},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(::testing::Message() << "cluster " << c.cluster << " command " << c.command);
        EXPECT_EQ(RequiredInvokePrivilege(c.cluster, c.command), c.invoke);
    }
}

TEST(ImPrivileges, OnlyTheCommissioningWindowsCommandsNeedATimedInvoke) {
    EXPECT_TRUE(CommandNeedsTimedInvoke(0x003C, 0x00));
    EXPECT_TRUE(CommandNeedsTimedInvoke(0x003C, 0x01));
    EXPECT_TRUE(CommandNeedsTimedInvoke(0x003C, 0x02));
    EXPECT_FALSE(CommandNeedsTimedInvoke(0x003C, 0x03));
    EXPECT_FALSE(CommandNeedsTimedInvoke(0x0006, 0x00));
    EXPECT_FALSE(CommandNeedsTimedInvoke(0x003E, 0x02));
}

}  // namespace
