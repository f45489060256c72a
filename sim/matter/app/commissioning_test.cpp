// Commissioning's fabric side with real certificates (a root, with or without an
// intermediate, and a NOC over the CSR's key): what the fabric table keeps and derives,
// the administrator's access control entry, the PASE session bound to the new fabric,
// every AddNOC refusal, CommissioningComplete only over CASE of the new fabric, the
// fail-safe's rollback in simulated time, storage failures never reported as success,
// fabric records of the earlier layout, the Operational Credentials attributes, and a
// removed fabric's key and entries.
#include <gtest/gtest.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/core/tlv.h"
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
using Bytes = std::vector<uint8_t>;

// Server state is touched only on the stack thread. The lambda writes result by reference, and
// result is read once RunOnStackThread returns. Default arguments of OpenBasicCommissioningWindow
// apply.
CHIP_ERROR open_window() {
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] { result = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(); });
    return result;
}

// Counts committed fabrics only: a pending fabric is not included, as the tests below rely on.
uint8_t fabric_count() {
    uint8_t count = 0;
    RunOnStackThread([&] { count = Server::GetInstance().GetFabricTable().FabricCount(); });
    return count;
}

// Counts the entries of one fabric index. Entries of other fabrics are not included.
size_t acl_entries(FabricIndex fabric) {
    size_t count = 0;
    RunOnStackThread([&] { count = Access::GetAccessControl().GetEntryCount(fabric); });
    return count;
}

// The NOCResponse's status (0xFF when there is none).
uint8_t noc_status(const InvokeResult& result) {
    // 0xFF marks "no decodable NOCResponse". 0 is the success status the tests expect.
    OperationalCredentials::Commands::NOCResponse::Type noc;
    if (!result.has_response || result.Decode(noc) != CHIP_NO_ERROR) return 0xFF;
    return static_cast<uint8_t>(noc.statusCode);
}

// The same 0xFF marker as noc_status, cast to the error enum, for a missing or undecodable
// response.
GeneralCommissioning::CommissioningErrorEnum completion_error(const InvokeResult& result) {
    GeneralCommissioning::Commands::CommissioningCompleteResponse::Type done;
    if (!result.has_response || result.Decode(done) != CHIP_NO_ERROR) {
        return static_cast<GeneralCommissioning::CommissioningErrorEnum>(0xFF);
    }
    return done.errorCode;
}

// PASE, the fail-safe, a CSR and the driver's root: AddNOC comes next.
void prepare_add_noc(EdgeDriver& driver) {
    // The order AddNOC needs: an open window for PASE, an armed fail-safe (60 s) for the CSR, the
    // CSR for the key the NOC certifies, and the root the NOC chains to.
    ASSERT_EQ(open_window(), CHIP_NO_ERROR);
    ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
    ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
    ASSERT_TRUE(driver.RequestCsr().has_response);
    ASSERT_EQ(driver.AddTrustedRoot().status, Status::Success);
}

// The stack on the test network, where commissioners reach it.
matter_testing::CorePlatform& start_on_network() {
    matter_testing::CorePlatform& platform = matter_testing::StartStack();
    // The stack is started before the network is joined.
    matter_testing::TestNetwork::Join();
    return platform;
}

// Everything up to an accepted AddNOC of (fabric id, node id): the fabric is pending.
void add_pending_fabric(EdgeDriver& driver, FabricId fabric_id, NodeId node_id) {
    prepare_add_noc(driver);
    // Status 0 is the NOCResponse's success, so the fabric is now pending.
    ASSERT_EQ(noc_status(driver.AddNoc(fabric_id, node_id)), 0);
}

// The operational IPK by mbedTLS alone: HKDF-SHA256, salt the compressed fabric id
// big-endian, info "GroupKey v1.0".
Bytes reference_ipk(const Bytes& epoch_key, uint64_t compressed_fabric_id) {
    uint8_t salt[8];
    // Byte i takes bits 56−8i, so 0x0102030405060708 becomes 01 02 03 04 05 06 07 08.
    for (int i = 0; i < 8; ++i) salt[i] = static_cast<uint8_t>(compressed_fabric_id >> (56 - 8 * i));
    static const char kInfo[] = "GroupKey v1.0";
    Bytes out(16);
    // The info string is passed without its terminating NUL (sizeof − 1, 13 bytes). The output is
    // 16 bytes.
    const int rc = mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), salt, sizeof salt, epoch_key.data(),
                                epoch_key.size(), reinterpret_cast<const uint8_t*>(kInfo), sizeof kInfo - 1, out.data(),
                                out.size());
    // On failure the result is empty, so the comparison with the stack's IPK fails instead of
    // matching anything.
    return rc == 0 ? out : Bytes();
}

Bytes span_bytes(ByteSpan span) { return Bytes(span.data(), span.data() + span.size()); }

TEST(FabricCommissioning, TheNewFabricKeepsItsCertificatesAndDerivedKeysTheKeyAndItsAdministrator) {
    // The simtest lambda captures nothing, so the loop's case reaches it through the static below.
    for (const bool with_icac : {false, true}) {
        SCOPED_TRACE(with_icac ? "root, intermediate, NOC" : "root, NOC");
        static bool sWithIcac;
        sWithIcac = with_icac;
        EXPECT_SIM_OK(simtest::run([] {
            matter_testing::CorePlatform& platform = start_on_network();
            EdgeDriver driver;
            driver.UseIntermediate(sWithIcac);
            add_pending_fabric(driver, 0xFAB000000000001Dull, 0x1122);
            // The PASE session is bound to the pending fabric; the administrator's entry
            // is there before the fabric is committed.
            FabricIndex pending = kUndefinedFabricIndex;
            RunOnStackThread([&] {
                const FabricInfo* info = Server::GetInstance().GetFabricTable().GetPendingFabric();
                ASSERT_NE(info, nullptr);
                pending = info->GetFabricIndex();
                // A pending fabric is hidden from FindFabricWithIndex and visible only through the
                // OrPending lookup, which returns the same record.
                EXPECT_EQ(Server::GetInstance().GetFabricTable().FindFabricWithIndex(pending), nullptr);
                EXPECT_EQ(Server::GetInstance().GetFabricTable().FindFabricWithIndexOrPending(pending), info);
                EXPECT_NE(Server::GetInstance().GetExchangeManager().GetSessions().FindSecureOnFabric(pending), nullptr);
            });
            // The first fabric of an empty table takes index 1.
            ASSERT_EQ(pending, 1);
            ASSERT_EQ(acl_entries(pending), 1u);
            RunOnStackThread([&] {
                Access::AccessControlEntry entry;
                // Entry 0 of the fabric must be the commissioner's: Administer privilege over
                // CASE, one subject, no targets.
                ASSERT_EQ(Access::GetAccessControl().ReadEntry(pending, 0, entry), CHIP_NO_ERROR);
                EXPECT_EQ(entry.privilege, Access::Privilege::kAdminister);
                EXPECT_EQ(entry.authMode, Access::AuthMode::kCase);
                ASSERT_EQ(entry.subject_count, 1);
                EXPECT_EQ(entry.subjects[0], EdgeDriver::kCommissionerNodeId);
                EXPECT_EQ(entry.target_count, 0);
            });
            // "f/1/k" holds fabric 1's operational key. It is written only by the commit that
            // CommissioningComplete triggers.
            EXPECT_EQ(platform.store.values.count("f/1/k"), 0u);  // the key is pending
            ASSERT_EQ(driver.EstablishCase(pending), CHIP_NO_ERROR);
            ASSERT_EQ(completion_error(driver.CompleteCommissioning()), GeneralCommissioning::CommissioningErrorEnum::kOk);
            EXPECT_EQ(platform.store.values.count("f/1/k"), 1u);
            // After the commit, the pending-fabric mark "g/fsm" is gone.
            EXPECT_EQ(platform.store.values.count("g/fsm"), 0u);

            // What the table keeps survives a restart.
            ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
            // The root key and compressed fabric id are derived here, independently of the table,
            // to check what the table derived.
            const CertificateAuthority& authority = driver.Authority();
            Crypto::P256PublicKey root_key;
            ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(authority.RootSpan(), root_key), CHIP_NO_ERROR);
            uint64_t compressed = 0;
            ASSERT_EQ(Credentials::GenerateCompressedFabricId(root_key, 0xFAB000000000001Dull, compressed), CHIP_NO_ERROR);
            RunOnStackThread([&] {
                const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(1);
                ASSERT_NE(info, nullptr);
                EXPECT_EQ(info->GetFabricId(), 0xFAB000000000001Dull);
                EXPECT_EQ(info->GetNodeId(), 0x1122u);
                EXPECT_EQ(info->GetVendorId(), 0xFFF1);
                EXPECT_EQ(span_bytes(info->GetRootCert()), authority.Root());
                EXPECT_EQ(span_bytes(info->GetICAC()), authority.Icac());
                EXPECT_FALSE(info->GetNOC().empty());
                EXPECT_TRUE(info->GetRootPublicKey().Matches(root_key));
                // The compressed id must equal GenerateCompressedFabricId over the root key and
                // fabric id, computed above.
                EXPECT_EQ(info->GetCompressedFabricId(), compressed);
                uint8_t ipk[16] = {};
                ASSERT_EQ(info->GetOperationalIpk(ipk), CHIP_NO_ERROR);
                // The stack's operational IPK must match the mbedTLS HKDF over the epoch key and
                // that same compressed id.
                EXPECT_EQ(Bytes(ipk, ipk + 16), reference_ipk(EdgeDriver::IpkEpochKey(), compressed));
                EXPECT_EQ(span_bytes(info->GetIpkEpochKey()), EdgeDriver::IpkEpochKey());
                // The committed key signs for the fabric with the NOC's key.
                Crypto::P256PublicKey noc_key;
                ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(info->GetNOC(), noc_key), CHIP_NO_ERROR);
                static const uint8_t kMessage[] = {1, 2, 3};
                Crypto::P256ECDSASignature signature;
                // Signing under fabric index 1 after the restart shows that the committed key was
                // persisted and loaded back.
                ASSERT_EQ(Server::GetInstance().GetOperationalKeystore().SignWithOpKeypair(1, ByteSpan(kMessage), signature),
                          CHIP_NO_ERROR);
                // The signature validates against the NOC's own public key.
                EXPECT_EQ(noc_key.ECDSA_validate_msg_signature(kMessage, sizeof kMessage, signature), CHIP_NO_ERROR);
            });
            EXPECT_EQ(acl_entries(1), 1u);
        }));
    }
}

// One refusal of AddNOC: what the commissioner sends differs from the good case in one way.
struct AddNocCase {
    const char* name;
    // Each case changes exactly one thing from a good AddNOC. kTableFull changes the table instead
    // of the request.
    enum class Change { kOtherRoot, kOtherKey, kShortIpk, kLongIpk, kNodeIdAdmin0, kCatVersion0Admin, kGroupAdmin, kNoCsr, kNoKeyPurposes,
                        kTableFull } change;
    // The NOCResponse's status, or (0xFF) the command's status.
    uint8_t noc_status;
    Status status;
};

TEST(FabricCommissioning, EveryAddNocRefusalHasItsStatusAndLeavesNothingPending) {
    using C = AddNocCase::Change;
    static const AddNocCase kCases[] = {
        {"NOC of another root", C::kOtherRoot, uint8_t(NodeOperationalCertStatusEnum::kInvalidNOC), Status::Success},
        {"NOC without its extended key usage", C::kNoKeyPurposes, uint8_t(NodeOperationalCertStatusEnum::kInvalidNOC),
         Status::Success},
        {"NOC of another key", C::kOtherKey, uint8_t(NodeOperationalCertStatusEnum::kInvalidPublicKey), Status::Success},
        {"IPK of 15 bytes", C::kShortIpk, 0xFF, Status::InvalidCommand},
        {"IPK of 17 bytes", C::kLongIpk, 0xFF, Status::InvalidCommand},
        {"admin subject 0", C::kNodeIdAdmin0, uint8_t(NodeOperationalCertStatusEnum::kInvalidAdminSubject), Status::Success},
        {"admin CAT of version 0", C::kCatVersion0Admin, uint8_t(NodeOperationalCertStatusEnum::kInvalidAdminSubject),
         Status::Success},
        {"admin a group node id", C::kGroupAdmin, uint8_t(NodeOperationalCertStatusEnum::kInvalidAdminSubject), Status::Success},
        {"no CSR", C::kNoCsr, uint8_t(NodeOperationalCertStatusEnum::kMissingCsr), Status::Success},
        {"table full", C::kTableFull, uint8_t(NodeOperationalCertStatusEnum::kTableFull), Status::Success},
    };
    for (const AddNocCase& c : kCases) {
        SCOPED_TRACE(c.name);
        static const AddNocCase* sCase;
        sCase = &c;
        EXPECT_SIM_OK(simtest::run([] {
            const AddNocCase& c = *sCase;
            start_on_network();
            EdgeDriver driver;
            // The table is filled first by commissioning kMaxFabrics fabrics. The expectations
            // below take this to be 5 fabrics, so the refused fabric would be index 6.
            if (c.change == C::kTableFull) {
                for (FabricId fabric = 1; fabric <= FabricTable::kMaxFabrics; ++fabric) {
                    ASSERT_EQ(open_window(), CHIP_NO_ERROR);
                    ASSERT_NE(driver.Commission(fabric, fabric), kUndefinedFabricIndex);
                }
            }
            ASSERT_EQ(open_window(), CHIP_NO_ERROR);
            ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
            ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
            // kNoCsr skips the CSR, so the fail-safe holds no pending key when AddNOC arrives.
            if (c.change != C::kNoCsr) {
                ASSERT_TRUE(driver.RequestCsr().has_response);
            }
            ASSERT_EQ(driver.AddTrustedRoot().status, Status::Success);
            CertificateAuthority& authority = driver.Authority();
            Crypto::P256PublicKey key = driver.CsrPublicKey();
            Bytes noc, icac = authority.Icac(), ipk = EdgeDriver::IpkEpochKey();
            uint64_t admin = EdgeDriver::kCommissionerNodeId;
            const NodeId node = 0x2233;
            RunOnStackThread([&] {
                // Both cases certify a freshly generated key instead of the CSR's.
                if (c.change == C::kOtherKey || c.change == C::kNoCsr) {
                    Crypto::P256Keypair other;
                    ASSERT_EQ(other.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
                    key = other.Pubkey();
                }
                if (c.change == C::kOtherRoot) {
                    // A second authority gives a NOC chaining to a root the device was not given.
                    CertificateAuthority other(7);
                    noc = other.IssueNoc(0x77, node, key);
                } else if (c.change == C::kNoKeyPurposes) {
                    noc = authority.IssueNocWithoutKeyPurposes(0x77, node, key);
                } else {
                    noc = authority.IssueNoc(0x77, node, key);
                }
            });
            ASSERT_FALSE(noc.empty());
            // The IPK must be 16 bytes. Both 15 and 17 are refused with InvalidCommand and no
            // NOCResponse.
            if (c.change == C::kShortIpk) ipk.resize(15);
            if (c.change == C::kLongIpk) ipk.push_back(0);
            if (c.change == C::kNodeIdAdmin0) admin = 0;
            // The admin subjects of these three cases are the values their names describe.
            if (c.change == C::kCatVersion0Admin) admin = 0xFFFFFFFD00010000ull;
            if (c.change == C::kGroupAdmin) admin = 0xFFFFFFFFFFFF0001ull;
            // The NOC is sent with the authority's ICAC and the (possibly changed) IPK and admin
            // subject.
            const InvokeResult result = driver.AddNoc(noc, icac, ipk, admin);
            EXPECT_EQ(noc_status(result), c.noc_status);
            EXPECT_EQ(result.status, c.status);
            // The index the refused fabric would have taken: 1 on an empty table, 6 on the full
            // one.
            const FabricIndex next = c.change == C::kTableFull ? 6 : 1;
            RunOnStackThread([&] {
                Server& server = Server::GetInstance();
                // A refusal leaves nothing pending: no fabric, no AddNOC flag on the fail-safe, no
                // session bound to that index.
                EXPECT_FALSE(server.GetFabricTable().HasPendingFabric());
                EXPECT_FALSE(server.GetFailSafeContext().AddNocCommandHasBeenInvoked());
                EXPECT_EQ(server.GetExchangeManager().GetSessions().FindSecureOnFabric(next), nullptr);
            });
            EXPECT_EQ(acl_entries(next), 0u);
            EXPECT_EQ(fabric_count(), c.change == C::kTableFull ? 5 : 0);
            // The good NOC still goes in afterwards, with its CSR (but the table stays full).
            if (c.change == C::kTableFull) return;
            // The NOC below certifies the CSR's key, so the kNoCsr case must request one now.
            if (c.change == C::kNoCsr) {
                ASSERT_TRUE(driver.RequestCsr().has_response);
            }
            // The same fabric id 0x77 and node id 0x2233 as the refused NOC now succeed within the
            // same fail-safe, and the administrator's entry appears.
            EXPECT_EQ(noc_status(driver.AddNoc(0x77, 0x2233)), 0);
            EXPECT_EQ(acl_entries(1), 1u);
        }));
    }
}

TEST(FabricCommissioning, OnlyACaseSessionOfTheNewFabricCompletesCommissioning) {
    EXPECT_SIM_OK(simtest::run([] {
        start_on_network();
        EdgeDriver driver;
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        // Commission runs the whole flow and returns the committed index, 1 on an empty table.
        const FabricIndex first = driver.Commission(1, 1);
        ASSERT_EQ(first, 1);
        EdgeDriver second;
        // The second commissioner leaves fabric 2 pending while fabric 1 is committed.
        add_pending_fabric(second, 2, 2);
        // After AddNOC the fail-safe takes no other CSR (its key stays the NOC's).
        EXPECT_EQ(second.RequestCsr().status, Status::ConstraintError);
        using E = GeneralCommissioning::CommissioningErrorEnum;
        // Over the PASE session (bound to the new fabric), outside any session, and over
        // CASE of the other fabric: not the new fabric's administrator.
        EXPECT_EQ(completion_error(second.CompleteCommissioning()), E::kInvalidAuthentication);
        // CASE on fabric 1 authenticates a peer, but not as fabric 2's administrator.
        ASSERT_EQ(second.EstablishCase(first), CHIP_NO_ERROR);
        EXPECT_EQ(completion_error(second.CompleteCommissioning()), E::kInvalidAuthentication);
        // With the session closed, the command goes outside any session.
        second.CloseSession();
        EXPECT_EQ(completion_error(second.CompleteCommissioning()), E::kInvalidAuthentication);
        // None of these refused completions committed fabric 2.
        EXPECT_EQ(fabric_count(), 1);
        ASSERT_EQ(second.EstablishCase(2), CHIP_NO_ERROR);
        EXPECT_EQ(completion_error(second.CompleteCommissioning()), E::kOk);
        EXPECT_EQ(fabric_count(), 2);
        // Once done, the fail-safe is gone.
        EXPECT_EQ(completion_error(second.CompleteCommissioning()), E::kNoFailSafe);
    }));
}

// What the fail-safe's end undoes, by its timer or by ArmFailSafe(0).
TEST(FabricCommissioning, TheFailSafesEndRevertsFabricRootKeyEntriesAndSessions) {
    for (const bool by_timer : {true, false}) {
        SCOPED_TRACE(by_timer ? "expiry" : "ArmFailSafe(0)");
        static bool sByTimer;
        sByTimer = by_timer;
        EXPECT_SIM_OK(simtest::run([] {
            matter_testing::CorePlatform& platform = start_on_network();
            EdgeDriver driver;
            // Fabric id 5 and node id 6 take index 1.
            add_pending_fabric(driver, 5, 6);
            // The CASE session on the pending fabric must also be swept away by the rollback.
            ASSERT_EQ(driver.EstablishCase(1), CHIP_NO_ERROR);
            ASSERT_EQ(acl_entries(1), 1u);
            if (sByTimer) {
                // In simulated time, 59 s after the 60 s arming the fabric is still pending. The
                // further 1010 ms moves past the expiry with a 10 ms margin.
                vexo_delay_ms(59 * 1000);
                RunOnStackThread([] { EXPECT_TRUE(Server::GetInstance().GetFabricTable().HasPendingFabric()); });
                vexo_delay_ms(1000 + 10);
            } else {
                // Over CASE of the pending fabric, as its administrator would.
                ASSERT_TRUE(driver.ArmFailSafe(0).has_response);
            }
            RunOnStackThread([] {
                Server& server = Server::GetInstance();
                EXPECT_FALSE(server.GetFailSafeContext().IsFailSafeArmed());
                EXPECT_FALSE(server.GetFabricTable().HasPendingFabric());
                EXPECT_FALSE(server.GetFabricTable().HasPendingRootCert());
                EXPECT_FALSE(server.GetOperationalKeystore().HasPendingOpKeypair());
                EXPECT_FALSE(server.GetOperationalKeystore().HasOpKeypairForFabric(1));
                // The CASE session and the PASE session bound to the fabric are gone.
                EXPECT_EQ(server.GetExchangeManager().GetSessions().FindSecureOnFabric(1), nullptr);
                // Zero secure sessions means both the PASE and the CASE session ended.
                EXPECT_EQ(server.GetExchangeManager().GetSessions().SecureSessionCount(), 0u);
            });
            EXPECT_EQ(acl_entries(1), 0u);
            EXPECT_EQ(fabric_count(), 0);
            // Neither the key, the fabric record, the access control entries nor the pending mark
            // reached storage.
            EXPECT_EQ(platform.store.values.count("f/1/k"), 0u);
            EXPECT_EQ(platform.store.values.count("f/1/m"), 0u);
            EXPECT_EQ(platform.store.values.count("f/1/acl"), 0u);
            EXPECT_EQ(platform.store.values.count("g/fsm"), 0u);
            // Commissioning starts again from the beginning.
            EXPECT_EQ(driver.Commission(5, 6), 1);
        }));
    }
}

TEST(FabricCommissioning, AStorageFailureDuringTheCommitIsAFailureAndCommitsNothing) {
    // The commit fails in turn on the key, the fabric record and the fabric index list.
    for (const char* failing : {"f/1/k", "f/1/m", "g/fidx"}) {
        SCOPED_TRACE(failing);
        static const char* sFailing;
        sFailing = failing;
        EXPECT_SIM_OK(simtest::run([] {
            matter_testing::CorePlatform& platform = start_on_network();
            EdgeDriver driver;
            add_pending_fabric(driver, 5, 6);
            ASSERT_EQ(driver.EstablishCase(1), CHIP_NO_ERROR);
            // Only events posted after this point are checked, so earlier ones cannot trip the
            // check.
            const size_t events = driver.events.size();
            // Each put to this storage key fails until the value is cleared.
            platform.store.failing_puts = sFailing;
            const InvokeResult result = driver.CompleteCommissioning();
            // The failure comes as a Failure status with no CommissioningCompleteResponse.
            EXPECT_FALSE(result.has_response);
            EXPECT_EQ(result.status, Status::Failure);
            EXPECT_EQ(fabric_count(), 0);
            EXPECT_EQ(platform.store.values.count("f/1/m"), 0u);
            // Neither the fabric record nor the index list was written, and no
            // kCommissioningComplete event was posted.
            EXPECT_EQ(platform.store.values.count("g/fidx"), 0u);
            for (size_t i = events; i < driver.events.size(); ++i) {
                EXPECT_NE(driver.events[i].Type, DeviceLayer::DeviceEventType::kCommissioningComplete);
            }
            // The fail-safe stays armed after the failed commit, so its expiry can still roll
            // back.
            RunOnStackThread([] { EXPECT_TRUE(Server::GetInstance().GetFailSafeContext().IsFailSafeArmed()); });
            // The fail-safe then undoes the rest.
            platform.store.failing_puts.clear();
            // This is 60 s plus a 10 ms margin past the moment the fail-safe was armed.
            vexo_delay_ms(60 * 1000 + 10);
            EXPECT_EQ(platform.store.values.count("f/1/k"), 0u);
            EXPECT_EQ(acl_entries(1), 0u);
            // A restart confirms that nothing of the fabric was persisted.
            ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
            EXPECT_EQ(fabric_count(), 0);
        }));
    }
}

// A fabric record as the firmware stored it before the record kept its version, ICAC
// and IPK: { 0: fabric id, 1: node id, 2: vendor id, 3: label, 4: NOC, 5: root }.
Bytes old_record(FabricId fabric_id, NodeId node_id, const Bytes& noc, const Bytes& root) {
    Bytes buffer(1024);
    TLV::TLVWriter writer;
    // The buffer is trimmed to the bytes written, so the record has no padding.
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType outer;
    EXPECT_EQ(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(TLV::ContextTag(0), fabric_id), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(TLV::ContextTag(1), node_id), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(TLV::ContextTag(2), VendorId{0xFFF1}), CHIP_NO_ERROR);
    EXPECT_EQ(writer.PutString(TLV::ContextTag(3), CharSpan::fromCharString("Home")), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(TLV::ContextTag(4), ByteSpan(noc.data(), noc.size())), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(TLV::ContextTag(5), ByteSpan(root.data(), root.size())), CHIP_NO_ERROR);
    EXPECT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    return buffer;
}

// "g/fidx" naming fabric 1 (next index 2).
Bytes index_list_of_fabric_1() { return matter_testing::from_hex("1524000236010401" "1818"); }

TEST(FabricRecords, RecordsOfTheEarlierLayoutLoadAndAreWrittenAgainInTheCurrentOne) {
    EXPECT_SIM_OK(simtest::run([] {
        // No commissioner takes part, so the network is not joined.
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        Bytes root, noc;
        Crypto::P256PublicKey root_key;
        RunOnStackThread([&] {
            CertificateAuthority authority(3);
            ASSERT_TRUE(authority.IsValid());
            Crypto::P256Keypair node;
            ASSERT_EQ(node.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
            root = authority.Root();
            noc = authority.IssueNoc(0xABC, 0x42, node.Pubkey());
            ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(authority.RootSpan(), root_key), CHIP_NO_ERROR);
        });
        ASSERT_FALSE(noc.empty());
        const Bytes record = old_record(0xABC, 0x42, noc, root);
        // The record and the index list are placed directly in storage, then loaded by the
        // restart.
        platform.store.values["f/1/m"] = record;
        platform.store.values["g/fidx"] = index_list_of_fabric_1();
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        ASSERT_EQ(fabric_count(), 1);
        uint64_t compressed = 0;
        ASSERT_EQ(Credentials::GenerateCompressedFabricId(root_key, 0xABC, compressed), CHIP_NO_ERROR);
        RunOnStackThread([&] {
            const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(1);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->GetFabricId(), 0xABCu);
            EXPECT_EQ(info->GetNodeId(), 0x42u);
            EXPECT_EQ(std::string(info->GetFabricLabel().data(), info->GetFabricLabel().size()), "Home");
            EXPECT_EQ(span_bytes(info->GetNOC()), noc);
            EXPECT_TRUE(info->GetICAC().empty());
            EXPECT_TRUE(info->GetRootPublicKey().Matches(root_key));
            EXPECT_EQ(info->GetCompressedFabricId(), compressed);
            // No IPK was kept: it is marked missing.
            EXPECT_FALSE(info->HasOperationalIpk());
            uint8_t ipk[16];
            EXPECT_EQ(info->GetOperationalIpk(ipk), CHIP_ERROR_NOT_FOUND);
        });
        // Rewritten in the current layout: the version first, the old fields after it.
        const Bytes& upgraded = platform.store.values["f/1/m"];
        ASSERT_GE(upgraded.size(), 4u);
        // The old fields are kept byte for byte. The rewritten record is the old one with its
        // first byte replaced by these four prefix bytes.
        EXPECT_EQ(Bytes(upgraded.begin(), upgraded.begin() + 4), matter_testing::from_hex("1524ff01"));
        EXPECT_EQ(Bytes(upgraded.begin() + 4, upgraded.end()), Bytes(record.begin() + 1, record.end()));
        // The rewritten record loads again after a second restart.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        EXPECT_EQ(fabric_count(), 1);

        // A record whose root does not decode keeps its fabric without what the root gives.
        platform.store.values["f/1/m"] = old_record(0xABC, 0x42, noc, Bytes{'r', 'o', 'o', 't'});
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        ASSERT_EQ(fabric_count(), 1);
        RunOnStackThread([&] {
            const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(1);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->GetNodeId(), 0x42u);
            EXPECT_EQ(info->GetCompressedFabricId(), 0u);
            EXPECT_FALSE(info->HasOperationalIpk());
        });
        // A version this firmware does not know is not loaded.
        Bytes unknown = platform.store.values["f/1/m"];
        // Changes the last byte of the four-byte prefix checked above, which puts an unknown
        // version in the record.
        unknown[3] = 2;
        platform.store.values["f/1/m"] = unknown;
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        EXPECT_EQ(fabric_count(), 0);
    }));
}

// The fields of each structure of a list attribute: their tags in order, the values of
// the byte strings and unsigned integers by tag.
struct ListEntry {
    // The tag numbers of the structure's fields, in order, including fields whose type is neither
    // recorded below.
    std::vector<uint8_t> tags;
    std::map<uint8_t, Bytes> bytes;
    std::map<uint8_t, uint64_t> numbers;
};
// Parses a list of structures. It returns the entries read so far when an element is not a
// container or cannot be left, and an empty vector when the outer element is not a container.
std::vector<ListEntry> list_entries(const Bytes& tlv) {
    std::vector<ListEntry> entries;
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    TLV::TLVType list, entry;
    if (reader.Next() != CHIP_NO_ERROR || reader.EnterContainer(list) != CHIP_NO_ERROR) return entries;
    while (reader.Next() == CHIP_NO_ERROR) {
        ListEntry e;
        if (reader.EnterContainer(entry) != CHIP_NO_ERROR) break;
        while (reader.Next() == CHIP_NO_ERROR) {
            // Only the tag number is kept. Context tags are what the lists hold.
            const uint8_t tag = static_cast<uint8_t>(TLV::TagNumFromTag(reader.GetTag()));
            e.tags.push_back(tag);
            ByteSpan value;
            uint64_t number = 0;
            // Only byte strings and unsigned integers keep their values. Any other type is left
            // with its tag alone.
            if (reader.GetType() == TLV::kTLVType_ByteString && reader.Get(value) == CHIP_NO_ERROR) {
                e.bytes[tag] = span_bytes(value);
            } else if (reader.GetType() == TLV::kTLVType_UnsignedInteger && reader.Get(number) == CHIP_NO_ERROR) {
                e.numbers[tag] = number;
            }
        }
        if (reader.ExitContainer(entry) != CHIP_NO_ERROR) break;
        entries.push_back(e);
    }
    return entries;
}

TEST(FabricAttributes, NocsAndFabricsShowTheAccessingFabricsEntryAndHideOtherFabricsCertificates) {
    EXPECT_SIM_OK(simtest::run([] {
        start_on_network();
        EdgeDriver driver;
        driver.UseIntermediate(true);
        // Fabrics 1 and 2 get node ids 11 and 12.
        for (FabricId fabric = 1; fabric <= 2; ++fabric) {
            ASSERT_EQ(open_window(), CHIP_NO_ERROR);
            ASSERT_EQ(driver.Commission(fabric, 10 + fabric), fabric);
        }
        namespace A = OperationalCredentials::Attributes;
        // Endpoint 0 carries the Operational Credentials cluster.
        auto path = [](AttributeId id) { return ConcreteAttributePath(0, OperationalCredentials::Id, id); };
        ASSERT_EQ(driver.EstablishCase(2), CHIP_NO_ERROR);
        uint8_t current = 0;
        // Over CASE on fabric 2, the accessing fabric is 2.
        ASSERT_EQ(driver.Read(path(A::CurrentFabricIndex::Id), current), CHIP_NO_ERROR);
        EXPECT_EQ(current, 2);
        Bytes tlv;
        ASSERT_EQ(driver.ReadAttribute(path(A::NOCs::Id), tlv), CHIP_NO_ERROR);
        std::vector<ListEntry> nocs = list_entries(tlv);
        ASSERT_EQ(nocs.size(), 2u);
        // The other fabric's entry keeps only its fabric index (tag 0xFE). The certificates are
        // hidden.
        EXPECT_EQ(nocs[0].tags, (std::vector<uint8_t>{0xFE}));        // fabric 1: its index only
        EXPECT_EQ(nocs[1].tags, (std::vector<uint8_t>{1, 2, 0xFE}));  // own: NOC, ICAC, index
        // The third argument asks for a fabric-filtered read, which returns only the accessing
        // fabric's entry.
        ASSERT_EQ(driver.ReadAttribute(path(A::NOCs::Id), tlv, true), CHIP_NO_ERROR);
        nocs = list_entries(tlv);
        ASSERT_EQ(nocs.size(), 1u);
        EXPECT_EQ(nocs[0].tags, (std::vector<uint8_t>{1, 2, 0xFE}));
        ASSERT_EQ(driver.ReadAttribute(path(A::Fabrics::Id), tlv), CHIP_NO_ERROR);
        const std::vector<ListEntry> fabrics = list_entries(tlv);
        ASSERT_EQ(fabrics.size(), 2u);
        // Unlike NOCs, the other fabric's Fabrics entry shows all its fields, tags 1 to 5 and the
        // index.
        EXPECT_EQ(fabrics[0].tags, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xFE}));
        ASSERT_EQ(driver.ReadAttribute(path(A::Fabrics::Id), tlv, true), CHIP_NO_ERROR);
        EXPECT_EQ(list_entries(tlv).size(), 1u);
        // The Fabrics entry's values: the root's public key (65 bytes), vendor, ids.
        const ListEntry own = list_entries(tlv).at(0);
        Crypto::P256PublicKey root_key;
        ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(driver.Authority().RootSpan(), root_key), CHIP_NO_ERROR);
        // Tag 1 holds the root's public key as its 65 bytes.
        EXPECT_EQ(own.bytes.at(1), Bytes(root_key.ConstBytes(), root_key.ConstBytes() + 65));
        EXPECT_EQ(own.numbers.at(2), 0xFFF1u);
        // Fabric id 2, node id 12 (10 + 2), fabric index 2.
        EXPECT_EQ(own.numbers.at(3), 2u);
        EXPECT_EQ(own.numbers.at(4), 12u);
        EXPECT_EQ(own.numbers.at(0xFE), 2u);
        // The NOC entry holds the NOC and ICAC the fabric was given.
        ASSERT_EQ(driver.ReadAttribute(path(A::NOCs::Id), tlv, true), CHIP_NO_ERROR);
        // Tag 2 of the NOC entry holds the ICAC the intermediate authority issued.
        EXPECT_EQ(list_entries(tlv).at(0).bytes.at(2), driver.Authority().Icac());

        // Over PASE: no fabric before AddNOC, the pending one after it.
        ASSERT_EQ(open_window(), CHIP_NO_ERROR);
        EdgeDriver third;
        ASSERT_EQ(third.EstablishPase(), CHIP_NO_ERROR);
        ASSERT_EQ(third.Read(path(A::CurrentFabricIndex::Id), current), CHIP_NO_ERROR);
        // Over PASE before AddNOC, the current fabric index reads 0.
        EXPECT_EQ(current, 0);
        ASSERT_TRUE(third.ArmFailSafe(60).has_response);
        ASSERT_TRUE(third.RequestCsr().has_response);
        ASSERT_EQ(third.AddTrustedRoot().status, Status::Success);
        ASSERT_EQ(third.ReadAttribute(path(A::TrustedRootCertificates::Id), tlv), CHIP_NO_ERROR);
        ASSERT_EQ(noc_status(third.AddNoc(3, 13)), 0);
        ASSERT_EQ(third.Read(path(A::CurrentFabricIndex::Id), current), CHIP_NO_ERROR);
        // After AddNOC, the PASE session reads the pending fabric's index, 3, and sees that
        // fabric's NOC entry.
        EXPECT_EQ(current, 3);
        ASSERT_EQ(third.ReadAttribute(path(A::NOCs::Id), tlv, true), CHIP_NO_ERROR);
        EXPECT_EQ(list_entries(tlv).size(), 1u);
        uint8_t commissioned = 0;
        ASSERT_EQ(third.Read(path(A::CommissionedFabrics::Id), commissioned), CHIP_NO_ERROR);
        // CommissionedFabrics counts only the two committed fabrics, not the pending third.
        EXPECT_EQ(commissioned, 2);
    }));
}

TEST(FabricRemoval, ARestartDuringCommissioningLeavesNoEntriesOrKeyForTheNextFabric) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = start_on_network();
        EdgeDriver driver;
        add_pending_fabric(driver, 5, 6);
        ASSERT_EQ(acl_entries(1), 1u);
        // The pending fabric's mark: version 1, fabric index 1.
        EXPECT_EQ(platform.store.values["g/fsm"], (Bytes{1, 1}));
        // As if the commit had stored the key before the restart.
        platform.store.values["f/1/k"] = Bytes(99, 0);
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        // The restart finds the pending mark and removes the fabric's entries, key and mark.
        EXPECT_EQ(fabric_count(), 0);
        EXPECT_EQ(acl_entries(1), 0u);
        EXPECT_EQ(platform.store.values.count("f/1/acl"), 0u);
        EXPECT_EQ(platform.store.values.count("f/1/k"), 0u);
        EXPECT_EQ(platform.store.values.count("g/fsm"), 0u);
        // The next fabric takes index 1 again: nothing of the first is there for it.
        RunOnStackThread([] { EXPECT_EQ(Server::GetInstance().GetFabricTable().NextFabricIndex(), 1); });
    }));
}

TEST(FabricRemoval, ARemovedFabricTakesItsKeyEntriesAndSessions) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = start_on_network();
        EdgeDriver driver;
        for (FabricId fabric = 1; fabric <= 2; ++fabric) {
            ASSERT_EQ(open_window(), CHIP_NO_ERROR);
            ASSERT_EQ(driver.Commission(fabric, fabric), fabric);
        }
        // Each committed fabric has its own key in storage.
        EXPECT_EQ(platform.store.values.count("f/1/k"), 1u);
        EXPECT_EQ(platform.store.values.count("f/2/k"), 1u);
        // Fabric 1's administrator removes fabric 1 itself: the answer still comes on its
        // session, which ends afterwards.
        ASSERT_EQ(driver.EstablishCase(1), CHIP_NO_ERROR);
        // The removal answers with NOCResponse status 0 on the very session it ends.
        EXPECT_EQ(noc_status(driver.RemoveFabric(1)), 0);
        // An empty task first gives the stack thread a turn before the checks that follow.
        RunOnStackThread([] {});
        RunOnStackThread([] {
            EXPECT_EQ(Server::GetInstance().GetExchangeManager().GetSessions().FindSecureOnFabric(1), nullptr);
            EXPECT_FALSE(Server::GetInstance().GetOperationalKeystore().HasOpKeypairForFabric(1));
            // Only fabric 1's key is gone. Fabric 2 keeps its key and its entry.
            EXPECT_TRUE(Server::GetInstance().GetOperationalKeystore().HasOpKeypairForFabric(2));
        });
        EXPECT_EQ(platform.store.values.count("f/1/k"), 0u);
        EXPECT_EQ(acl_entries(1), 0u);
        EXPECT_EQ(acl_entries(2), 1u);
        // A removal that storage does not take is not reported as done.
        platform.store.failing_puts = "g/fidx";
        ASSERT_EQ(driver.EstablishCase(2), CHIP_NO_ERROR);
        const InvokeResult refused = driver.RemoveFabric(2);
        EXPECT_FALSE(refused.has_response);
        EXPECT_EQ(refused.status, Status::Failure);
        platform.store.failing_puts.clear();
        // Although Failure was reported, fabric 2 is gone from the table, and its key and entries
        // are gone too.
        EXPECT_EQ(fabric_count(), 0);
        EXPECT_EQ(platform.store.values.count("f/2/k"), 0u);
        EXPECT_EQ(acl_entries(2), 0u);
    }));
}

}  // namespace
