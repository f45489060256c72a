// Power cuts in the Matter stack's commits on the device's own platform (its stores in
// the flash object store): a cut in any flash operation of commissioning (AddNOC, a key
// set written under the fail-safe, CommissioningComplete), of UpdateNOC's commit, of
// RemoveFabric and of a KeySetWrite, each followed by a restart on what the cut left. The
// device comes back with the old state or the new one, never a mix: a fabric whole (its
// key, NOC, administrator entry and operational instance, reached by CASE) or gone
// entirely (a fabric commissioned again at its index inherits nothing); and what a
// controller was answered is there. So is all of it when the power goes 100 ms after
// the last answer.
#include <inttypes.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "core/kernel.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/credentials/chip_cert.h"
#include "matter/matter_test_support.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/test_network.h"
#include "test/power_cut.h"

namespace {

using namespace chip;
using matter_testing::EdgeDriver;
using matter_testing::from_hex;
using matter_testing::InvokeResult;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;
using mattertest::Platform;
using mattertest::world;
using sim::mainproc::MatterType;
using Status = Protocols::InteractionModel::Status;
namespace Clusters = app::Clusters;
namespace Gkm = app::Clusters::GroupKeyManagement;
namespace OpCreds = app::Clusters::OperationalCredentials;

constexpr FabricId kFabricId = 0xFAB1;
constexpr NodeId kNodeId = 0x1234;
constexpr NodeId kUpdatedNodeId = 0x5678;
// Each run is a process of its own: the first fabric gets index 1.
constexpr FabricIndex kFabric = 1;

// Key set 0x0102, its first epoch key starting at `start` (1 or 2).
std::vector<uint8_t> key_set(uint8_t start) {
    std::vector<uint8_t> set = from_hex("15 3500 2500 0201 2401 00 3002 10 000102030405060708090a0b0c0d0e0f 2403");
    set.push_back(start);
    const std::vector<uint8_t> rest = from_hex("3404 3405 3406 3407 18 18");
    set.insert(set.end(), rest.begin(), rest.end());
    set[15] = start;  // the key differs too
    return set;
}

// The start time of key set 0x0102 as KeySetRead gives it: 0 when the set is not there.
int key_set_start(EdgeDriver& driver) {
    const InvokeResult read = driver.InvokeRaw(0, Gkm::Id, Gkm::Commands::KeySetRead::Id, from_hex("15 2500 0201 18"));
    if (!read.has_response) return read.status == Status::NotFound ? 0 : -1;
    const std::string hex = to_hex(read.response);
    for (uint8_t start = 1; start <= 2; ++start) {
        if (hex.find(to_hex({0x24, 0x03, start})) != std::string::npos) return start;
    }
    return -1;
}

bool answered_ok(const InvokeResult& result) {
    OpCreds::Commands::NOCResponse::Type response;
    return result.has_response && result.Decode(response) == CHIP_NO_ERROR &&
           response.statusCode == OpCreds::NodeOperationalCertStatusEnum::kOk;
}

bool commissioning_completed(const InvokeResult& result) {
    Clusters::GeneralCommissioning::Commands::CommissioningCompleteResponse::Type done;
    return result.has_response && result.Decode(done) == CHIP_NO_ERROR &&
           done.errorCode == Clusters::GeneralCommissioning::CommissioningErrorEnum::kOk;
}

// The device started on the image, on the test network, channel 8 initialised; the
// fabric count its start reports.
uint8_t start_device() {
    mattertest::start(true, Platform::kDevice);
    mattertest::initialize_and_wait();
    const auto count = world().client->fabric_count();
    EXPECT_TRUE(count.has_value());
    matter_testing::TestNetwork::Join();
    return count.value_or(0xFF);
}

void open_window() {
    world().client->commission();
    EXPECT_TRUE(world().client->wait_type(MatterType::PairingCodes, 1000).has_value());
}

// Commissioning step by step, "step N" captured after each answer a controller counts on:
// 1 AddNOC, 2 a key set written under the fail-safe, 3 CommissioningComplete.
void commission_in_steps(EdgeDriver& driver) {
    open_window();
    ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
    ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
    ASSERT_TRUE(driver.RequestCsr().has_response);
    ASSERT_EQ(driver.AddTrustedRoot().status, Status::Success);
    ASSERT_TRUE(answered_ok(driver.AddNoc(kFabricId, kNodeId)));
    simtest::capture("step 1\n");
    ASSERT_EQ(driver.InvokeRaw(0, Gkm::Id, Gkm::Commands::KeySetWrite::Id, key_set(1)).status, Status::Success);
    simtest::capture("step 2\n");
    ASSERT_EQ(driver.EstablishCase(kFabric), CHIP_NO_ERROR);
    ASSERT_TRUE(commissioning_completed(driver.CompleteCommissioning()));
    simtest::capture("step 3\n");
}

NodeId node_of_fabric() {
    NodeId node = 0;
    RunOnStackThread([&] {
        const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(kFabric);
        node = info != nullptr ? info->GetNodeId() : 0;
    });
    return node;
}

// What the device holds of the fabric of index 1.
struct Held {
    uint8_t fabrics = 0;
    NodeId node_id = 0;
    size_t acl_entries = 0;
    bool key = false;
    bool key_of_noc = false;  // what the stored key signs, the NOC's public key verifies
    std::vector<NodeId> advertised;
    std::vector<std::string> stored;  // its records and the marks still in storage
};

Held held() {
    // The key-value store's cleanup at the start, the advertising on the network.
    vexo_delay_tick(200);
    Held h;
    RunOnStackThread([&] {
        Server& server = Server::GetInstance();
        h.fabrics = server.GetFabricTable().FabricCount();
        if (const FabricInfo* info = server.GetFabricTable().FindFabricWithIndex(kFabric)) {
            h.node_id = info->GetNodeId();
            Crypto::P256PublicKey noc_key;
            Crypto::P256ECDSASignature signature;
            const uint8_t message[] = {'k', 'e', 'y'};
            h.key_of_noc = Credentials::ExtractPublicKeyFromChipCert(info->GetNOC(), noc_key) == CHIP_NO_ERROR &&
                           server.GetOperationalKeystore().SignWithOpKeypair(kFabric, ByteSpan(message), signature) ==
                               CHIP_NO_ERROR &&
                           noc_key.ECDSA_validate_msg_signature(message, sizeof message, signature) == CHIP_NO_ERROR;
        }
        h.acl_entries = Access::GetAccessControl().GetEntryCount(kFabric);
        h.key = server.GetOperationalKeystore().HasOpKeypairForFabric(kFabric);
        Dnssd::Advertiser& advertiser = server.GetAdvertiser();
        for (size_t i = 0; i < advertiser.OperationalNodeCount(); ++i) {
            h.advertised.push_back(advertiser.GetOperationalNode(i).node_id);
        }
        for (const char* key : {"f/1/m", "f/1/mu", "f/1/k", "f/1/acl", "f/1/gk", "f/1/gt", "f/1/gm", "g/fsm", "g/frm"}) {
            if (server.GetPersistentStorage().SyncDoesKeyExist(key)) h.stored.push_back(key);
        }
    });
    return h;
}

// The fabric is there whole with node id `node_id`, its stored key the one of its NOC,
// and its administrator reaches the device (a CASE session of the fabric) and switches
// the light. `key_start`: the start time of its key set 0x0102
// (0: none), or -1 when either key set written is fine.
void expect_whole(EdgeDriver& driver, NodeId node_id, int key_start) {
    const Held h = held();
    EXPECT_EQ(h.fabrics, 1);
    EXPECT_EQ(h.node_id, node_id);
    EXPECT_EQ(h.acl_entries, 1u);
    EXPECT_TRUE(h.key);
    EXPECT_TRUE(h.key_of_noc);
    EXPECT_EQ(h.advertised, std::vector<NodeId>{node_id});
    // Its records (the key set's told apart below), and no mark.
    std::vector<std::string> stored;
    for (const std::string& key : h.stored) {
        if (key != "f/1/gk") stored.push_back(key);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"f/1/m", "f/1/k", "f/1/acl"}));
    ASSERT_EQ(driver.EstablishCase(kFabric), CHIP_NO_ERROR);
    EXPECT_EQ(driver.Invoke(1, Clusters::OnOff::Id, Clusters::OnOff::Commands::On::Id, matter_testing::NoFields()).status,
              Status::Success);
    const int start = key_set_start(driver);
    if (key_start >= 0) {
        EXPECT_EQ(start, key_start);
    } else {
        EXPECT_TRUE(start == 1 || start == 2) << start;
    }
}

// Nothing of the fabric is left: no record, key, entry, group data, instance or mark; the
// window opens again and the fabric commissioned next (at `next_index`) starts clean.
void expect_gone(EdgeDriver& driver, FabricIndex next_index) {
    const Held h = held();
    EXPECT_EQ(h.fabrics, 0);
    EXPECT_EQ(h.acl_entries, 0u);
    EXPECT_FALSE(h.key);
    EXPECT_TRUE(h.advertised.empty());
    EXPECT_EQ(h.stored, std::vector<std::string>{});
    open_window();
    ASSERT_EQ(driver.Commission(kFabricId + 1, kNodeId + 1), next_index);
    RunOnStackThread([&] { EXPECT_EQ(Access::GetAccessControl().GetEntryCount(next_index), 1u); });
    ASSERT_EQ(driver.EstablishCase(next_index), CHIP_NO_ERROR);
    EXPECT_EQ(key_set_start(driver), 0);
}

void report(const simtest::PowerCutRun& run) {
    if (::testing::Test::HasFailure()) {
        printf("after a cut in flash operation %" PRIu64 " (progress: %s)\n", run.cut_at, run.progress.c_str());
    }
}

void expect_every_cut_checked(const simtest::PowerCutSweep& sweep, const char* what) {
    EXPECT_EQ(sweep.cuts, sweep.operations);
    EXPECT_GT(sweep.cuts, 0u);
    printf("%s: %" PRIu64 " power cuts, one in each flash operation\n", what, sweep.cuts);
}

// A device commissioned with key set 0x0102 (start 1), its image as it stands then.
void commission_first() {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(start_device(), 0);
        EdgeDriver driver;
        commission_in_steps(driver);
    }, mattertest::options()));
}

// Commissioning (steps 1 to 3), then UpdateNOC (4) and its CommissioningComplete (5) in
// the same run (the driver's authority lives as long as its run).
TEST(MatterPowerCuts, CommissioningComesBackWholeOrNotAtAllAndAnUpdatedNocOldOrNewWithItsOwnKey) {
    // The factory's records are in place before.
    EXPECT_SIM_OK(simtest::run([] { EXPECT_EQ(start_device(), 0); }, mattertest::options()));
    const simtest::PowerCutSweep sweep = simtest::sweep_power_cuts(
        [] {
            EXPECT_EQ(start_device(), 0);
            EdgeDriver driver;
            commission_in_steps(driver);
            ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
            ASSERT_TRUE(driver.RequestCsr(true).has_response);
            std::vector<uint8_t> noc;
            RunOnStackThread([&] { noc = driver.Authority().IssueNoc(kFabricId, kUpdatedNodeId, driver.CsrPublicKey()); });
            ASSERT_TRUE(answered_ok(driver.UpdateNoc(noc, {})));
            simtest::capture("step 4\n");
            ASSERT_TRUE(commissioning_completed(driver.CompleteCommissioning()));
            simtest::capture("step 5\n");
            vexo_delay_tick(100);
        },
        [](const simtest::PowerCutRun& run) {
            const uint8_t count = start_device();
            EdgeDriver driver;
            const int step = simtest::last_step(run.progress);
            if (step < 3 && count == 0) {
                expect_gone(driver, kFabric);
            } else {
                EXPECT_EQ(count, 1);
                const NodeId node = node_of_fabric();
                if (step < 4) {
                    EXPECT_EQ(node, kNodeId);
                } else if (step == 4) {
                    EXPECT_TRUE(node == kNodeId || node == kUpdatedNodeId) << node;
                } else {
                    EXPECT_EQ(node, kUpdatedNodeId);
                }
                expect_whole(driver, node, 1);
            }
            report(run);
        },
        {.run = mattertest::options()});
    expect_every_cut_checked(sweep, "commissioning and UpdateNOC");
    // The image as the run without a cut left it, 100 ms after the last answer.
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(start_device(), 1);
        EdgeDriver driver;
        expect_whole(driver, kUpdatedNodeId, 1);
    }, mattertest::options()));
}

// On the device commissioned before, the fabric's administrator sends `command` over a
// CASE session ("step 1" once it was answered); the power goes 100 ms later.
void administer(void (*command)(EdgeDriver&)) {
    EXPECT_EQ(start_device(), 1);
    EdgeDriver driver;
    ASSERT_EQ(driver.EstablishCase(kFabric), CHIP_NO_ERROR);
    command(driver);
    if (::testing::Test::HasFatalFailure()) return;
    simtest::capture("step 1\n");
    vexo_delay_tick(100);
}

TEST(MatterPowerCuts, ARemovedFabricComesBackWholeOrGoneEntirely) {
    commission_first();
    const simtest::PowerCutSweep sweep = simtest::sweep_power_cuts(
        [] { administer([](EdgeDriver& driver) { ASSERT_TRUE(answered_ok(driver.RemoveFabric(kFabric))); }); },
        [](const simtest::PowerCutRun& run) {
            const uint8_t count = start_device();
            EdgeDriver driver;
            if (simtest::last_step(run.progress) >= 1) {
                EXPECT_EQ(count, 0);
                expect_gone(driver, kFabric + 1);
            } else if (count == 1) {
                expect_whole(driver, kNodeId, 1);
            } else {
                expect_gone(driver, kFabric + 1);
            }
            report(run);
        },
        {.run = mattertest::options()});
    expect_every_cut_checked(sweep, "RemoveFabric");
}

TEST(MatterPowerCuts, AWrittenKeySetComesBackOldOrNew) {
    commission_first();
    const simtest::PowerCutSweep sweep = simtest::sweep_power_cuts(
        [] {
            administer([](EdgeDriver& driver) {
                ASSERT_EQ(driver.InvokeRaw(0, Gkm::Id, Gkm::Commands::KeySetWrite::Id, key_set(2)).status, Status::Success);
            });
        },
        [](const simtest::PowerCutRun& run) {
            EXPECT_EQ(start_device(), 1);
            EdgeDriver driver;
            expect_whole(driver, kNodeId, simtest::last_step(run.progress) >= 1 ? 2 : -1);
            report(run);
        },
        {.run = mattertest::options()});
    expect_every_cut_checked(sweep, "KeySetWrite");
}

}  // namespace
