// The command dispatcher: a command of each cluster reaches its callback; unknown
// clusters and commands, malformed fields and declined commands get their statuses and
// log lines.
#include "matter_zap/matter_zap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter/app/clusters.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using chip::Protocols::InteractionModel::Status;
using matter_testing::EdgeDriver;
using matter_testing::RunOnStackThread;
using matter_testing::Tables;

// Substring search over the log collected since simtest::collect_log(), so a test must start
// collecting before the lines it checks are written.
bool log_has(const std::string& text) { return simtest::collected_log().find(text) != std::string::npos; }

// Runs the dispatcher itself (no path checks before it) on raw TLV fields.
Status dispatch(ClusterId cluster, CommandId command, const std::vector<uint8_t>& fields) {
    // The handler keeps the responses and statuses the dispatcher adds; they are read only after
    // RunOnStackThread has returned.
    matter_testing::RecordingCommandHandler handler(1);
    RunOnStackThread([&] {
        TLV::TLVReader reader;
        reader.Init(fields.data(), fields.size());
        // The reader must be positioned on the outer element before dispatch. If even that fails,
        // nothing is dispatched and the result is Failure, because nothing was recorded.
        if (reader.Next() != CHIP_NO_ERROR) return;
        DispatchSingleClusterCommand(ConcreteCommandPath(1, cluster, command), reader, &handler);
    });
    // Any response counts as Success. Otherwise the last status added decides, and no status at
    // all means Failure.
    if (!handler.responses.empty()) return Status::Success;
    return handler.statuses.empty() ? Status::Failure : handler.statuses.back();
}

// Routing-only checks use these empty fields, so any status other than InvalidCommand comes from
// the cluster or command lookup.
const std::vector<uint8_t> kEmpty = {0x15, 0x18};
// AddGroup with the group id as a string: a field of the wrong type.
const std::vector<uint8_t> kBadAddGroup = {0x15, 0x2C, 0x00, 0x01, 'x', 0x2C, 0x01, 0x01, 'n', 0x18};

TEST(MatterZapDispatch, UnknownClustersAndCommandsAndBadFieldsGetTheirStatuses) {
    EXPECT_SIM_OK(simtest::run([] {
        simtest::collect_log();
        matter_testing::StartStack(Tables::kInstalled);
        EXPECT_EQ(dispatch(0x0008, 0x00, kEmpty), Status::UnsupportedCluster);
        EXPECT_TRUE(log_has("Unknown cluster 0x0000_0008"));
        // General Commissioning is in the endpoint tables but has no case in the dispatcher, so
        // calling the dispatcher directly gives UnsupportedCluster.
        EXPECT_EQ(dispatch(0x0030, 0x00, kEmpty), Status::UnsupportedCluster);  // taken by its own handler
        EXPECT_EQ(dispatch(0x003C, 0x01, kEmpty), Status::UnsupportedCommand);
        EXPECT_TRUE(log_has("Unknown command 0x0000_0001 for cluster 0x0000_003C"));
        // Command 0x10000 checks the high/low split in the log: upper half 1, lower half 0.
        EXPECT_EQ(dispatch(0x0006, 0x10000, kEmpty), Status::UnsupportedCommand);
        EXPECT_TRUE(log_has("Unknown command 0x0001_0000 for cluster 0x0000_0006"));
        // The bad fields fail in Decode, so the callback never runs and InvalidCommand is added.
        EXPECT_EQ(dispatch(0x0004, 0x00, kBadAddGroup), Status::InvalidCommand);
        EXPECT_TRUE(log_has("Failed to dispatch command, TLVError="));
    }));
}

TEST(MatterZapDispatch, CommandsReachTheirCallbacksThroughTheStack) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack(Tables::kInstalled);
        EdgeDriver driver;
        using namespace chip::app::Clusters;
        // On and then Toggle, each followed by a read of the OnOff attribute, shows that the
        // callbacks change state: true after On, false after Toggle.
        EXPECT_EQ(driver.Invoke(1, OnOff::Id, OnOff::Commands::On::Id, matter_testing::NoFields()).status,
                  Status::Success);
        bool on = false;
        EXPECT_EQ(driver.Read(ConcreteAttributePath(1, OnOff::Id, OnOff::Attributes::OnOff::Id), on), CHIP_NO_ERROR);
        EXPECT_TRUE(on);
        EXPECT_EQ(driver.Invoke(1, OnOff::Id, OnOff::Commands::Toggle::Id, matter_testing::NoFields()).status,
                  Status::Success);
        EXPECT_EQ(driver.Read(ConcreteAttributePath(1, OnOff::Id, OnOff::Attributes::OnOff::Id), on), CHIP_NO_ERROR);
        EXPECT_FALSE(on);
        // The standard's edge cases, as a commissioner sees them.
        EXPECT_EQ(driver.Invoke(0, AdministratorCommissioning::Id, 0x01, matter_testing::NoFields()).status,
                  Status::UnsupportedCommand);
        EXPECT_EQ(driver.Invoke(1, 0x0008, 0x00, matter_testing::NoFields()).status, Status::UnsupportedCluster);
        EXPECT_EQ(driver.InvokeRaw(1, Groups::Id, Groups::Commands::AddGroup::Id, kBadAddGroup).status,
                  Status::InvalidCommand);
        // Identify with a time starts identifying.
        const auto identify = driver.Invoke(1, Clusters::Identify::Id, Clusters::Identify::Commands::Identify::Id, [](TLV::TLVWriter& w) {
            TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint16_t{5}));
            return w.EndContainer(outer);
        });
        EXPECT_EQ(identify.status, Status::Success);
        uint64_t time = 0;
        EXPECT_EQ(driver.Read(ConcreteAttributePath(1, Clusters::Identify::Id, 0x0000), time), CHIP_NO_ERROR);
        EXPECT_EQ(time, 5u);
    }));
}

}  // namespace
