// Invokes on the wire: one InvokeRequest and its InvokeResponse against their exact bytes;
// statuses of paths the device lacks; several commands answered each with its
// CommandRef, and malformed sets of them refused; a response's fields; a cluster's own
// failure; what a command handler learns of its session; the privilege asked for and
// access denied.
#include <gtest/gtest.h>

#include <vector>

#include "matter/app/data_model.h"
#include "matter/app/im_messages.h"
#include "matter/app/interaction_model.h"
#include "matter_testing/bytes.h"
#include "matter_testing/im_world.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using matter_testing::from_hex;
using matter_testing::ImClient;
using matter_testing::ImWorld;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;
using IMStatus = Protocols::InteractionModel::Status;
using Protocols::InteractionModel::MsgType;

// Fields default to empty and the reference to none.
ImClient::InvokeItem command(EndpointId e, ClusterId c, CommandId id, Bytes fields = {}, Optional<uint16_t> ref = {}) {
    ImClient::InvokeItem item;
    item.path = ConcreteCommandPath(e, c, id);
    item.fields = fields;
    item.ref = ref;
    return item;
}

// Reads attribute 0x0000 of cluster 0x0006 on the endpoint. A failed read is reported by the
// EXPECT and gives false.
bool on_off(EndpointId endpoint) {
    bool value = false;
    EXPECT_EQ(GetAttributeBool(endpoint, 0x0006, 0x0000, value), Status::Success);
    return value;
}

// Groups' commands on endpoint 1 taken by the test: AddGroup (0) fails with a cluster
// status, ViewGroup (1) answers with its session's facts as the fields.
struct GroupsHandler : CommandHandlerInterface {
    // Bound to endpoint 1 and cluster 0x0004 only.
    GroupsHandler() : CommandHandlerInterface(Optional<EndpointId>(EndpointId{1}), 0x0004) {}
    bool InvokeCommand(const ConcreteCommandPath& path, TLV::TLVReader&, CommandHandler* handler) override {
        if (path.mCommandId == 0x00) {
            // The cluster status 0x42 comes back as the failure's ClusterStatus in the test below.
            handler->AddClusterSpecificFailure(path, 0x42);
            return true;
        }
        if (path.mCommandId == 0x01) {
            // Encodes a structure of three fields from what the handler reports: its fabric index,
            // its attestation challenge, and whether its session is the one the test expects.
            struct Facts : CommandHandler::ResponseEncoder {
                CommandHandler* handler;
                CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const override {
                    TLV::TLVType outer;
                    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
                    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), handler->GetAccessingFabricIndex()));
                    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), handler->GetAttestationChallenge()));
                    ReturnErrorOnFailure(writer.PutBoolean(TLV::ContextTag(2), handler->GetSecureSession() == session));
                    return writer.EndContainer(outer);
                }
                Transport::SecureSession* session = nullptr;
            } facts;
            facts.handler = handler;
            facts.session = expected_session;
            (void)handler->AddResponseData(path, 0x01, facts);
            return true;
        }
        // Any other command of the cluster is not taken by this handler.
        return false;
    }
    Transport::SecureSession* expected_session = nullptr;
};

// The request's bytes and the response's bytes are compared whole, so any change in tags or field
// order shows up here.
TEST(ImInvoke, OneInvokeHasTheStandardsBytesBothWays) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The request is checked byte for byte before it is sent raw; its fields are an empty
        // structure.
        const Bytes request = ImClient::EncodeInvoke({command(1, 6, 0x02, from_hex("15 18"))}, false);
        EXPECT_EQ(to_hex(request), to_hex(from_hex("15 2800 2801 3602 15 3700 240001 240106 240202 18 3501 18 18 18 24ff0b 18")));
        bool before = false;
        // The attribute is read on the stack before and after, so the test can see that the
        // command changed it.
        world.OnStack([&] { before = on_off(1); });
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.SendRaw(0x08, request); });
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0].opcode, static_cast<uint8_t>(MsgType::InvokeResponse));
        // SuppressResponse false; one InvokeResponseIB with its CommandStatusIB: the path,
        // Success.
        EXPECT_EQ(to_hex(r.messages[0].payload),
                  to_hex(from_hex("15 2800 3601 15 3501 3700 240001 240106 240202 18 3501 240000 18 18 18 18 24ff0b 18")));
        world.OnStack([&] { EXPECT_NE(on_off(1), before); });
    }));
}

TEST(ImInvoke, PathsTheDeviceLacksAreAnsweredWithTheirStatusAndEachCommandWithItsRef) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // Three paths the device lacks, one at each level, then one it has. Each gets reference
        // 100 plus its index.
        const struct {
            ConcreteCommandPath path;
            IMStatus status;
        } cases[] = {
            {ConcreteCommandPath(9, 6, 0x01), IMStatus::UnsupportedEndpoint},
            {ConcreteCommandPath(1, 0x0030, 0x00), IMStatus::UnsupportedCluster},
            {ConcreteCommandPath(1, 6, 0x07), IMStatus::UnsupportedCommand},
            {ConcreteCommandPath(1, 6, 0x01), IMStatus::Success},
        };
        std::vector<ImClient::InvokeItem> items;
        for (size_t i = 0; i < std::size(cases); ++i) {
            items.push_back(command(cases[i].path.mEndpointId, cases[i].path.mClusterId, cases[i].path.mCommandId, {},
                                    static_cast<uint16_t>(100 + i)));
        }
        // All four go in one InvokeRequest.
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Invoke(items); });
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.commands.size(), std::size(cases));
        // Outcomes come back in request order, each a status with its own reference and path.
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(r.commands[i].is_status);
            EXPECT_EQ(r.commands[i].status.status, cases[i].status);
            EXPECT_EQ(r.commands[i].ref, Optional<uint16_t>(static_cast<uint16_t>(100 + i)));
            EXPECT_EQ(r.commands[i].path.mCommandId, cases[i].path.mCommandId);
        }
        // The last command, the only one the device has, ran and left the attribute true.
        world.OnStack([&] { EXPECT_TRUE(on_off(1)); });
    }));
}

TEST(ImInvoke, MalformedRequestsAreAnsweredInvalidActionAndRunNothing) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // Two cases break the reference rules, one has no commands, and the rest are malformed on
        // the wire.
        const struct {
            const char* name;
            Bytes payload;
        } cases[] = {
            {"two commands without refs", ImClient::EncodeInvoke({command(1, 6, 1), command(1, 6, 0)}, false)},
            {"the same ref twice", ImClient::EncodeInvoke({command(1, 6, 1, {}, 5), command(1, 6, 0, {}, 5)}, false)},
            {"no commands", ImClient::EncodeInvoke({}, false)},
            {"a wildcard endpoint", from_hex("15 3602 15 3700 240106 240201 18 18 18 24ff0b 18")},
            {"fields that are not a structure", from_hex("15 3602 15 3700 240001 240106 240201 18 2401 00 18 18 24ff0b 18")},
            {"no InvokeRequests", from_hex("15 2800 2801 24ff0b 18")},
            {"not TLV", from_hex("ff ff ff")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The same world serves every case, so a command run by any of them would show at the
            // end.
            const ImClient::Result r = world.Run([&](ImClient& client) { return client.SendRaw(0x08, c.payload); });
            ASSERT_TRUE(r.done);
            // Each is answered with a StatusResponse rather than an InvokeResponse.
            EXPECT_TRUE(r.has_status_response);
            EXPECT_EQ(r.status_response, IMStatus::InvalidAction);
        }
        // Nothing ran, not even the well-formed commands of the first two cases.
        world.OnStack([&] { EXPECT_FALSE(on_off(1)); });
    }));
}

TEST(ImInvoke, AResponseCarriesItsFieldsAndAClustersFailureItsClusterStatus) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        GroupsHandler groups;
        world.OnStack([&] {
            // The expected session is set on the stack before the handler is registered.
            groups.expected_session = world.pair->DeviceSession();
            vexo_check(RegisterCommandHandler(&groups) == CHIP_NO_ERROR);
        });
        // Two commands for GroupsHandler and one for endpoint 0's cluster 0x0030, with references
        // 1 to 3.
        const ImClient::Result r = world.Run([&](ImClient& c) {
            return c.Invoke({command(1, 4, 0x00, {}, 1), command(1, 4, 0x01, {}, 2),
                             command(0, 0x0030, 0x00, from_hex("15 24003c 240105 18"), 3)});
        });
        // Unregistered before any ASSERT, so a failing one cannot leave the handler registered for
        // later tests.
        world.OnStack([&] { UnregisterCommandHandler(&groups); });
        ASSERT_EQ(r.commands.size(), 3u);
        EXPECT_TRUE(r.commands[0].is_status);
        EXPECT_EQ(r.commands[0].status.status, IMStatus::Failure);
        EXPECT_EQ(r.commands[0].status.cluster_status, Optional<uint8_t>(uint8_t{0x42}));
        // The session's fabric (none: PASE), its attestation challenge, the session itself.
        EXPECT_FALSE(r.commands[1].is_status);
        EXPECT_EQ(r.commands[1].ref, Optional<uint16_t>(uint16_t{2}));
        EXPECT_EQ(to_hex(r.commands[1].fields),
                  to_hex(from_hex("15 240000 3001 10 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 2902 18")));
        // ArmFailSafe answered with ArmFailSafeResponse (0x01): errorCode Ok, debugText "".
        EXPECT_FALSE(r.commands[2].is_status);
        EXPECT_EQ(r.commands[2].path.mCommandId, 0x01u);
        EXPECT_EQ(to_hex(r.commands[2].fields), to_hex(from_hex("15 240000 2c0100 18")));
        // The third command armed the fail-safe; it is disarmed here so it does not outlast the
        // test.
        world.OnStack([] { Server::GetInstance().GetFailSafeContext().DisarmFailSafe(); });
    }));
}

TEST(ImInvoke, EachCommandIsCheckedAtItsPrivilegeAndDeniedUnsupportedAccess) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // Every invoke on cluster 0x0006 is denied.
        world.checker.deny.push_back({0x0006, Access::RequestType::kCommandInvokeRequest});
        const ImClient::Result r = world.Run([&](ImClient& c) {
            return c.Invoke({command(1, 6, 0x01, {}, 1), command(1, 3, 0x00, from_hex("15 240000 18"), 2)});
        });
        ASSERT_EQ(r.commands.size(), 2u);
        EXPECT_EQ(r.commands[0].status.status, IMStatus::UnsupportedAccess);
        // The second command passes the access check; whatever it is answered with beyond that is
        // not checked.
        EXPECT_NE(r.commands[1].status.status, IMStatus::UnsupportedAccess);
        // The denied command did not run.
        world.OnStack([&] { EXPECT_FALSE(on_off(1)); });
        // There is one check per command, in request order, each at the privilege
        // RequiredInvokePrivilege gives its command: Operate for the first, Manage for the second.
        ASSERT_EQ(world.checker.calls.size(), 2u);
        EXPECT_EQ(world.checker.calls[0].privilege, Access::Privilege::kOperate);
        EXPECT_EQ(world.checker.calls[0].path.requestType, Access::RequestType::kCommandInvokeRequest);
        EXPECT_EQ(world.checker.calls[0].path.entityId, 0x01u);
        EXPECT_EQ(world.checker.calls[1].privilege, Access::Privilege::kManage);
    }));
}

}  // namespace
