// The engine on the message layer: unknown opcodes and malformed requests answered
// StatusResponse InvalidAction (subscriptions: im_subscribe_test.cpp), messages on
// unsecured sessions refused, the handlers' bound, and the server's own engine answering
// a read on the device's operational port.
#include "matter/app/im_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "matter/app/im_messages.h"
#include "matter/app/server.h"
#include "matter_testing/bytes.h"
#include "matter_testing/im_world.h"
#include "matter_testing/network_controller.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using matter_testing::from_hex;
using matter_testing::ImClient;
using matter_testing::ImWorld;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;
using IMStatus = Protocols::InteractionModel::Status;

// Each case sends one raw message and must get exactly one reply, the same StatusResponse payload
// every time, with the client's result marked done.
TEST(ImEngine, UnknownOpcodesAndMalformedRequestsAreAnsweredInvalidAction) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The cases cover responses sent to the responder, an unknown opcode, and malformed reads,
        // writes and timed requests; each hex string is the raw payload.
        const struct {
            const char* name;
            uint8_t opcode;
            const char* hex;
        } cases[] = {
            {"a StatusResponse out of turn", 0x01, "15 240000 24ff0b 18"},
            {"a SubscribeResponse", 0x04, "15 18"},
            {"a ReportData", 0x05, "15 2904 24ff0b 18"},
            {"a WriteResponse", 0x07, "15 18"},
            {"an InvokeResponse", 0x09, "15 18"},
            {"an unknown opcode", 0x30, ""},
            {"an empty read", 0x02, ""},
            {"a read of nothing", 0x02, "15 2903 24ff0b 18"},
            {"a read whose paths are a structure", 0x02, "15 3500 18 2903 18"},
            {"a read with a list index", 0x02, "15 3600 17 240201 240306 240400 240500 18 18 18"},
            {"a read naming an attribute of every cluster", 0x02, "15 3600 17 240400 18 18 18"},
            {"a read cut short", 0x02, "15 3600 17 2402"},
            {"a write without requests", 0x06, "15 2800 24ff0b 18"},
            {"a write of a data block without a value", 0x06, "15 3602 15 3701 240201 240306 240400 18 18 18 18"},
            {"a timed request without a timeout", 0x0A, "15 24ff0b 18"},
            {"a timed request of text", 0x0A, "15 2c0001 41 18"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const ImClient::Result r = world.Run([&](ImClient& client) { return client.SendRaw(c.opcode, from_hex(c.hex)); });
            ASSERT_TRUE(r.done);
            ASSERT_EQ(r.messages.size(), 1u);
            // Compared as hex so that a mismatch prints readable bytes.
            EXPECT_EQ(to_hex(r.messages[0].payload), to_hex(from_hex("15 240080 24ff0b 18")));
        }
        // One invalid action per case and no handler left over means every InvalidAction reply
        // released its handler.
        world.OnStack([&] {
            EXPECT_EQ(world.engine->GetCounters().invalid_actions, std::size(cases));
            EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
        });
    }));
}

TEST(ImEngine, MessagesOnUnsecuredSessionsAreRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // A read sent over the controller's unsecured session must be refused before the engine
        // creates any handler.
        world.OnStack([&] {
            Transport::UnsecuredSession* unsecured =
                world.pair->Controller().NewUnsecuredSession(Inet::PeerAddress(), ReliableMessageProtocolConfig());
            ASSERT_NE(unsecured, nullptr);
            ImClient plain(world.pair->Controller(), unsecured);
            world.pair->Forget();
            EXPECT_EQ(plain.Read({AttributePathIB::Concrete(ConcreteAttributePath(1, 6, 0))}), CHIP_NO_ERROR);
            world.pair->Pump();
            // No reply at all: the refusal happens in OnUnsolicitedMessageReceived, so no
            // StatusResponse is sent and no read is counted.
            EXPECT_TRUE(plain.GetResult().messages.empty());
            EXPECT_EQ(world.engine->GetCounters().refused_unsecured, 1u);
            EXPECT_EQ(world.engine->GetCounters().reads, 0u);
        });
    }));
}

TEST(ImEngine, ExchangesBeyondTheHandlersBoundAreRefusedUntilOneEnds) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        std::vector<ImClient*> clients;
        world.OnStack([&] {
            // TimedRequests whose actions are held keep their handlers.
            for (size_t i = 0; i < InteractionModelEngine::kMaxHandlers + 1; ++i) {
                clients.push_back(new ImClient(world.pair->Controller(), world.pair->ControllerSession()));
                ImClient::InvokeItem item;
                item.path = ConcreteCommandPath(1, 6, 0x02);
                EXPECT_EQ(clients.back()->TimedInvoke(5000, {item}, true), CHIP_NO_ERROR);
            }
            world.pair->Pump();
            // kMaxHandlers + 1 clients fill every slot; the extra one finds none and is the single
            // refused_busy.
            EXPECT_EQ(world.engine->ActiveHandlerCount(), InteractionModelEngine::kMaxHandlers);
            EXPECT_EQ(world.engine->GetCounters().refused_busy, 1u);
        });
        // 7000 ms is past the 5000 ms timeout each TimedInvoke gave, so by then every held handler
        // must have been released.
        vexo_delay_ms(7000);
        world.OnStack([&] {
            world.pair->Pump();
            EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
            // The clients are deleted on the stack thread, where they were created and used.
            for (ImClient* c : clients) delete c;
        });
    }));
}

// Uses the server's own engine on the operational port rather than an ImWorld, then checks that
// the engine goes down and comes back with the server.
TEST(ImEngine, TheServerAnswersTheInteractionModelOnItsOperationalPort) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork& network = matter_testing::TestNetwork::Join();
        network.Forget();
        matter_testing::NetworkController controller(network);
        ImClient* client = nullptr;
        RunOnStackThread([&] {
            EXPECT_TRUE(Server::GetInstance().GetInteractionModelEngine().IsInitialized());
            // Both ends of a PASE session from the same keys.
            Transport::SecureSessionParams device;
            Transport::SecureSessionParams peer;
            peer.role = Transport::SessionRole::kInitiator;
            Messaging::ExchangeManager& server = Server::GetInstance().GetExchangeManager();
            // Each manager allocates its own local id, and each side's peer id is the other side's
            // local id, so the two ends name each other's sessions.
            ASSERT_EQ(server.GetSessions().AllocateSessionId(device.local_session_id), CHIP_NO_ERROR);
            ASSERT_EQ(controller.manager.GetSessions().AllocateSessionId(peer.local_session_id), CHIP_NO_ERROR);
            device.peer_session_id = peer.local_session_id;
            peer.peer_session_id = device.local_session_id;
            // Both ends take the same fixed keys, i2r bytes 1 to 16 and r2i bytes 0x41 to 0x50, so
            // each end decrypts what the other encrypts.
            for (uint8_t k = 0; k < 16; ++k) {
                device.i2r_key[k] = peer.i2r_key[k] = static_cast<uint8_t>(k + 1);
                device.r2i_key[k] = peer.r2i_key[k] = static_cast<uint8_t>(k + 0x41);
            }
            peer.peer_address = matter_testing::TestNetwork::DeviceOperationalPort();
            Transport::SecureSession* device_session = nullptr;
            Transport::SecureSession* peer_session = nullptr;
            ASSERT_EQ(server.EstablishSecureSession(device, device_session), CHIP_NO_ERROR);
            ASSERT_EQ(controller.manager.EstablishSecureSession(peer, peer_session), CHIP_NO_ERROR);
            client = new ImClient(controller.manager, peer_session);
            // One path exists and one does not: endpoint 1's StartUpOnOff comes back as a value,
            // and endpoint 9 as an UnsupportedEndpoint status.
            EXPECT_EQ(client->Read({AttributePathIB::Concrete(ConcreteAttributePath(1, 6, 0x4003)),
                                    AttributePathIB::Concrete(ConcreteAttributePath(9, 6, 0))}),
                      CHIP_NO_ERROR);
        });
        ASSERT_NE(client, nullptr);
        controller.Carry(1000);
        RunOnStackThread([&] {
            const ImClient::Result& r = client->GetResult();
            EXPECT_TRUE(r.done);
            ASSERT_EQ(r.values.size(), 1u);
            EXPECT_EQ(to_hex(r.values[0].tlv), to_hex(from_hex("04 00")));  // StartUpOnOff: its default, 0
            ASSERT_EQ(r.attribute_statuses.size(), 1u);
            EXPECT_EQ(r.attribute_statuses[0].status.status, IMStatus::UnsupportedEndpoint);
            delete client;
        });
        // It goes with the server and comes back with it.
        RunOnStackThread([] { Server::GetInstance().Shutdown(); });
        RunOnStackThread([] { EXPECT_FALSE(Server::GetInstance().GetInteractionModelEngine().IsInitialized()); });
        EXPECT_EQ(matter_testing::StartServer(), CHIP_NO_ERROR);
        RunOnStackThread([] { EXPECT_TRUE(Server::GetInstance().GetInteractionModelEngine().IsInitialized()); });
    }));
}

}  // namespace
