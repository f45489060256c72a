// The server: start-up, commissioning through the test driver (PASE, fail-safe, fabric,
// completion), the fail-safe's expiry, the fabric table and its delegates, the
// commissioning window, the command path, and the On/Off and Identify servers in time.
#include "matter/app/server.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "matter/app/clusters.h"
#include "matter/app/interaction_model.h"
#include "matter/platform/providers.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::DeviceLayer::DeviceEventType::kCommissioningComplete;
using chip::DeviceLayer::DeviceEventType::kCommissioningWindowClosed;
using chip::DeviceLayer::DeviceEventType::kCommissioningWindowOpened;
using chip::DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
using chip::DeviceLayer::DeviceEventType::kSecureSessionEstablished;
using chip::DeviceLayer::DeviceEventType::kServerReady;
using chip::Protocols::InteractionModel::Status;
using matter_testing::EdgeDriver;
using matter_testing::InvokeResult;
using matter_testing::RunOnStackThread;

// This is the light's endpoint; the command-path cases use endpoint 0 for the root node.
constexpr EndpointId kLight = 1;

// The window is opened on the stack thread and its result is returned. The default of 900 s is the
// largest timeout the window test accepts.
CHIP_ERROR open_window(System::Clock::Seconds32 timeout = System::Clock::Seconds32(900)) {
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] { result = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(timeout); });
    return result;
}

// The count is read on the stack thread, so it reflects all the work that ran there before it.
uint8_t fabric_count() {
    uint8_t count = 0;
    RunOnStackThread([&] { count = Server::GetInstance().GetFabricTable().FabricCount(); });
    return count;
}

// A fabric observer that writes down what it hears.
struct RecordingDelegate : FabricTable::Delegate {
    // Each entry ends with a comma and is appended in the order the table calls the delegate, so a
    // test compares the whole sequence as one string.
    std::string log;
    void FabricWillBeRemoved(const FabricTable&, FabricIndex index) override { log += "will-remove:" + std::to_string(index) + ","; }
    void OnFabricRemoved(const FabricTable& table, FabricIndex index) override {
        // The count is read inside the callback: "count 4" after removing one of five fabrics
        // shows the table has already let go of the fabric when OnFabricRemoved runs.
        log += "removed:" + std::to_string(index) + " count " + std::to_string(table.FabricCount()) + ",";
    }
    void OnFabricCommitted(const FabricTable&, FabricIndex index) override { log += "committed:" + std::to_string(index) + ","; }
    void OnFabricUpdated(const FabricTable&, FabricIndex index) override { log += "updated:" + std::to_string(index) + ","; }
};

// Bare params carry no storage, so the first Init fails on the storage check. Default params fill
// their resources and carry ports 5540 and 5550, which the server reports back. A second Init is
// refused.
TEST(ServerStart, TheServerNeedsItsStorageAndStartsOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartPlatform();
        RunOnStackThread([] {
            ServerInitParams bare;
            // The server is not initialized at this point, so the null storage is what Init
            // rejects.
            EXPECT_EQ(Server::GetInstance().Init(bare), CHIP_ERROR_INVALID_ARGUMENT);
            CommonCaseDeviceServerInitParams params;
            ASSERT_EQ(params.InitializeStaticResourcesBeforeServerInit(), CHIP_NO_ERROR);
            EXPECT_NE(params.persistentStorageDelegate, nullptr);
            EXPECT_EQ(params.operationalServicePort, 5540);
            EXPECT_EQ(params.userDirectedCommissioningPort, 5550);
            ASSERT_EQ(Server::GetInstance().Init(params), CHIP_NO_ERROR);
            EXPECT_EQ(Server::GetInstance().GetSecuredPort(), 5540);
            EXPECT_EQ(Server::GetInstance().GetUserDirectedCommissioningPort(), 5550);
            EXPECT_EQ(Server::GetInstance().Init(params), CHIP_ERROR_INCORRECT_STATE);
        });
    }));
}

TEST(ServerCommissioning, ACommissionerCommissionsTheDeviceOntoAFabric) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        // The delegate is static, so the table's pointer to it stays valid after the lambda and
        // the test body return.
        static RecordingDelegate delegate;
        RunOnStackThread([] { Server::GetInstance().GetFabricTable().AddFabricDelegate(&delegate); });
        EdgeDriver driver;
        // No window, no PASE.
        EXPECT_EQ(driver.EstablishPase(), CHIP_ERROR_INCORRECT_STATE);
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        const FabricIndex index = driver.Commission(0x1234, 0x5678);
        ASSERT_NE(index, kUndefinedFabricIndex);
        EXPECT_EQ(fabric_count(), 1);
        // Commissioning produces only a commit in the log: no updates and no removals.
        EXPECT_EQ(delegate.log, "committed:" + std::to_string(index) + ",");
        // The indices checked below follow this order: window opened, the PASE session, the CASE
        // session, window closed, commissioning complete.
        EXPECT_EQ(driver.EventTypes(), (std::vector<uint16_t>{kCommissioningWindowOpened, kSecureSessionEstablished,
                                                               kSecureSessionEstablished, kCommissioningWindowClosed,
                                                               kCommissioningComplete}));
        EXPECT_EQ(driver.events[1].SecureSessionEstablished.SessionType, DeviceLayer::SecureSessionType::kPASE);
        EXPECT_EQ(driver.events[2].SecureSessionEstablished.SessionType, DeviceLayer::SecureSessionType::kCASE);
        EXPECT_EQ(driver.events[4].CommissioningComplete.fabricIndex, index);
        EXPECT_EQ(driver.events[4].CommissioningComplete.nodeId, 0x5678u);
        RunOnStackThread([&] {
            const FabricInfo* fabric = Server::GetInstance().GetFabricTable().FindFabricWithIndex(index);
            ASSERT_NE(fabric, nullptr);
            EXPECT_EQ(fabric->GetFabricId(), 0x1234u);
            EXPECT_EQ(fabric->GetNodeId(), 0x5678u);
            EXPECT_FALSE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
            EXPECT_FALSE(Server::GetInstance().GetFailSafeContext().IsFailSafeArmed());
            // The commissioner's PASE session ended with commissioning; its CASE session stays.
            Transport::SessionTable& sessions = Server::GetInstance().GetExchangeManager().GetSessions();
            EXPECT_EQ(sessions.FindSecureOfType(Transport::SecureSessionType::kPASE), nullptr);
            EXPECT_NE(sessions.FindSecureOfType(Transport::SecureSessionType::kCASE), nullptr);
        });
        // The fabric is kept: a restart finds it.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        EXPECT_EQ(fabric_count(), 1);
        uint8_t commissioned = 0;
        EXPECT_EQ(driver.Read(ConcreteAttributePath(0, OperationalCredentials::Id,
                                                    OperationalCredentials::Attributes::CommissionedFabrics::Id),
                              commissioned),
                  CHIP_NO_ERROR);
        EXPECT_EQ(commissioned, 1);
    }));
}

// AddNOC under a 60 s fail-safe, then no completion. When the timer runs out, the pending fabric
// and the PASE session go, the window stays open, and the breadcrumb returns to 0.
TEST(ServerCommissioning, AnExpiredFailSafeUndoesTheNewFabricAndFreesTheWindow) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        EdgeDriver driver;
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        // A second commissioner gets no session while the window is in use.
        EXPECT_EQ(driver.EstablishPase(), CHIP_ERROR_INCORRECT_STATE);
        // The fail-safe is armed for 60 s with breadcrumb 7, which the read below sees.
        ASSERT_TRUE(driver.ArmFailSafe(60, 7).has_response);
        const ConcreteAttributePath breadcrumb(0, GeneralCommissioning::Id, GeneralCommissioning::Attributes::Breadcrumb::Id);
        uint64_t crumb = 0;
        ASSERT_EQ(driver.Read(breadcrumb, crumb), CHIP_NO_ERROR);
        EXPECT_EQ(crumb, 7u);
        ASSERT_TRUE(driver.RequestCsr().has_response);
        ASSERT_EQ(driver.AddTrustedRoot().status, Status::Success);
        InvokeResult added = driver.AddNoc(1, 2);
        OperationalCredentials::Commands::NOCResponse::Type noc;
        ASSERT_EQ(added.Decode(noc), CHIP_NO_ERROR);
        EXPECT_EQ(noc.statusCode, OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
        const uint32_t armed_at = vexo_get_tick();
        // One second before expiry, the last event is still the PASE session's establishment, so
        // nothing ended early.
        vexo_delay_ms(59 * 1000);
        EXPECT_EQ(driver.events.back().Type, kSecureSessionEstablished);
        // Ten milliseconds past 60 s, the expiry event has arrived and reports that AddNOC had
        // been invoked.
        vexo_delay_ms(1000 + 10);
        ASSERT_EQ(driver.events.back().Type, kFailSafeTimerExpired);
        EXPECT_TRUE(driver.events.back().FailSafeTimerExpired.addNocCommandHasBeenInvoked);
        EXPECT_GE(vexo_get_tick() - armed_at, 60u * 1000);
        // The fabric added by AddNOC is gone: the table counts none and has no pending fabric.
        EXPECT_EQ(fabric_count(), 0);
        RunOnStackThread([] {
            EXPECT_FALSE(Server::GetInstance().GetFabricTable().HasPendingFabric());
            EXPECT_TRUE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
            // The commissioner's PASE session ended with the fail-safe.
            EXPECT_FALSE(Server::GetInstance().GetCommissioningWindowManager().IsPaseActive());
            EXPECT_EQ(Server::GetInstance().GetExchangeManager().GetSessions().SecureSessionCount(), 0u);
            EXPECT_EQ(Server::GetInstance().GetFailSafeContext().GetFabricIndex(), kUndefinedFabricIndex);
        });
        // The window takes a new session, which arms the fail-safe anew for 60 s; the
        // fail-safe's end set the breadcrumb back to 0.
        EXPECT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        ASSERT_EQ(driver.Read(breadcrumb, crumb), CHIP_NO_ERROR);
        EXPECT_EQ(crumb, 0u);
        RunOnStackThread([] { EXPECT_TRUE(Server::GetInstance().GetFailSafeContext().IsFailSafeArmed()); });
        // A trusted root is accepted again under the new fail-safe, which shows the earlier one
        // did not survive.
        EXPECT_EQ(driver.AddTrustedRoot().status, Status::Success);
    }));
}

// Each step is sent too early and checked for its refusal status; then a valid step is sent. Even
// after a successful AddNOC, completing over PASE commits no fabric.
TEST(ServerCommissioning, CommissioningStepsOutOfOrderAreRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        EdgeDriver driver;
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        // The PASE session armed the fail-safe; completing over it is refused.
        GeneralCommissioning::Commands::CommissioningCompleteResponse::Type done;
        // Completion is tried before any credentials exist and is refused for its authentication.
        ASSERT_EQ(driver.CompleteCommissioning().Decode(done), CHIP_NO_ERROR);
        EXPECT_EQ(done.errorCode, GeneralCommissioning::CommissioningErrorEnum::kInvalidAuthentication);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        OperationalCredentials::Commands::NOCResponse::Type noc;
        ASSERT_EQ(driver.AddNoc(1, 2).Decode(noc), CHIP_NO_ERROR);
        // AddNOC before a CSR is refused as missing a CSR. After the CSR but with no root, it is
        // refused as an invalid NOC.
        EXPECT_EQ(noc.statusCode, OperationalCredentials::NodeOperationalCertStatusEnum::kMissingCsr);
        ASSERT_TRUE(driver.RequestCsr().has_response);
        ASSERT_EQ(driver.AddNoc(1, 2).Decode(noc), CHIP_NO_ERROR);
        EXPECT_EQ(noc.statusCode, OperationalCredentials::NodeOperationalCertStatusEnum::kInvalidNOC);  // no root yet
        ASSERT_EQ(driver.AddTrustedRoot().status, Status::Success);
        // A second trusted root under the same fail-safe is refused with ConstraintError.
        EXPECT_EQ(driver.AddTrustedRoot().status, Status::ConstraintError);
        ASSERT_EQ(driver.AddNoc(1, 2).Decode(noc), CHIP_NO_ERROR);
        ASSERT_EQ(noc.statusCode, OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
        // Over PASE the completion is not the new fabric's.
        ASSERT_EQ(driver.CompleteCommissioning().Decode(done), CHIP_NO_ERROR);
        EXPECT_EQ(done.errorCode, GeneralCommissioning::CommissioningErrorEnum::kInvalidAuthentication);
        // Neither completion attempt committed the fabric.
        EXPECT_EQ(fabric_count(), 0);
    }));
}

// Five fabrics fill the table. A sixth AddNOC reports it full. Removing fabric 3 calls the
// delegates once and is refused a second time, and the next fabric takes index 6.
TEST(ServerFabrics, AtMostFiveFabricsAndRemovalTellsTheDelegates) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        static RecordingDelegate delegate;
        RunOnStackThread([] { Server::GetInstance().GetFabricTable().AddFabricDelegate(&delegate); });
        EdgeDriver driver;
        std::vector<FabricIndex> indices;
        for (FabricId fabric = 1; fabric <= 5; ++fabric) {
            ASSERT_EQ(open_window(), CHIP_NO_ERROR);
            const FabricIndex index = driver.Commission(fabric, 100 + fabric);
            ASSERT_NE(index, kUndefinedFabricIndex) << fabric;
            indices.push_back(index);
        }
        // Indices are handed out from 1 in commissioning order.
        EXPECT_EQ(indices, (std::vector<FabricIndex>{1, 2, 3, 4, 5}));
        EXPECT_EQ(fabric_count(), 5);
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        ASSERT_TRUE(driver.RequestCsr().has_response);
        ASSERT_EQ(driver.AddTrustedRoot().status, Status::Success);
        OperationalCredentials::Commands::NOCResponse::Type noc;
        ASSERT_EQ(driver.AddNoc(6, 106).Decode(noc), CHIP_NO_ERROR);
        EXPECT_EQ(noc.statusCode, OperationalCredentials::NodeOperationalCertStatusEnum::kTableFull);
        // A zero-second arm ends the fail-safe, so the refused sixth fabric leaves nothing
        // pending.
        ASSERT_TRUE(driver.ArmFailSafe(0).has_response);  // ends the fail-safe

        delegate.log.clear();
        // The removal is sent over a CASE session on fabric 2, so the session that carries the
        // command is not on the fabric being removed.
        ASSERT_EQ(driver.EstablishCase(2), CHIP_NO_ERROR);
        ASSERT_EQ(driver.RemoveFabric(3).Decode(noc), CHIP_NO_ERROR);
        EXPECT_EQ(noc.statusCode, OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
        // The will-remove call comes before the removal, and the table already counts 4 when
        // removed is heard.
        EXPECT_EQ(delegate.log, "will-remove:3,removed:3 count 4,");
        ASSERT_EQ(driver.RemoveFabric(3).Decode(noc), CHIP_NO_ERROR);
        // The same index removed twice returns InvalidFabricIndex.
        EXPECT_EQ(noc.statusCode, OperationalCredentials::NodeOperationalCertStatusEnum::kInvalidFabricIndex);
        // The next fabric takes a new index, not the freed one.
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        // Index 6 is given although 3 is free.
        EXPECT_EQ(driver.Commission(7, 107), 6);
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        // After the restart, five fabrics are found, and index 3 stays absent.
        EXPECT_EQ(fabric_count(), 5);
        RunOnStackThread([] { EXPECT_EQ(Server::GetInstance().GetFabricTable().FindFabricWithIndex(3), nullptr); });
    }));
}

TEST(ServerFabrics, DeleteAllFabricsEmptiesTheTableAndItsStorage) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        EdgeDriver driver;
        for (FabricId fabric = 1; fabric <= 2; ++fabric) {
            ASSERT_EQ(open_window(), CHIP_NO_ERROR);
            ASSERT_NE(driver.Commission(fabric, fabric), kUndefinedFabricIndex);
        }
        // The store's keys are checked directly in the platform's value map, before and after.
        EXPECT_EQ(platform.store.values.count("f/1/m"), 1u);
        EXPECT_EQ(platform.store.values.count("f/1/k"), 1u);
        RunOnStackThread([] { Server::GetInstance().GetFabricTable().DeleteAllFabrics(); });
        EXPECT_EQ(fabric_count(), 0);
        // Each fabric's record, operational key and access control entries go.
        for (const char* key : {"f/1/m", "f/2/m", "f/1/k", "f/2/k", "f/1/acl", "f/2/acl"}) {
            // Each key is reported by name, so a failure shows which record stayed behind.
            EXPECT_EQ(platform.store.values.count(key), 0u) << key;
        }
        // After the restart, the empty table is still empty.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        EXPECT_EQ(fabric_count(), 0);
    }));
}

// Timeouts from 180 s to 900 s are accepted. A 180 s window reads status 2 until its last second
// and 0 just after.
TEST(ServerWindow, TheWindowTakesThreeToFifteenMinutesAndClosesWhenTheTimeIsUp) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        // Values one second outside the range on each side, 179 s and 901 s, are refused.
        EXPECT_EQ(open_window(System::Clock::Seconds32(179)), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(open_window(System::Clock::Seconds32(901)), CHIP_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(open_window(System::Clock::Seconds32(180)), CHIP_NO_ERROR);
        const ConcreteAttributePath status(0, AdministratorCommissioning::Id,
                                           AdministratorCommissioning::Attributes::WindowStatus::Id);
        uint8_t window = 0;
        ASSERT_EQ(driver.Read(status, window), CHIP_NO_ERROR);
        EXPECT_EQ(window, 2);  // basic window
        // At 179 s the window is still open.
        vexo_delay_ms(179 * 1000);
        ASSERT_EQ(driver.Read(status, window), CHIP_NO_ERROR);
        EXPECT_EQ(window, 2);
        // Ten milliseconds past 180 s it has closed, and the events show exactly one opening and
        // one closing.
        vexo_delay_ms(1000 + 10);
        ASSERT_EQ(driver.Read(status, window), CHIP_NO_ERROR);
        EXPECT_EQ(window, 0);
        EXPECT_EQ(driver.EventTypes(), (std::vector<uint16_t>{kCommissioningWindowOpened, kCommissioningWindowClosed}));
    }));
}

// Failed attempts count only while a window is open. The twentieth closes it, and a reopened
// window starts from zero.
TEST(ServerWindow, TwentyFailedPasscodeAttemptsCloseTheWindowAndAReopenedWindowCountsAfresh) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        // A failure is reported straight to the window manager, on the stack thread, without any
        // PASE exchange.
        auto fail = [] {
            RunOnStackThread([] { Server::GetInstance().GetCommissioningWindowManager().OnPaseFailedAttempt(); });
        };
        auto state = [] {
            bool open = false;
            unsigned attempts = 0;
            RunOnStackThread([&] {
                auto& window = Server::GetInstance().GetCommissioningWindowManager();
                open = window.IsCommissioningWindowOpen();
                attempts = window.GetFailedCommissioningAttempts();
            });
            return std::to_string(open) + "/" + std::to_string(attempts);
        };
        // While closed, nothing is counted.
        fail();
        // The state reads "open/attempts", here closed with 0 attempts.
        EXPECT_EQ(state(), "0/0");
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        // 19 failures leave the window open.
        for (int i = 0; i < 19; ++i) fail();
        EXPECT_EQ(state(), "1/19");
        // The twentieth closes the window, and the count stays at 20 until the window is reopened.
        fail();
        EXPECT_EQ(state(), "0/20");
        EXPECT_EQ(driver.EventTypes(), (std::vector<uint16_t>{kCommissioningWindowOpened, kCommissioningWindowClosed}));
        // Reopening resets the count to 0, and a new failure counts from 1.
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        EXPECT_EQ(state(), "1/0");
        fail();
        EXPECT_EQ(state(), "1/1");
    }));
}

// Each path is sent through the driver and also passed to CheckCommandPath on the stack thread,
// and both must give the row's status. The rows cover a missing endpoint, a cluster absent from an
// endpoint, a command that the device does not handle, and one valid command.
TEST(ServerCommandPath, CommandsReachOnlyTheDevicesEndpointsClustersAndCommands) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        // A row names the case for the failure message and gives the path and the expected status.
        struct Case {
            const char* name;
            EndpointId endpoint;
            ClusterId cluster;
            CommandId command;
            Status status;
        } cases[] = {
            {"no such endpoint", 2, OnOff::Id, OnOff::Commands::On::Id, Status::UnsupportedEndpoint},
            {"On/Off on the root node", 0, OnOff::Id, OnOff::Commands::On::Id, Status::UnsupportedCluster},
            {"Level Control", kLight, 0x0008, 0x00, Status::UnsupportedCluster},
            {"OpenBasicCommissioningWindow", 0, AdministratorCommissioning::Id,
             AdministratorCommissioning::Commands::OpenBasicCommissioningWindow::Id, Status::UnsupportedCommand},
            {"an unknown On/Off command", kLight, OnOff::Id, 0x03, Status::UnsupportedCommand},
            {"On", kLight, OnOff::Id, OnOff::Commands::On::Id, Status::Success},
        };
        // Every command is sent with no fields, so only the path decides the status.
        for (const Case& c : cases) {
            EXPECT_EQ(driver.Invoke(c.endpoint, c.cluster, c.command, matter_testing::NoFields()).status, c.status)
                << c.name;
            // The path check alone gives the same answer, before any cluster sees the command.
            RunOnStackThread([&] {
                EXPECT_EQ(CheckCommandPath(ConcreteCommandPath(c.endpoint, c.cluster, c.command)), c.status) << c.name;
            });
        }
    }));
}

// Each malformed payload for AddGroup must return InvalidCommand. A payload that carries an extra
// unknown field must still get a response.
TEST(ServerCommandPath, MalformedFieldsAreAnInvalidCommand) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        struct Case {
            const char* name;
            const char* fields;
        } cases[] = {
            {"not a structure", "0401"},
            {"group id of the wrong type", "15 2c00 03616263 2c01 0361626318"},
            {"group name missing", "15 240005 18"},
            {"group id twice", "15 240005 240006 2c0103616263 18"},
            {"an anonymous member", "15 0405 2c0103616263 18"},
            {"structure not closed", "15 240005"},
            {"nothing at all", ""},
        };
        // The hex text is turned into bytes by from_hex and sent unchanged through InvokeRaw.
        for (const Case& c : cases) {
            EXPECT_EQ(driver.InvokeRaw(kLight, Groups::Id, Groups::Commands::AddGroup::Id, matter_testing::from_hex(c.fields))
                          .status,
                      Status::InvalidCommand)
                << c.name;
        }
        // Well formed, with an unknown field stepped over.
        const InvokeResult ok = driver.InvokeRaw(kLight, Groups::Id, Groups::Commands::AddGroup::Id,
                                                 matter_testing::from_hex("15 240005 2c0103616263 2409ff 18"));
        // A response shows that the extra field did not make the command fail.
        EXPECT_TRUE(ok.has_response);
    }));
}

// On a commissioned fabric over CASE, one group is added. A membership query that lists that group
// many times returns it once, with the capacity left.
TEST(ServerGroups, AMembershipQueryListingAGroupOverAndOverAnswersItOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        EdgeDriver driver;
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        const FabricIndex fabric = driver.Commission(0x1234, 0x5678);
        ASSERT_NE(fabric, kUndefinedFabricIndex);
        // The group commands run over the fabric's CASE session, so the group belongs to that
        // fabric.
        ASSERT_EQ(driver.EstablishCase(fabric), CHIP_NO_ERROR);
        const InvokeResult added = driver.InvokeRaw(kLight, Groups::Id, Groups::Commands::AddGroup::Id,
                                                    matter_testing::from_hex("15 240005 2c0103616263 18"));
        ASSERT_EQ(added.response, matter_testing::from_hex("15 240000 240105 18"));  // Success, group 5
        // The group list: group 5 twenty times, then group 6 (not a member).
        std::string fields = "15 3600";
        // The same element is appended twenty times, so the request holds twenty copies of one
        // group.
        for (int i = 0; i < 20; ++i) fields += " 0405";
        fields += " 0406 18 18";
        // This raw response is compared byte for byte with the expected TLV below.
        const InvokeResult result = driver.InvokeRaw(kLight, Groups::Id, Groups::Commands::GetGroupMembership::Id,
                                                     matter_testing::from_hex(fields.c_str()));
        ASSERT_TRUE(result.has_response);
        // Capacity 3 (one of the fabric's four groups used), the list [5].
        EXPECT_EQ(result.response, matter_testing::from_hex("15 240003 3601 0405 18 18"));
    }));
}

// Toggle flips the light twice. OnWithTimedOff for 25 tenths keeps it on for 2.5 s and then turns
// it off.
TEST(ServerOnOff, CommandsSwitchTheLightAndTimedOffEndsInTime) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        const ConcreteAttributePath on_off(kLight, OnOff::Id, OnOff::Attributes::OnOff::Id);
        bool value = false;
        // The light starts off, so the first Toggle turns it on and the second turns it off.
        EXPECT_EQ(driver.Invoke(kLight, OnOff::Id, OnOff::Commands::Toggle::Id, matter_testing::NoFields()).status,
                  Status::Success);
        ASSERT_EQ(driver.Read(on_off, value), CHIP_NO_ERROR);
        EXPECT_TRUE(value);
        EXPECT_EQ(driver.Invoke(kLight, OnOff::Id, OnOff::Commands::Toggle::Id, matter_testing::NoFields()).status,
                  Status::Success);
        ASSERT_EQ(driver.Read(on_off, value), CHIP_NO_ERROR);
        EXPECT_FALSE(value);

        // On for 2.5 s (25 tenths), then off.
        EXPECT_EQ(driver.Invoke(kLight, OnOff::Id, OnOff::Commands::OnWithTimedOff::Id,
                                [](TLV::TLVWriter& w) {
                                    TLV::TLVType outer;
                                    ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                                    ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint8_t(0)));
                                    // 25 tenths of a second is 2500 ms: at 2400 ms the light must
                                    // still be on, and at 2600 ms off.
                                    ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), uint16_t(25)));
                                    ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), uint16_t(0)));
                                    return w.EndContainer(outer);
                                })
                      .status,
                  Status::Success);
        ASSERT_EQ(driver.Read(on_off, value), CHIP_NO_ERROR);
        EXPECT_TRUE(value);
        vexo_delay_ms(2400);
        ASSERT_EQ(driver.Read(on_off, value), CHIP_NO_ERROR);
        EXPECT_TRUE(value);
        // The 200 ms step crosses the 2500 ms mark.
        vexo_delay_ms(200);
        ASSERT_EQ(driver.Read(on_off, value), CHIP_NO_ERROR);
        EXPECT_FALSE(value);
    }));
}

// The string is created with new and never freed, so it stays valid whenever the Identify
// callbacks run.
std::string& identify_trace() {
    static auto* text = new std::string();
    return *text;
}

// The time is logged in whole seconds (tick / 1000) together with the endpoint of the instance.
void identify_started(::Identify* identify) {
    identify_trace() += "start@" + std::to_string(vexo_get_tick() / 1000) + ":" + std::to_string(identify->mEndpoint) + ",";
}

void identify_stopped(::Identify*) { identify_trace() += "stop@" + std::to_string(vexo_get_tick() / 1000) + ","; }

// Identify for 3 s must read 3 at once and 2 at 1.5 s. By 3.5 s it must have stopped exactly 3 s
// after it started, with IdentifyTime back at 0.
TEST(ServerIdentify, IdentifyCountsDownOnceASecondBetweenItsStartAndStop) {
    EXPECT_SIM_OK(simtest::run([] {
        // The instance is static, so it outlives the simulated run that calls its callbacks.
        static ::Identify identify(kLight, identify_started, identify_stopped,
                                   Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator);
        matter_testing::StartStack();
        EdgeDriver driver;
        uint8_t type = 0;
        ASSERT_EQ(driver.Read(ConcreteAttributePath(kLight, Clusters::Identify::Id, Clusters::Identify::Attributes::IdentifyType::Id), type),
                  CHIP_NO_ERROR);
        EXPECT_EQ(type, 2);  // visible indicator, from the instance
        // The seconds are taken in the same units as the trace, so the expected start and stop
        // lines can be built from them.
        const uint32_t start = vexo_get_tick() / 1000;
        EXPECT_EQ(driver.Invoke(kLight, Clusters::Identify::Id, Clusters::Identify::Commands::Identify::Id,
                                [](TLV::TLVWriter& w) {
                                    TLV::TLVType outer;
                                    ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                                    ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint16_t(3)));
                                    return w.EndContainer(outer);
                                })
                      .status,
                  Status::Success);
        uint16_t left = 0;
        const ConcreteAttributePath time(kLight, Clusters::Identify::Id, Clusters::Identify::Attributes::IdentifyTime::Id);
        ASSERT_EQ(driver.Read(time, left), CHIP_NO_ERROR);
        // The attribute holds the full 3 as soon as the command returns.
        EXPECT_EQ(left, 3);
        vexo_delay_ms(1500);
        ASSERT_EQ(driver.Read(time, left), CHIP_NO_ERROR);
        // At 1.5 s one decrement has happened.
        EXPECT_EQ(left, 2);
        vexo_delay_ms(2000);
        // Start and stop are three whole seconds apart, so the countdown ran once a second.
        EXPECT_EQ(identify_trace(),
                  "start@" + std::to_string(start) + ":1,stop@" + std::to_string(start + 3) + ",");
        ASSERT_EQ(driver.Read(time, left), CHIP_NO_ERROR);
        EXPECT_EQ(left, 0);
    }));
}

// The fields of a TLV structure by context tag, as byte strings.
std::map<uint8_t, std::vector<uint8_t>> octet_fields(const std::vector<uint8_t>& tlv) {
    // The reader takes the first element as the outer structure and enters it. Fields that do not
    // read as byte strings are skipped, and a repeated tag keeps its last value.
    std::map<uint8_t, std::vector<uint8_t>> fields;
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
    TLV::TLVType outer;
    EXPECT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    // The loop ends at the first Next that does not return CHIP_NO_ERROR, including the end of the
    // container.
    while (reader.Next() == CHIP_NO_ERROR) {
        ByteSpan bytes;
        if (reader.Get(bytes) == CHIP_NO_ERROR) {
            fields[static_cast<uint8_t>(TLV::TagNumFromTag(reader.GetTag()))] = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
    }
    return fields;
}

// Attestation and CSR responses are checked against the attestation public key over their elements
// plus the challenge. A 31-byte nonce is refused, and the CSR needs an armed fail-safe.
TEST(ServerCredentials, AttestationAndCsrResponsesAreSignedWithTheAttestationKey) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        EdgeDriver driver;
        // Install returns the example providers, and the attestation provider's public key is the
        // one the signatures must validate under.
        const Crypto::P256PublicKey& dac_key = matter_testing::ExampleProviders::Install().attestation.PublicKey();
        // The nonce is 32 bytes of 0x5A.
        std::vector<uint8_t> nonce(32, 0x5A);
        auto with_nonce = [&nonce](TLV::TLVWriter& w) {
            TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(nonce.data(), nonce.size())));
            return w.EndContainer(outer);
        };
        // The elements hold the declaration and the nonce; the signature covers them and the
        // session's attestation challenge (16 zero bytes here).
        InvokeResult attestation = driver.Invoke(0, OperationalCredentials::Id,
                                                 OperationalCredentials::Commands::AttestationRequest::Id, with_nonce);
        ASSERT_TRUE(attestation.has_response);
        EXPECT_EQ(attestation.response_command, OperationalCredentials::Commands::AttestationResponse::Id);
        auto fields = octet_fields(attestation.response);
        // fields[0] is itself a TLV structure, so it is parsed again to reach its byte-string
        // members.
        const auto inner = octet_fields(fields[0]);
        EXPECT_EQ(inner.at(1), std::vector<uint8_t>(std::begin(matter_testing::ExampleAttestationProvider::kDeclaration),
                                                    std::end(matter_testing::ExampleAttestationProvider::kDeclaration)));
        EXPECT_EQ(inner.at(2), nonce);
        // The bytes signed are the raw elements followed by 16 zero bytes.
        std::vector<uint8_t> signed_bytes = fields[0];
        signed_bytes.insert(signed_bytes.end(), 16, 0);
        Crypto::P256ECDSASignature signature;
        // The signature field must be 64 bytes long before it is copied into the signature object.
        ASSERT_EQ(fields[1].size(), 64u);
        memcpy(signature.Bytes(), fields[1].data(), 64);
        ASSERT_EQ(signature.SetLength(64), CHIP_NO_ERROR);
        EXPECT_EQ(dac_key.ECDSA_validate_msg_signature(signed_bytes.data(), signed_bytes.size(), signature), CHIP_NO_ERROR);
        // A nonce that is not 32 bytes is refused.
        nonce.resize(31);
        EXPECT_EQ(driver.Invoke(0, OperationalCredentials::Id, OperationalCredentials::Commands::AttestationRequest::Id,
                                with_nonce)
                      .status,
                  Status::InvalidCommand);
        // resize(32, 0x5A) appends one 0x5A byte, which restores the original 32-byte nonce.
        nonce.resize(32, 0x5A);

        // The CSR needs the fail-safe; its elements are signed the same way.
        EXPECT_EQ(driver.Invoke(0, OperationalCredentials::Id, OperationalCredentials::Commands::CSRRequest::Id, with_nonce)
                      .status,
                  Status::FailsafeRequired);
        // The window, PASE and a 60 s fail-safe are set up only for the CSR, after the refusal
        // above.
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        InvokeResult csr =
            driver.Invoke(0, OperationalCredentials::Id, OperationalCredentials::Commands::CSRRequest::Id, with_nonce);
        ASSERT_TRUE(csr.has_response);
        fields = octet_fields(csr.response);
        const auto elements = octet_fields(fields[0]);
        EXPECT_EQ(elements.at(1).at(0), 0x30);  // a DER SEQUENCE
        EXPECT_EQ(elements.at(2), nonce);
        signed_bytes = fields[0];
        signed_bytes.insert(signed_bytes.end(), 16, 0);
        // The signature object is reused, and its length is still the 64 set above.
        memcpy(signature.Bytes(), fields[1].data(), 64);
        EXPECT_EQ(dac_key.ECDSA_validate_msg_signature(signed_bytes.data(), signed_bytes.size(), signature), CHIP_NO_ERROR);
        // The certificates come from the provider.
        InvokeResult chain = driver.Invoke(0, OperationalCredentials::Id,
                                           OperationalCredentials::Commands::CertificateChainRequest::Id,
                                           [](TLV::TLVWriter& w) {
                                               TLV::TLVType outer;
                                               ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                                               // The request value 2 is sent, and the response's
                                               // first field must equal the provider's kPai bytes.
                                               ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint8_t(2)));
                                               return w.EndContainer(outer);
                                           });
        ASSERT_TRUE(chain.has_response);
        EXPECT_EQ(octet_fields(chain.response).at(0),
                  std::vector<uint8_t>(std::begin(matter_testing::ExampleAttestationProvider::kPai),
                                       std::end(matter_testing::ExampleAttestationProvider::kPai)));
    }));
}

// The reset is scheduled, not run: the count is 0 right after the call and 1 after one round trip
// through the stack thread.
TEST(ServerFactoryReset, ScheduleFactoryResetRunsTheConfigurationManagersResetOnTheStackThread) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        Server::ScheduleFactoryReset();
        EXPECT_EQ(platform.configuration.factory_resets, 0);
        // An empty work item on the stack thread returns only after the reset queued before it has
        // run.
        RunOnStackThread([] {});
        EXPECT_EQ(platform.configuration.factory_resets, 1);
    }));
}

// Starting the server gives exactly one event, kServerReady. Two restart requests posted from the
// stack thread leave DnssdRestartCount at 2.
TEST(ServerStart, TheServerAnnouncesItselfAndCountsDnssdRestarts) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartPlatform();
        EdgeDriver driver;
        ASSERT_EQ(matter_testing::StartServer(), CHIP_NO_ERROR);
        // The empty round trip lets the posted ready event reach the driver before the list of
        // events is read.
        RunOnStackThread([] {});
        EXPECT_EQ(driver.EventTypes(), (std::vector<uint16_t>{kServerReady}));
        RunOnStackThread([] {
            DeviceLayer::ChipDeviceEvent restart{};
            restart.Type = DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
            EXPECT_EQ(DeviceLayer::PlatformMgr().PostEvent(&restart), CHIP_NO_ERROR);
            EXPECT_EQ(DeviceLayer::PlatformMgr().PostEvent(&restart), CHIP_NO_ERROR);
        });
        // A further round trip lets both posted events be handled before the count is read.
        RunOnStackThread([] { EXPECT_EQ(Server::GetInstance().DnssdRestartCount(), 2u); });
    }));
}

}  // namespace
