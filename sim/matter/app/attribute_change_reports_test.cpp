// Changes of the attributes that code of their own serves reach the subscribers and move
// their clusters' data versions: a subscription to Fabrics hears a second fabric added;
// commissioning, an ACL write, a group added, a key map written and a fabric removed each
// report what they changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "matter/app/clusters.h"
#include "matter/app/data_model.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/im_world.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using matter_testing::EdgeDriver;
using matter_testing::from_hex;
using matter_testing::ImClient;
using matter_testing::ImWorld;
using matter_testing::InvokeResult;
using matter_testing::RunOnStackThread;
using Status = Protocols::InteractionModel::Status;

// Endpoint 0 paths that the tests expect to be reported. They are compared against
// driver.attribute_changes, and their cluster ids select data versions.
const ConcreteAttributePath kFabrics(0, OperationalCredentials::Id, OperationalCredentials::Attributes::Fabrics::Id);
const ConcreteAttributePath kNocs(0, OperationalCredentials::Id, OperationalCredentials::Attributes::NOCs::Id);
const ConcreteAttributePath kCommissioned(0, OperationalCredentials::Id,
                                          OperationalCredentials::Attributes::CommissionedFabrics::Id);
const ConcreteAttributePath kRoots(0, OperationalCredentials::Id, OperationalCredentials::Attributes::TrustedRootCertificates::Id);
const ConcreteAttributePath kAcl(0, AccessControl::Id, 0x0000);
const ConcreteAttributePath kKeyMap(0, GroupKeyManagement::Id, GroupKeyManagement::Attributes::GroupKeyMap::Id);
const ConcreteAttributePath kGroupTable(0, GroupKeyManagement::Id, GroupKeyManagement::Attributes::GroupTable::Id);

// Reads the stored data version inside RunOnStackThread so stack state is touched on its own
// thread. A cluster with no version storage reads as 0.
DataVersion version_of(ClusterId cluster) {
    DataVersion version = 0;
    RunOnStackThread([&] {
        const DataVersion* stored = emberAfDataVersionStorage(ConcreteClusterPath(0, cluster));
        version = stored ? *stored : 0;
    });
    return version;
}

// Searches only changes recorded at index from or later, so changes made by earlier steps cannot
// satisfy the check.
bool heard(const EdgeDriver& driver, size_t from, const ConcreteAttributePath& path) {
    return std::find(driver.attribute_changes.begin() + static_cast<std::ptrdiff_t>(from), driver.attribute_changes.end(),
                     path) != driver.attribute_changes.end();
}

// The number of items of a list value (an anonymous array).
size_t items(const std::vector<uint8_t>& tlv) {
    // Reads the first element, enters it and counts the elements one level down. If there is no
    // first element or it cannot be entered, for example with an empty buffer, it returns 0.
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    size_t count = 0;
    TLV::TLVType outer;
    if (reader.Next() != CHIP_NO_ERROR || reader.EnterContainer(outer) != CHIP_NO_ERROR) return 0;
    while (reader.Next() == CHIP_NO_ERROR) count++;
    return count;
}

TEST(AttributeChangeReports, ASubscriptionToFabricsHearsASecondFabricAdded) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        // After the first commissioning only one fabric exists, so the priming report's Fabrics
        // list must hold one item.
        ASSERT_NE(driver.CommissionAndConnect(0x1111, 0x5678), kUndefinedFabricIndex);
        const ImClient::Result r = world.Run([&](ImClient& c) {
            return c.Subscribe({AttributePathIB::Concrete(kFabrics)}, 0, 60, false, false);
        });
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.error, CHIP_NO_ERROR);
        ASSERT_EQ(r.values.size(), 1u);
        EXPECT_EQ(items(r.values[0].tlv), 1u);
        // The priming report's version is kept to show that the later report carries a different
        // data version.
        const DataVersion primed = r.values[0].version;

        ASSERT_NE(driver.CommissionAndConnect(0x2222, 0x5678), kUndefinedFabricIndex);
        // The wait gives the subscription time to deliver the report caused by the second
        // commissioning.
        world.Wait(1000);
        std::vector<ImClient::Report> reports;
        // Reports are fetched on the stack thread, where the client keeps them.
        world.OnStack([&] { reports = world.client->GetReports(); });
        ASSERT_FALSE(reports.empty());
        const ImClient::Report& last = reports.back();
        ASSERT_FALSE(last.values.empty());
        // The newest value of the newest report must be Fabrics, now listing both fabrics.
        EXPECT_EQ(last.values.back().path, kFabrics);
        EXPECT_EQ(items(last.values.back().tlv), 2u);
        EXPECT_NE(last.values.back().version, primed);
    }));
}

TEST(AttributeChangeReports, EachChangeReportsWhatItChangedAndMovesItsClustersDataVersion) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        // fabric is captured by reference and set by the commissioning case. Later cases depend on
        // it, so the order of the cases matters.
        FabricIndex fabric = kUndefinedFabricIndex;
        const struct {
            const char* name;
            std::function<void()> change;
            std::vector<ConcreteAttributePath> reported;
        } cases[] = {
            {"commissioning",
             [&] { fabric = driver.CommissionAndConnect(0x1234, 0x5678); },
             {kNocs, kFabrics, kCommissioned, kRoots, kAcl}},
            {"an ACL write",
             [&] {
                 // The write goes through the fabric created in the first case as the commissioner
                 // node. Only the ACL path is required among the reported changes.
                 EXPECT_EQ(matter_testing::WriteAsAdministrator(fabric, EdgeDriver::kCommissionerNodeId, kAcl,
                                          "16 15 240105 240202 3603 07 69b6010000000000 18 3404 18 "
                                          "15 240103 240202 3603 07 4242000000000000 18 3404 18 18"),
                           Status::Success);
             },
             {kAcl}},
            {"a key map written",
             [&] {
                 // Both the KeySetWrite invoke and the GroupKeyMap write must succeed. Only the
                 // key map path must then appear among the changes.
                 const InvokeResult set = driver.InvokeRaw(
                     0, GroupKeyManagement::Id, GroupKeyManagement::Commands::KeySetWrite::Id,
                     from_hex("15 3500 2500 0100 240100 3002 10 00112233445566778899aabbccddeeff 240301 3404 3405 3406 3407 18 18"));
                 EXPECT_EQ(set.status, Status::Success);
                 EXPECT_EQ(matter_testing::WriteAsAdministrator(fabric, EdgeDriver::kCommissionerNodeId, kKeyMap, "16 15 2501 0100 2502 0100 18 18"), Status::Success);
             },
             {kKeyMap}},
            {"a group added",
             [&] {
                 // Invoked on endpoint 1, yet the expected change is GroupTable on endpoint 0.
                 const InvokeResult added = driver.InvokeRaw(1, Groups::Id, 0x00, from_hex("15 2500 0100 2c01 04 6b697463 18"));
                 EXPECT_EQ(added.status, Status::Success);
             },
             {kGroupTable}},
            {"the fabric removed",
             [&] { EXPECT_EQ(driver.RemoveFabric(fabric).status, Status::Success); },
             {kNocs, kFabrics, kCommissioned, kRoots, kAcl, kKeyMap, kGroupTable}},
        };
        // Removing the fabric must report every path touched by the earlier cases.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Snapshots the change count and the versions before each change, so only this case's
            // effects are checked.
            const size_t from = driver.attribute_changes.size();
            std::vector<DataVersion> before;
            // One version is taken per reported path, even when paths share a cluster, so each
            // index lines up with its path.
            for (const ConcreteAttributePath& path : c.reported) before.push_back(version_of(path.mClusterId));
            c.change();
            for (size_t i = 0; i < c.reported.size(); ++i) {
                EXPECT_TRUE(heard(driver, from, c.reported[i])) << c.reported[i].mClusterId << "/" << c.reported[i].mAttributeId;
                // The version only has to differ from before, not grow by a set amount.
                EXPECT_NE(version_of(c.reported[i].mClusterId), before[i]);
            }
        }
    }));
}

}  // namespace
