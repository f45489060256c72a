// CASE with the device on its operational port, with real certificates and the fabric
// table's view of them: a controller of the device's fabric reaches it and is then held to
// the fabric's access control; a controller whose NOC comes from another root, or names
// another fabric id under the same root, or that has the wrong IPK, is refused, and the
// device goes on serving; a subscription over CASE, reported and ended with its fabric.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "matter/access/access_control.h"
#include "matter/app/server.h"
#include "matter/credentials/chip_cert.h"
#include "matter/secure_channel/case_exchange.h"
#include "matter_testing/certificate_authority.h"
#include "matter_testing/im_client.h"
#include "matter_testing/network_controller.h"
#include "matter_testing/stack_fixture.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using matter_testing::ImClient;
using matter_testing::RunOnStackThread;
using Bytes = std::vector<uint8_t>;
using IMStatus = Protocols::InteractionModel::Status;

// Node id written into the device's NOC; run_case names it as the CASE responder, so the two must
// agree.
constexpr NodeId kDeviceNode = 0x11;
// Node id of every controller NOC, and the only subject add_administrator grants, so the device's
// ACL check matches the peer of the controller's session and of no other.
constexpr NodeId kAdminNode = 0x1B669;
// Fabric id of the device's NOC and of the controller's credentials; the refused case with 0xBEEF
// puts a different id only into the controller's NOC.
constexpr FabricId kFabricId = 0xFAB1;
// The controller side's own fabric index, handed to the CASE client and its credentials delegate;
// it need not equal the index the device's table assigns.
constexpr FabricIndex kControllerFabricIndex = 1;
// Given as the IPK epoch key when the device's fabric is added; controller_of reads the
// operational IPK back from the device's table instead of deriving it from these bytes, so both
// ends use the same value.
constexpr uint8_t kEpochKey[16] = {0x4A, 0x71, 0xCD, 0xD7, 0xB2, 0xA3, 0xCA, 0x90,
                                   0x24, 0xF9, 0x6F, 0x3C, 0x96, 0xA1, 0x9D, 0xEE};

// A commissioner's root.
struct Authority {
    // Signs both the root certificate and every NOC this authority issues.
    Crypto::P256Keypair key;
    Bytes root;
    // Failures are EXPECTs, so a broken authority still constructs, with an empty root, and the
    // tests fail later on it.
    Authority() {
        EXPECT_EQ(key.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        uint8_t buffer[Credentials::kMaxCHIPCertLength];
        MutableByteSpan span(buffer);
        EXPECT_EQ(Credentials::NewRootCert(1, 0, key, span), CHIP_NO_ERROR);
        // Copied out because the span points into the local buffer that dies with the constructor.
        root.assign(span.data(), span.data() + span.size());
    }
    // Issues a NOC signed directly by this root, with no ICAC and no CATs; an authority made
    // separately yields a chain ending at a different root.
    Bytes Issue(NodeId node, FabricId fabric, const Crypto::P256PublicKey& public_key) const {
        uint8_t buffer[Credentials::kMaxCHIPCertLength];
        MutableByteSpan span(buffer);
        EXPECT_EQ(Credentials::NewNodeOperationalCert(node, fabric, CATValues(), public_key,
                                                      ByteSpan(root.data(), root.size()), key, span),
                  CHIP_NO_ERROR);
        // Copied out of the stack buffer for the same reason as the root.
        return Bytes(span.data(), span.data() + span.size());
    }
};

// The device's fabric as commissioning leaves it: the key made by the keystore for a CSR,
// the NOC over it, the fabric and the key committed. Its index.
FabricIndex commission_device(const Authority& ca) {
    // Stays kUndefinedFabricIndex when any ASSERT inside the lambda fails, since that only returns
    // from the lambda; each test checks for it before going on.
    FabricIndex index = kUndefinedFabricIndex;
    RunOnStackThread([&] {
        Server& server = Server::GetInstance();
        FabricTable& table = server.GetFabricTable();
        Crypto::OperationalKeystore& keystore = server.GetOperationalKeystore();
        // The index the next pending fabric is expected to get: the keystore's keypair is made for
        // it before the fabric exists, and activated later under the index AddNewPendingFabric
        // reports.
        const FabricIndex next = table.NextFabricIndex();
        uint8_t csr[Crypto::kMIN_CSR_Buffer_Size];
        MutableByteSpan csr_span(csr);
        Crypto::P256PublicKey public_key;
        ASSERT_EQ(keystore.NewOpKeypairForFabric(next, csr_span), CHIP_NO_ERROR);
        // The public key is taken from the verified CSR, so the NOC certifies the key the keystore
        // holds and the device can sign in CASE with it.
        ASSERT_EQ(Credentials::VerifyCertificateSigningRequest(csr_span, public_key), CHIP_NO_ERROR);
        const Bytes noc = ca.Issue(kDeviceNode, kFabricId, public_key);
        // The root goes in as pending first; the NOC added next is checked against this pending
        // root.
        ASSERT_EQ(table.AddNewPendingTrustedRootCert(ByteSpan(ca.root.data(), ca.root.size())), CHIP_NO_ERROR);
        // An empty ICAC: the NOC is signed by the root itself.
        ASSERT_EQ(table.AddNewPendingFabric(ByteSpan(noc.data(), noc.size()), ByteSpan(), ByteSpan(kEpochKey), 0xFFF1,
                                            &index),
                  CHIP_NO_ERROR);
        // The keypair is activated and committed for the index the table reported before the
        // fabric data is committed, leaving the table and keystore both committed.
        ASSERT_EQ(keystore.ActivateOpKeypairForFabric(index, public_key), CHIP_NO_ERROR);
        ASSERT_EQ(keystore.CommitOpKeypairForFabric(index), CHIP_NO_ERROR);
        ASSERT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR);
    });
    return index;
}

// An entry for the controller's node id over CASE, the administrator's by default (on
// the stack's thread).
CHIP_ERROR add_administrator(FabricIndex fabric, Access::Privilege privilege = Access::Privilege::kAdminister) {
    // An entry granting `privilege` on `fabric` to the node kAdminNode over CASE; callers run it
    // on the stack thread.
    Access::AccessControlEntry entry;
    entry.fabricIndex = fabric;
    entry.privilege = privilege;
    entry.authMode = Access::AuthMode::kCase;
    entry.subjects[0] = kAdminNode;
    entry.subject_count = 1;
    // Entries are scoped to the fabric, so they affect only sessions on that fabric.
    return Access::GetAccessControl().CreateEntry(fabric, entry);
}

// The controller's side: one fabric, its own key and NOC, the device checked against
// the root it trusts.
struct ControllerCredentials : Case::CredentialsDelegate {
    // The controller's fabric as it presents it to CASE; its noc field is overwritten on each
    // GetFabric call.
    Case::FabricCredentials fabric;
    Crypto::P256Keypair key;
    Bytes noc;
    // The root the device's NOC must chain to; always the device authority's root, even in the
    // refused cases.
    Bytes trusted_root;

    // Exactly one fabric: index 0, any other index gives CHIP_ERROR_NOT_FOUND.
    size_t GetFabricCount() override { return 1; }
    CHIP_ERROR GetFabric(size_t i, Case::FabricCredentials& out) override {
        VerifyOrReturnError(i == 0, CHIP_ERROR_NOT_FOUND);
        out = fabric;
        // Pointed at the vector on every call, so a NOC replaced after construction (the
        // key-purposes case) is the one sent.
        out.noc = ByteSpan(noc.data(), noc.size());
        return CHIP_NO_ERROR;
    }
    // Signs with the keypair whose public key the NOC was issued over, so the device can verify
    // the controller's signature.
    CHIP_ERROR SignWithOperationalKey(FabricIndex, ByteSpan message, Crypto::P256ECDSASignature& out) override {
        return key.ECDSA_sign_msg(message.data(), message.size(), out);
    }
    // The device's chain is checked against trusted_root; the node id, CATs and NOC key come from
    // the validated identity, and the fabric index argument is not used.
    CHIP_ERROR ValidatePeer(FabricIndex, ByteSpan peer_noc, ByteSpan peer_icac, NodeId& node_id, CATValues& cats,
                            Crypto::P256PublicKey& peer_key) override {
        Credentials::OperationalIdentity identity;
        ReturnErrorOnFailure(Credentials::ValidateOperationalChain(
            peer_noc, peer_icac, ByteSpan(trusted_root.data(), trusted_root.size()), identity));
        node_id = identity.node_id;
        cats = identity.cats;
        peer_key = identity.noc_public_key;
        return CHIP_NO_ERROR;
    }
};

// Collects the single CASE completion; the tests assert exactly one call.
struct Outcome : Case::InitiatorClient::Callback {
    int calls = 0;
    // Starts as an error, so a handshake that never completes does not look like success.
    CHIP_ERROR result = CHIP_ERROR_INTERNAL;
    // Left null when the handshake fails; on success it is the controller side's session that
    // ImClient uses.
    Transport::SecureSession* session = nullptr;
    Case::Failure failure = Case::Failure::kNone;
    void OnCaseComplete(CHIP_ERROR r, Transport::SecureSession* s, Case::Failure f) override {
        ++calls;
        result = r;
        session = s;
        failure = f;
    }
};

// A controller of the device's fabric: the device's root, fabric id and IPK; its NOC
// from `issuer` for `fabric_id`.
std::unique_ptr<ControllerCredentials> controller_of(const Authority& device_ca, FabricIndex device_fabric,
                                                     const Authority& issuer, FabricId fabric_id) {
    // Every field of the controller's fabric comes from the device's authority; only the NOC
    // depends on `issuer` and `fabric_id`, so each refused case differs from a good controller in
    // the NOC alone, or in the IPK the caller alters afterwards.
    auto credentials = std::make_unique<ControllerCredentials>();
    EXPECT_EQ(credentials->key.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    // Issued over the key generated just above, which SignWithOperationalKey signs with.
    credentials->noc = issuer.Issue(kAdminNode, fabric_id, credentials->key.Pubkey());
    credentials->trusted_root = device_ca.root;
    credentials->fabric.fabric_index = kControllerFabricIndex;
    credentials->fabric.fabric_id = kFabricId;
    credentials->fabric.node_id = kAdminNode;
    credentials->fabric.root_public_key = device_ca.key.Pubkey();
    // The IPK is read from the device's fabric table on the stack thread, so a controller of the
    // fabric derives the same session keys as the device.
    RunOnStackThread([&] {
        const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(device_fabric);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetOperationalIpk(credentials->fabric.ipk), CHIP_NO_ERROR);
    });
    return credentials;
}

// The stack started, a controller on a fresh test network, and the device commissioned
// into the fabric of `ca`.
matter_testing::TestNetwork& fresh_network() {
    // The stack is started before the network is joined; Forget is called on the shared network so
    // each test starts from a fresh one.
    matter_testing::StartStack();
    matter_testing::TestNetwork& network = matter_testing::TestNetwork::Join();
    network.Forget();
    return network;
}
// Members initialize in declaration order: the controller on a fresh network first, then the
// authority, then commissioning, which needs the authority already built; reordering these fields
// would commission with an unconstructed Authority.
struct CommissionedDevice {
    matter_testing::NetworkController controller{fresh_network()};
    Authority ca;
    FabricIndex fabric = commission_device(ca);
};

// The handshake starts on the stack thread; Carry then moves traffic for up to 2000 so the outcome
// is filled before the caller inspects it.
void run_case(matter_testing::NetworkController& controller, ControllerCredentials& credentials,
              Case::InitiatorClient& client, Outcome& outcome) {
    RunOnStackThread([&] {
        EXPECT_EQ(client.Start(controller.manager, matter_testing::TestNetwork::DeviceOperationalPort(),
                               ReliableMessageProtocolConfig(), credentials, kControllerFabricIndex, kDeviceNode, outcome),
                  CHIP_NO_ERROR);
    });
    controller.Carry(2000);
}

TEST(OperationalCase, AControllerOfTheFabricGetsASessionAndIsHeldToTheFabricsAccessControl) {
    EXPECT_SIM_OK(simtest::run([] {
        CommissionedDevice device;
        // References into `device`, which stays alive for the whole test.
        auto& [controller, ca, fabric] = device;
        ASSERT_NE(fabric, kUndefinedFabricIndex);
        auto credentials = controller_of(ca, fabric, ca, kFabricId);
        Case::InitiatorClient client;
        Outcome outcome;
        run_case(controller, *credentials, client, outcome);
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR);
        ASSERT_NE(outcome.session, nullptr);
        RunOnStackThread([&] {
            // The device's own session on the fabric must be CASE, with the controller's node id
            // from its NOC as the peer.
            Transport::SecureSession* device_session =
                Server::GetInstance().GetExchangeManager().GetSessions().FindSecureOnFabric(fabric);
            ASSERT_NE(device_session, nullptr);
            EXPECT_EQ(device_session->GetSecureSessionType(), Transport::SecureSessionType::kCASE);
            EXPECT_EQ(device_session->GetPeerNodeId(), kAdminNode);
        });

        // No entry yet: the ACL is not readable over the session.
        const app::ConcreteAttributePath acl(0, 0x001F, 0x0000);
        // Created, used and reset on the stack thread, while Carry runs outside it between the
        // request and the result.
        std::unique_ptr<ImClient> reader;
        RunOnStackThread([&] {
            reader = std::make_unique<ImClient>(controller.manager, outcome.session);
            EXPECT_EQ(reader->Read({app::AttributePathIB::Concrete(acl)}), CHIP_NO_ERROR);
        });
        controller.Carry(1000);
        RunOnStackThread([&] {
            const ImClient::Result& r = reader->GetResult();
            EXPECT_TRUE(r.done);
            EXPECT_TRUE(r.values.empty());
            ASSERT_EQ(r.attribute_statuses.size(), 1u);
            // The fabric has no ACL entry yet, so the one path answers UnsupportedAccess and no
            // value comes back.
            EXPECT_EQ(r.attribute_statuses[0].status.status, IMStatus::UnsupportedAccess);
        });

        // The administrator's entry for the controller's node id: now it is.
        RunOnStackThread([&] {
            // Added before the second read on the same session, showing access is checked per
            // request rather than fixed when the session was made.
            ASSERT_EQ(add_administrator(fabric), CHIP_NO_ERROR);
            reader = std::make_unique<ImClient>(controller.manager, outcome.session);
            EXPECT_EQ(reader->Read({app::AttributePathIB::Concrete(acl)}), CHIP_NO_ERROR);
        });
        controller.Carry(1000);
        RunOnStackThread([&] {
            const ImClient::Result& r = reader->GetResult();
            EXPECT_TRUE(r.done);
            EXPECT_TRUE(r.attribute_statuses.empty());
            ASSERT_EQ(r.values.size(), 1u);
            EXPECT_FALSE(r.values[0].tlv.empty());
            // Reset on the stack thread, where it was made.
            reader.reset();
        });
    }));
}

TEST(OperationalCase, ControllersOfAnotherRootFabricOrIpkAreRefusedAndTheDeviceServesOn) {
    EXPECT_SIM_OK(simtest::run([] {
        // The device's log is collected so each case can check what the device logged when it
        // refused.
        simtest::collect_log();
        CommissionedDevice device;
        auto& [controller, ca, fabric] = device;
        ASSERT_NE(fabric, kUndefinedFabricIndex);
        // A second root with an unrelated key: its NOCs cannot chain to the device's root.
        Authority stranger;
        const struct {
            const char* what;
            bool other_root;
            FabricId noc_fabric;
            bool wrong_ipk;
            Case::Failure failure;
            const char* device_says;
            // Defaults to false, so the first three cases leave it out.
            bool without_key_purposes = false;
        } cases[] = {
            {"a NOC of another root", true, kFabricId, false, Case::Failure::kPeerStatus, "certificates refused"},
            {"a NOC of another fabric id", false, 0xBEEF, false, Case::Failure::kPeerStatus, "of another fabric id"},
            {"the wrong IPK", false, kFabricId, true, Case::Failure::kPeerStatus, ""},
            {"a NOC without its extended key usage", false, kFabricId, false, Case::Failure::kPeerStatus,
             "certificates refused", true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto credentials = controller_of(ca, fabric, c.other_root ? stranger : ca, c.noc_fabric);
            // One flipped bit of the IPK; the device logs nothing specific for it, so its
            // device_says is empty.
            if (c.wrong_ipk) credentials->fabric.ipk[0] ^= 0x01;
            if (c.without_key_purposes) {
                // The helper is given the issuing root's key; an empty result is taken as its
                // failure.
                RunOnStackThread([&] { credentials->noc = matter_testing::WithoutKeyPurposes(credentials->noc, ca.key); });
                ASSERT_FALSE(credentials->noc.empty());
            }
            // Only log lines written from here on are searched. With an empty device_says, find
            // returns log_mark itself (an empty string is found at any position up to the size),
            // so the wrong-IPK case passes this check.
            const size_t log_mark = simtest::collected_log().size();
            Case::InitiatorClient client;
            Outcome outcome;
            run_case(controller, *credentials, client, outcome);
            EXPECT_EQ(outcome.calls, 1);
            EXPECT_NE(outcome.result, CHIP_NO_ERROR);
            EXPECT_EQ(outcome.session, nullptr);
            // Every case ends with the device's status to the controller, not a local timeout.
            EXPECT_EQ(outcome.failure, c.failure);
            EXPECT_NE(simtest::collected_log().find(c.device_says, log_mark), std::string::npos);
            RunOnStackThread([&] {
                // A refused attempt must leave no session on the device's fabric.
                EXPECT_EQ(Server::GetInstance().GetExchangeManager().GetSessions().FindSecureOnFabric(fabric), nullptr);
            });
        }
        // The device still takes a controller of its fabric.
        auto good = controller_of(ca, fabric, ca, kFabricId);
        Case::InitiatorClient client;
        Outcome outcome;
        run_case(controller, *good, client, outcome);
        EXPECT_EQ(outcome.result, CHIP_NO_ERROR);
        EXPECT_NE(outcome.session, nullptr);
    }));
}

TEST(OperationalCase, AControllerRemovingItsOwnFabricIsAnsweredOverItsSessionBeforeTheSessionEnds) {
    EXPECT_SIM_OK(simtest::run([] {
        CommissionedDevice device;
        auto& [controller, ca, fabric] = device;
        ASSERT_NE(fabric, kUndefinedFabricIndex);
        // The administrator's entry is needed for the RemoveFabric invoke to be let through.
        RunOnStackThread([&] { ASSERT_EQ(add_administrator(fabric), CHIP_NO_ERROR); });
        auto credentials = controller_of(ca, fabric, ca, kFabricId);
        Case::InitiatorClient client;
        Outcome outcome;
        run_case(controller, *credentials, client, outcome);
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR);
        ASSERT_NE(outcome.session, nullptr);

        // RemoveFabric { 0: the fabric's own index }.
        std::unique_ptr<ImClient> invoker;
        RunOnStackThread([&] {
            invoker = std::make_unique<ImClient>(controller.manager, outcome.session);
            ImClient::InvokeItem item;
            item.path = app::ConcreteCommandPath(0, 0x003E, 0x0A);
            // The fabric index is written as a single byte, which the one-byte FabricIndex allows.
            item.fields = {0x15, 0x24, 0x00, fabric, 0x18};
            EXPECT_EQ(invoker->Invoke({item}), CHIP_NO_ERROR);
        });
        controller.Carry(1000);
        RunOnStackThread([&] {
            const ImClient::Result& r = invoker->GetResult();
            EXPECT_TRUE(r.done);
            EXPECT_EQ(r.error, CHIP_NO_ERROR);
            ASSERT_EQ(r.commands.size(), 1u);
            EXPECT_FALSE(r.commands[0].is_status);
            // NOCResponse { 0: OK, 1: the index }.
            EXPECT_EQ(r.commands[0].fields, (Bytes{0x15, 0x24, 0x00, 0x00, 0x24, 0x01, fabric, 0x18}));
            invoker.reset();
            Server& server = Server::GetInstance();
            // The removal took the fabric, its sessions, its operational instance and its ACL
            // entries together.
            EXPECT_EQ(server.GetFabricTable().FabricCount(), 0);
            EXPECT_EQ(server.GetExchangeManager().GetSessions().FindSecureOnFabric(fabric), nullptr);
            EXPECT_EQ(server.GetAdvertiser().OperationalNodeCount(), 0u);
            EXPECT_EQ(Access::GetAccessControl().GetEntryCount(fabric), 0u);
        });
        // The session is gone on the device: a read over it is not answered.
        RunOnStackThread([&] {
            // The controller side still holds its session pointer; only the device dropped the
            // session.
            invoker = std::make_unique<ImClient>(controller.manager, outcome.session);
            EXPECT_EQ(invoker->Read({app::AttributePathIB::Concrete(app::ConcreteAttributePath(0, 0x003E, 0x0005))}),
                      CHIP_NO_ERROR);
        });
        // A longer window than for answered requests, so a late answer would still have time to
        // arrive.
        controller.Carry(10000);
        RunOnStackThread([&] {
            const ImClient::Result& r = invoker->GetResult();
            EXPECT_TRUE(r.values.empty());
            invoker.reset();
        });
    }));
}

// The server's own engine over CASE: a controller of the fabric subscribes to OnOff, a
// change is reported on an exchange the device opens, and the fabric's removal, or the
// controller's CloseSession on the session, ends the subscription with its session.
TEST(OperationalCase, ASubscriptionOverCaseIsReportedAndEndsWithItsFabricOrTheControllersCloseSession) {
    // Each way of ending the subscription runs in its own simulation with a freshly commissioned
    // device.
    for (const bool by_close : {false, true}) {
        SCOPED_TRACE(by_close ? "the controller's CloseSession" : "the fabric's removal");
        EXPECT_SIM_OK(simtest::run([by_close] {
            CommissionedDevice device;
            auto& [controller, ca, fabric] = device;
            ASSERT_NE(fabric, kUndefinedFabricIndex);
            auto credentials = controller_of(ca, fabric, ca, kFabricId);
            Case::InitiatorClient client;
            Outcome outcome;
            run_case(controller, *credentials, client, outcome);
            ASSERT_EQ(outcome.result, CHIP_NO_ERROR);
            ASSERT_NE(outcome.session, nullptr);
            app::InteractionModelEngine& engine = Server::GetInstance().GetInteractionModelEngine();
            std::unique_ptr<ImClient> subscriber;
            RunOnStackThread([&] {
                // View privilege is enough for the subscription's read of OnOff.
                ASSERT_EQ(add_administrator(fabric, Access::Privilege::kView), CHIP_NO_ERROR);
                subscriber = std::make_unique<ImClient>(controller.manager, outcome.session);
                const app::ConcreteAttributePath on_off(1, 0x0006, 0x0000);
                // Subscribes with a minimum interval of 0 and a maximum of 30, which the device
                // confirms unchanged.
                EXPECT_EQ(subscriber->Subscribe({app::AttributePathIB::Concrete(on_off)}, 0, 30), CHIP_NO_ERROR);
            });
            controller.Carry(1000);
            bool on = false;
            RunOnStackThread([&] {
                const ImClient::Result& r = subscriber->GetResult();
                ASSERT_TRUE(r.has_subscribe_response);
                ASSERT_EQ(r.values.size(), 1u);
                EXPECT_EQ(r.max_interval, 30u);
                EXPECT_EQ(engine.SubscriptionCount(fabric), 1u);
                ASSERT_EQ(app::GetAttributeBool(1, 0x0006, 0x0000, on), IMStatus::Success);
                // Flipping the current value makes a change the device must report; if `on` was
                // false, the new value is true.
                ASSERT_EQ(app::SetAttributeBool(1, 0x0006, 0x0000, !on), IMStatus::Success);
            });
            controller.Carry(1000);
            RunOnStackThread([&] {
                ASSERT_EQ(subscriber->GetReports().size(), 1u);
                const ImClient::Report& report = subscriber->GetReports()[0];
                EXPECT_EQ(report.subscription_id, subscriber->GetResult().subscription_id);
                ASSERT_EQ(report.values.size(), 1u);
                // The new value: true (0x09) or false (0x08).
                ASSERT_EQ(report.values[0].tlv.size(), 1u);
                // The report holds the flipped value: with on true the new value is false, so 0x08
                // is expected, and 0x09 when on was false.
                EXPECT_EQ(report.values[0].tlv[0], static_cast<uint8_t>(on ? 0x08 : 0x09));
                if (!by_close) {
                    // Deleted directly in the table instead of through RemoveFabric; the return
                    // ends this lambda early, skipping the CloseSession path.
                    ASSERT_EQ(Server::GetInstance().GetFabricTable().Delete(fabric), CHIP_NO_ERROR);
                    return;
                }
                // The secure channel's CloseSession, encrypted on the CASE session.
                static struct : Messaging::ExchangeDelegate {
                    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext*, const PayloadHeader&, ByteSpan) override {
                        return CHIP_NO_ERROR;
                    }
                    void OnResponseTimeout(Messaging::ExchangeContext*) override {}
                } no_answer;
                // Opened on the controller's CASE session, so the status report is encrypted with
                // that session's keys.
                Messaging::ExchangeContext* ec = controller.manager.NewContext(outcome.session, &no_answer);
                ASSERT_NE(ec, nullptr);
                EXPECT_EQ(ec->SendStatusReport(Protocols::StatusReport::SecureChannel(
                              Protocols::GeneralStatusCode::kSuccess, Protocols::SecureChannel::StatusCode::kCloseSession)),
                          CHIP_NO_ERROR);
                // Closed at once: no answer to CloseSession is expected.
                ec->Close();
            });
            controller.Carry(500);
            RunOnStackThread([&] {
                // No subscription on any fabric remains, whichever path ended it.
                EXPECT_EQ(engine.SubscriptionCount(), 0u);
                // The session ended with it; a closed session leaves the fabric as it was.
                EXPECT_EQ(Server::GetInstance().GetExchangeManager().GetSessions().FindSecureOnFabric(fabric), nullptr);
                // With CloseSession the fabric stays and the handler counts one close; with the
                // fabric's removal the fabric is gone and the handler counts none.
                EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), by_close ? 1u : 0u);
                EXPECT_EQ(Server::GetInstance().GetCloseSessionHandler().ClosedCount(), by_close ? 1u : 0u);
                subscriber.reset();
            });
        }));
    }
}


// The privileges of the standard's access columns, over CASE: with the privilege just
// below what an attribute or command needs the controller is refused (UnsupportedAccess),
// with the privilege itself it is let through.
TEST(OperationalCase, EachAttributeAndCommandNeedsItsOwnPrivilege) {
    EXPECT_SIM_OK(simtest::run([] {
        CommissionedDevice device;
        auto& [controller, ca, fabric] = device;
        ASSERT_NE(fabric, kUndefinedFabricIndex);
        auto credentials = controller_of(ca, fabric, ca, kFabricId);
        Case::InitiatorClient client;
        Outcome outcome;
        run_case(controller, *credentials, client, outcome);
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR);
        using P = Access::Privilege;
        // The kind of interaction each case performs, which also decides where its status is read
        // from.
        enum class Kind { kRead, kWrite, kInvoke };
        // The command's fields, given whole as encoded bytes for the invoke case.
        const Bytes test_event_trigger = {0x15, 0x30, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0x24, 0x01, 0x00, 0x18};
        const struct {
            const char* name;
            Kind kind;
            ClusterId cluster;
            uint32_t id;
            Bytes value;
            // The privilege granted first, expected to be refused; `needed` is granted second,
            // expected to be let through.
            P below;
            P needed;
        } cases[] = {
            {"write Breadcrumb", Kind::kWrite, 0x0030, 0x0000, {0x04, 0x05}, P::kManage, P::kAdminister},
            {"write Location", Kind::kWrite, 0x0028, 0x0006, {0x0C, 0x02, 'U', 'S'}, P::kManage, P::kAdminister},
            {"write NodeLabel", Kind::kWrite, 0x0028, 0x0005, {0x0C, 0x01, 'A'}, P::kOperate, P::kManage},
            {"write GroupKeyMap", Kind::kWrite, 0x003F, 0x0000, {0x16, 0x18}, P::kOperate, P::kManage},
            {"write StartUpOnOff", Kind::kWrite, 0x0006, 0x4003, {0x04, 0x01}, P::kOperate, P::kManage},
            {"read NOCs", Kind::kRead, 0x003E, 0x0000, {}, P::kView, P::kAdminister},
            {"invoke TestEventTrigger", Kind::kInvoke, 0x0033, 0x00, test_event_trigger, P::kOperate, P::kManage},
        };
        for (const auto& c : cases) {
            // Each case runs twice on the same session, first below its privilege, then with it.
            for (const P granted : {c.below, c.needed}) {
                SCOPED_TRACE(::testing::Message() << c.name << (granted == c.below ? " below" : " with") << " its privilege");
                std::unique_ptr<ImClient> im;
                RunOnStackThread([&] {
                    // All entries are cleared first, so the only entry is the one just granted;
                    // otherwise a higher privilege left from the previous run would let the
                    // request through.
                    ASSERT_EQ(Access::GetAccessControl().DeleteAllEntriesForFabric(fabric), CHIP_NO_ERROR);
                    ASSERT_EQ(add_administrator(fabric, granted), CHIP_NO_ERROR);
                    im = std::make_unique<ImClient>(controller.manager, outcome.session);
                    // OnOff is on endpoint 1, as in the subscription test; every other cluster
                    // here is on endpoint 0.
                    const uint16_t endpoint = c.cluster == 0x0006 ? 1 : 0;
                    if (c.kind == Kind::kRead) {
                        const app::ConcreteAttributePath path(endpoint, c.cluster, c.id);
                        EXPECT_EQ(im->Read({app::AttributePathIB::Concrete(path)}), CHIP_NO_ERROR);
                    } else if (c.kind == Kind::kWrite) {
                        ImClient::WriteItem item;
                        item.path = app::AttributePathIB::Concrete(app::ConcreteAttributePath(endpoint, c.cluster, c.id));
                        item.value = c.value;
                        EXPECT_EQ(im->Write({item}), CHIP_NO_ERROR);
                    } else {
                        ImClient::InvokeItem item;
                        item.path = app::ConcreteCommandPath(endpoint, c.cluster, c.id);
                        item.fields = c.value;
                        EXPECT_EQ(im->Invoke({item}), CHIP_NO_ERROR);
                    }
                });
                controller.Carry(1000);
                RunOnStackThread([&] {
                    const ImClient::Result& r = im->GetResult();
                    ASSERT_TRUE(r.done);
                    // Starts as Success: a read answered with a value and no status, or an invoke
                    // answered with a response command, counts as let through.
                    IMStatus status = IMStatus::Success;
                    if (c.kind == Kind::kRead) {
                        if (!r.attribute_statuses.empty()) status = r.attribute_statuses[0].status.status;
                    } else if (c.kind == Kind::kWrite) {
                        ASSERT_EQ(r.write_statuses.size(), 1u);
                        status = r.write_statuses[0].status.status;
                    } else {
                        ASSERT_EQ(r.commands.size(), 1u);
                        if (r.commands[0].is_status) status = r.commands[0].status.status;
                    }
                    if (granted == c.below) {
                        EXPECT_EQ(status, IMStatus::UnsupportedAccess) << c.name;
                    } else {
                        // With the needed privilege only the access check is asserted; the request
                        // may still fail for other reasons.
                        EXPECT_NE(status, IMStatus::UnsupportedAccess) << c.name;
                    }
                    // Reset on the stack thread before the next run makes a new client.
                    im.reset();
                });
            }
        }
    }));
}

}  // namespace
