// A controller's administration of its fabric: UpdateNOC (pending under the fail-safe,
// kept by CommissioningComplete, undone by the fail-safe's end, completed or dropped by a
// start after a cut in its commit; the operational instance follows the node id), its
// refusals; UpdateFabricLabel's checks; RemoveFabric and each of
// its consequences (key, access control entries, operational record, sessions, count).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/credentials/chip_cert.h"
#include "matter_testing/bytes.h"
#include "matter_testing/certificate_authority.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;
using matter_testing::CertificateAuthority;
using matter_testing::EdgeDriver;
using matter_testing::InvokeResult;
using matter_testing::RunOnStackThread;
using OperationalCredentials::NodeOperationalCertStatusEnum;

// The ids of the commissioned fabric; kNewNodeId is the node id carried by the updated NOC.
constexpr FabricId kFabricId = 0x1234;
constexpr NodeId kNodeId = 0x5678;
constexpr NodeId kNewNodeId = 0x9999;

// Commissions a fabric through the driver, connects over it, and returns the fabric index the
// device assigned.
FabricIndex commissioned(EdgeDriver& driver, FabricId fabric_id = kFabricId, NodeId node_id = kNodeId) {
    return driver.CommissionAndConnect(fabric_id, node_id);
}

// Returns 0 when no fabric has the index.
NodeId node_of(FabricIndex fabric) {
    NodeId node = 0;
    RunOnStackThread([&] {
        const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(fabric);
        node = info ? info->GetNodeId() : 0;
    });
    return node;
}

// The node ids of the operational instances advertised.
std::vector<NodeId> advertised_nodes() {
    std::vector<NodeId> nodes;
    RunOnStackThread([&] {
        Dnssd::Advertiser& advertiser = Server::GetInstance().GetAdvertiser();
        for (size_t i = 0; i < advertiser.OperationalNodeCount(); ++i) nodes.push_back(advertiser.GetOperationalNode(i).node_id);
    });
    return nodes;
}

// A missing or undecodable response yields the cast 0xFF value instead of a decoded status.
NodeOperationalCertStatusEnum noc_status(const InvokeResult& result) {
    OperationalCredentials::Commands::NOCResponse::Type response;
    if (!result.has_response || result.Decode(response) != CHIP_NO_ERROR) return NodeOperationalCertStatusEnum(0xFF);
    return response.statusCode;
}

// A NOC of the driver's authority over the last CSR's key.
std::vector<uint8_t> issued(EdgeDriver& driver, FabricId fabric_id, NodeId node_id) {
    std::vector<uint8_t> noc;
    CertificateAuthority& authority = driver.Authority();
    RunOnStackThread([&] { noc = authority.IssueNoc(fabric_id, node_id, driver.CsrPublicKey()); });
    return noc;
}

TEST(AdministrationUpdateNoc, TheNewNocIsPendingUntilCommissioningCompleteAndTheInstanceFollowsItsNodeId) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        const FabricIndex fabric = commissioned(driver);
        EXPECT_EQ(advertised_nodes(), (std::vector<NodeId>{kNodeId}));
        // Copies of fabric 1's stored key and record, kept to show that storage stays unchanged
        // while the update is pending.
        const std::vector<uint8_t> old_key = platform.store.values.at("f/1/k");
        const std::vector<uint8_t> old_record = platform.store.values.at("f/1/m");

        // UpdateNOC needs an armed fail-safe and then a CSR requested for an update (true), in
        // that order.
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        ASSERT_TRUE(driver.RequestCsr(true).has_response);
        // The second argument is left empty; the NOC keeps the fabric id and carries the new node
        // id.
        const InvokeResult updated = driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {});
        ASSERT_EQ(noc_status(updated), NodeOperationalCertStatusEnum::kOk);
        OperationalCredentials::Commands::NOCResponse::Type response;
        ASSERT_EQ(updated.Decode(response), CHIP_NO_ERROR);
        // The response names the updated fabric, which is the session's own.
        EXPECT_EQ(response.fabricIndex.ValueOr(0), fabric);
        // Pending: the table and the instance show it, storage does not yet.
        EXPECT_EQ(node_of(fabric), kNewNodeId);
        EXPECT_EQ(advertised_nodes(), (std::vector<NodeId>{kNewNodeId}));
        EXPECT_EQ(platform.store.values.at("f/1/m"), old_record);
        EXPECT_EQ(platform.store.values.at("f/1/k"), old_key);
        // A second one under the same fail-safe is refused.
        EXPECT_EQ(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {}).status, Status::ConstraintError);

        GeneralCommissioning::Commands::CommissioningCompleteResponse::Type done;
        // CommissioningComplete commits the pending update, so the stored key and record now
        // differ from the copies.
        ASSERT_EQ(driver.CompleteCommissioning().Decode(done), CHIP_NO_ERROR);
        EXPECT_EQ(done.errorCode, GeneralCommissioning::CommissioningErrorEnum::kOk);
        EXPECT_NE(platform.store.values.at("f/1/m"), old_record);
        EXPECT_NE(platform.store.values.at("f/1/k"), old_key);
        // Kept across a restart: the new node id and a CASE session with the new key.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        EXPECT_EQ(node_of(fabric), kNewNodeId);
        EXPECT_EQ(driver.EstablishCase(fabric), CHIP_NO_ERROR);
    }));
}

TEST(AdministrationUpdateNoc, TheFailSafesEndBringsTheFabricBackAsItWas) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        const FabricIndex fabric = commissioned(driver);
        const std::vector<uint8_t> old_key = platform.store.values.at("f/1/k");
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        ASSERT_TRUE(driver.RequestCsr(true).has_response);
        ASSERT_EQ(noc_status(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {})), NodeOperationalCertStatusEnum::kOk);
        EXPECT_EQ(node_of(fabric), kNewNodeId);
        // Arming with 0 seconds ends the fail-safe, which reverts the update: the node id, the
        // advertised instance and the stored key return to their earlier values.
        ASSERT_TRUE(driver.ArmFailSafe(0).has_response);  // the fail-safe ends
        EXPECT_EQ(node_of(fabric), kNodeId);
        EXPECT_EQ(advertised_nodes(), (std::vector<NodeId>{kNodeId}));
        EXPECT_EQ(platform.store.values.at("f/1/k"), old_key);
        // The fabric serves on with its old key.
        EXPECT_EQ(driver.EstablishCase(fabric), CHIP_NO_ERROR);
        // The fabric's key still signs and no pending key is left, so the old keypair is the
        // active one.
        RunOnStackThread([&] {
            Crypto::P256ECDSASignature signature;
            const uint8_t message[] = {1, 2, 3};
            EXPECT_EQ(Server::GetInstance().GetOperationalKeystore().SignWithOpKeypair(fabric, ByteSpan(message), signature),
                      CHIP_NO_ERROR);
            EXPECT_FALSE(Server::GetInstance().GetOperationalKeystore().HasPendingOpKeypair());
        });
    }));
}

// What a start on a store finds of a fabric: its node id, label, whether the stored key is
// the one of its NOC (what it signs, the NOC's public key verifies), and whether a record
// of a pending update is left.
struct Found {
    // Each field keeps its default when the fabric is missing.
    NodeId node = 0;
    std::string label;
    bool key_of_noc = false;
    bool pending_record = false;
};

Found found(matter_testing::CorePlatform& platform, FabricIndex fabric) {
    Found f;
    RunOnStackThread([&] {
        Server& server = Server::GetInstance();
        const FabricInfo* info = server.GetFabricTable().FindFabricWithIndex(fabric);
        if (info == nullptr) return;
        f.node = info->GetNodeId();
        f.label.assign(info->GetFabricLabel().data(), info->GetFabricLabel().size());
        Crypto::P256PublicKey noc_key;
        Crypto::P256ECDSASignature signature;
        const uint8_t message[] = {1, 2, 3};
        // The chain stops at the first failure. The key counts as the NOC's only if the public key
        // extracts, the keystore signs, and that key verifies the signature.
        f.key_of_noc = Credentials::ExtractPublicKeyFromChipCert(info->GetNOC(), noc_key) == CHIP_NO_ERROR &&
                       server.GetOperationalKeystore().SignWithOpKeypair(fabric, ByteSpan(message), signature) == CHIP_NO_ERROR &&
                       noc_key.ECDSA_validate_msg_signature(message, sizeof message, signature) == CHIP_NO_ERROR;
    });
    // Read from the test store outside the lambda, whether or not the fabric was found.
    f.pending_record = platform.store.values.count("f/1/mu") != 0;
    return f;
}

// A start on the store as the power left it.
void start_on(matter_testing::CorePlatform& platform, const std::map<std::string, std::vector<uint8_t>>& values) {
    // The server is shut down before its store is replaced, so the next start reads exactly the
    // given values.
    RunOnStackThread([] { Server::GetInstance().Shutdown(); });
    platform.store.values = values;
    ASSERT_EQ(matter_testing::StartServer(), CHIP_NO_ERROR);
}

TEST(AdministrationUpdateNoc, AStartAfterACutCompletesTheUpdateWhenItsKeyWasStoredAndDropsItOtherwise) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        const FabricIndex fabric = commissioned(driver);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        ASSERT_TRUE(driver.RequestCsr(true).has_response);
        ASSERT_EQ(noc_status(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {})), NodeOperationalCertStatusEnum::kOk);
        // A label given while the update is pending goes with either.
        RunOnStackThread([&] {
            // The label is set while the update is pending and before both snapshots, so both
            // stores hold it.
            EXPECT_EQ(Server::GetInstance().GetFabricTable().SetFabricLabel(fabric, CharSpan::fromCharString("kitchen")),
                      CHIP_NO_ERROR);
        });
        // A snapshot taken before CommissioningComplete's first write.
        const auto before_key = platform.store.values;
        // CommissioningComplete's first write: the key, then (not reached) the record.
        RunOnStackThread([&] {
            // Only the key commit runs, leaving the store as it is after the first of
            // CommissioningComplete's writes.
            EXPECT_EQ(Server::GetInstance().GetOperationalKeystore().CommitOpKeypairForFabric(fabric), CHIP_NO_ERROR);
        });
        const auto after_key = platform.store.values;

        // A start on the new key with the old record completes the update: the new node id, a key
        // matching the NOC, and no pending record left.
        start_on(platform, after_key);
        Found f = found(platform, fabric);
        EXPECT_EQ(f.node, kNewNodeId);
        EXPECT_EQ(f.label, "kitchen");
        EXPECT_TRUE(f.key_of_noc);
        EXPECT_FALSE(f.pending_record);
        // Kept so: the next start reads the completed record.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        EXPECT_EQ(found(platform, fabric).node, kNewNodeId);

        // A start on the store from before the key commit drops the update: the old node id
        // returns, with a key that still matches its NOC.
        start_on(platform, before_key);
        f = found(platform, fabric);
        EXPECT_EQ(f.node, kNodeId);
        EXPECT_EQ(f.label, "kitchen");
        EXPECT_TRUE(f.key_of_noc);
        EXPECT_FALSE(f.pending_record);
    }));
}

TEST(AdministrationUpdateNoc, AnUpdateOutOfTheRulesIsRefusedWithTheStandardsStatus) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        const FabricIndex fabric = commissioned(driver);
        // Without the fail-safe.
        EXPECT_EQ(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {}).status, Status::FailsafeRequired);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        // No CSR yet; a CSR for a new fabric's key.
        EXPECT_EQ(noc_status(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {})),
                  NodeOperationalCertStatusEnum::kMissingCsr);
        ASSERT_TRUE(driver.RequestCsr(false).has_response);
        EXPECT_EQ(noc_status(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {})),
                  NodeOperationalCertStatusEnum::kMissingCsr);
        // Ending and re-arming the fail-safe clears the new-fabric CSR so that an update CSR can
        // be requested.
        ASSERT_TRUE(driver.ArmFailSafe(0).has_response);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        ASSERT_TRUE(driver.RequestCsr(true).has_response);
        // Another root's NOC, another fabric id, a NOC over another key, not a node id.
        std::vector<uint8_t> foreign;
        RunOnStackThread([&] {
            // A separately built authority, so its root differs from the driver's while the fabric
            // id, node id and key are right.
            CertificateAuthority other(7);
            foreign = other.IssueNoc(kFabricId, kNewNodeId, driver.CsrPublicKey());
        });
        std::vector<uint8_t> other_key;
        RunOnStackThread([&] {
            // A fresh keypair unrelated to the CSR: the NOC has the right root and fabric but
            // covers the wrong key.
            Crypto::P256Keypair keypair;
            vexo_check(keypair.Initialize(Crypto::ECPKeyTarget::ECDSA) == CHIP_NO_ERROR);
            other_key = driver.Authority().IssueNoc(kFabricId, kNewNodeId, keypair.Pubkey());
        });
        const struct {
            const char* what;
            std::vector<uint8_t> noc;
            NodeOperationalCertStatusEnum status;
        } cases[] = {
            {"another root", foreign, NodeOperationalCertStatusEnum::kInvalidNOC},
            {"another fabric id", issued(driver, kFabricId + 1, kNewNodeId), NodeOperationalCertStatusEnum::kInvalidNOC},
            {"not a certificate", std::vector<uint8_t>(40, 0x15), NodeOperationalCertStatusEnum::kInvalidNOC},
            {"another key", other_key, NodeOperationalCertStatusEnum::kInvalidPublicKey},
        };
        // Every case runs under the same fail-safe and CSR. The update accepted after them shows
        // that none of them used up the pending key.
        for (const auto& c : cases) EXPECT_EQ(noc_status(driver.UpdateNoc(c.noc, {})), c.status) << c.what;
        // Nothing of them changed the fabric; the right one still goes through.
        EXPECT_EQ(node_of(fabric), kNodeId);
        EXPECT_EQ(noc_status(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {})), NodeOperationalCertStatusEnum::kOk);
        // Outside a CASE session.
        driver.CloseSession();
        EXPECT_EQ(driver.UpdateNoc(issued(driver, kFabricId, kNewNodeId), {}).status, Status::UnsupportedAccess);
    }));
}

TEST(AdministrationUpdateNoc, ACsrRequestForAnUpdateNeedsASessionOfTheFabric) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver driver;
        commissioned(driver);
        // A commissioner on PASE (no fabric yet) asks for an update's key.
        EdgeDriver commissioner;
        CHIP_ERROR opened = CHIP_NO_ERROR;
        // The open window lets a second driver establish PASE, which belongs to no fabric.
        RunOnStackThread([&] { opened = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(); });
        ASSERT_EQ(opened, CHIP_NO_ERROR);
        ASSERT_EQ(commissioner.EstablishPase(), CHIP_NO_ERROR);
        ASSERT_TRUE(commissioner.ArmFailSafe(60).has_response);
        // An update CSR needs a session on an existing fabric, so over PASE it is refused with
        // InvalidCommand and no pending key is left.
        EXPECT_EQ(commissioner.RequestCsr(true).status, Status::InvalidCommand);
        RunOnStackThread([] { EXPECT_FALSE(Server::GetInstance().GetOperationalKeystore().HasPendingOpKeypair()); });
        // The key for a new fabric it may ask for.
        EXPECT_TRUE(commissioner.RequestCsr(false).has_response);
    }));
}

TEST(AdministrationFabricLabel, ALabelIsAtMost32BytesUniqueAmongTheFabricsAndKept) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver first, second;
        const FabricIndex one = commissioned(first, 0x1111);
        commissioned(second, 0x2222);
        // Invokes UpdateFabricLabel on endpoint 0 with the label as field 0 of the command
        // structure.
        auto label = [](EdgeDriver& d, const std::string& text) {
            return d.Invoke(0, OperationalCredentials::Id, OperationalCredentials::Commands::UpdateFabricLabel::Id,
                            [&](TLV::TLVWriter& w) {
                                TLV::TLVType outer;
                                ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                                ReturnErrorOnFailure(w.PutString(TLV::ContextTag(0), CharSpan(text.data(), text.size())));
                                return w.EndContainer(outer);
                            });
        };
        // 32 bytes is accepted, while 33 is refused with ConstraintError and no NOCResponse.
        EXPECT_EQ(noc_status(label(first, std::string(32, 'k'))), NodeOperationalCertStatusEnum::kOk);
        EXPECT_EQ(label(first, std::string(33, 'k')).status, Status::ConstraintError);
        EXPECT_EQ(noc_status(label(first, "kitchen")), NodeOperationalCertStatusEnum::kOk);
        // A label the first fabric already holds is refused for the second with kLabelConflict
        // inside a NOCResponse.
        EXPECT_EQ(noc_status(label(second, "kitchen")), NodeOperationalCertStatusEnum::kLabelConflict);
        EXPECT_EQ(noc_status(label(second, "")), NodeOperationalCertStatusEnum::kOk);
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        std::string kept;
        RunOnStackThread([&] {
            // After the restart, the first fabric keeps the last label it was given.
            const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(one);
            if (info) kept.assign(info->GetFabricLabel().data(), info->GetFabricLabel().size());
        });
        EXPECT_EQ(kept, "kitchen");
    }));
}

TEST(AdministrationRemoveFabric, RemovingAFabricTakesItsKeyEntriesRecordAndSessionsAfterTheAnswer) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        EdgeDriver first, second;
        const FabricIndex one = commissioned(first, 0x1111, 0x11);
        const FabricIndex two = commissioned(second, 0x2222, 0x22);
        EXPECT_EQ(advertised_nodes(), (std::vector<NodeId>{0x11, 0x22}));
        // Before removal, fabric 2 has a stored key, record and ACL.
        for (const char* key : {"f/2/k", "f/2/m", "f/2/acl"}) EXPECT_EQ(platform.store.values.count(key), 1u) << key;

        // The first fabric's administrator removes the second.
        OperationalCredentials::Commands::NOCResponse::Type response;
        // The answer carries the removed index even though the removing session is on another
        // fabric.
        ASSERT_EQ(first.RemoveFabric(two).Decode(response), CHIP_NO_ERROR);
        EXPECT_EQ(response.statusCode, NodeOperationalCertStatusEnum::kOk);
        EXPECT_EQ(response.fabricIndex.ValueOr(0), two);
        RunOnStackThread([] {});  // the sessions' end, scheduled after the answer
        // Fabric 2's key, record and ACL are gone from storage, and it is no longer advertised.
        for (const char* key : {"f/2/k", "f/2/m", "f/2/acl"}) EXPECT_EQ(platform.store.values.count(key), 0u) << key;
        EXPECT_EQ(advertised_nodes(), (std::vector<NodeId>{0x11}));
        RunOnStackThread([&] {
            Server& server = Server::GetInstance();
            EXPECT_EQ(server.GetFabricTable().FabricCount(), 1);
            // Fabric 2's entries and secure sessions are gone, while fabric one's session stays.
            EXPECT_EQ(Access::GetAccessControl().GetEntryCount(two), 0u);
            EXPECT_EQ(server.GetExchangeManager().GetSessions().FindSecureOnFabric(two), nullptr);
            EXPECT_NE(server.GetExchangeManager().GetSessions().FindSecureOnFabric(one), nullptr);
        });
        // A CASE session to the removed fabric can no longer be established.
        EXPECT_NE(second.EstablishCase(two), CHIP_NO_ERROR);
        // An index in use by none.
        ASSERT_EQ(first.RemoveFabric(two).Decode(response), CHIP_NO_ERROR);
        // An index that no fabric holds is answered inside a NOCResponse with kInvalidFabricIndex
        // rather than with an interaction-model error.
        EXPECT_EQ(response.statusCode, NodeOperationalCertStatusEnum::kInvalidFabricIndex);

        // Its own fabric: answered first, then its session ends; nothing of it is left.
        const InvokeResult own = first.RemoveFabric(one);
        // Removing its own fabric still gets a decodable answer, because the session ends only
        // after the answer is sent.
        ASSERT_EQ(own.Decode(response), CHIP_NO_ERROR);
        EXPECT_EQ(response.statusCode, NodeOperationalCertStatusEnum::kOk);
        RunOnStackThread([&] {
            Server& server = Server::GetInstance();
            EXPECT_EQ(server.GetFabricTable().FabricCount(), 0);
            EXPECT_EQ(server.GetExchangeManager().GetSessions().FindSecureOnFabric(one), nullptr);
        });
        EXPECT_TRUE(advertised_nodes().empty());
        for (const auto& [key, value] : platform.store.values) {
            // rfind at position 0 matches only a key that begins with "f/", so this checks that no
            // per-fabric key of any kind remains.
            EXPECT_NE(key.rfind("f/", 0), 0u) << key;
            (void)value;
        }
    }));
}

}  // namespace
