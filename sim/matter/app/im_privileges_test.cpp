// The privilege each interaction needs, and the commands that need a timed invoke.
#include <gtest/gtest.h>

#include "im_i.h"

namespace {

using namespace chip;
using namespace chip::app;
using Access::Privilege;

TEST(ImPrivileges, ReadsWritesAndInvokesNeedTheirClustersPrivilege) {
    const struct {
        ClusterId cluster;
        Privilege read;
        Privilege write;
        Privilege invoke;
    } cases[] = {
        {0x001F, Privilege::kAdminister, Privilege::kAdminister, Privilege::kOperate},
        {0x003E, Privilege::kView, Privilege::kOperate, Privilege::kAdminister},
        {0x0030, Privilege::kView, Privilege::kOperate, Privilege::kAdminister},
        {0x003C, Privilege::kView, Privilege::kOperate, Privilege::kAdminister},
        {0x003F, Privilege::kView, Privilege::kOperate, Privilege::kAdminister},
        {0x0003, Privilege::kView, Privilege::kOperate, Privilege::kManage},
        {0x0004, Privilege::kView, Privilege::kOperate, Privilege::kManage},
        {0x0028, Privilege::kView, Privilege::kManage, Privilege::kOperate},
        {0x0006, Privilege::kView, Privilege::kOperate, Privilege::kOperate},
        {0x001D, Privilege::kView, Privilege::kOperate, Privilege::kOperate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cluster);
        EXPECT_EQ(RequiredReadPrivilege(c.cluster, 0), c.read);
        EXPECT_EQ(RequiredWritePrivilege(c.cluster, 0), c.write);
        EXPECT_EQ(RequiredInvokePrivilege(c.cluster, 0), c.invoke);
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
