// PASE on the device's operational port: a commissioner's message layer on the test
// network runs the initiator against the device's responder, with the factory's passcode
// and with a wrong one, and a request while the window is closed is refused.
#include "matter/secure_channel/pase_exchange.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "core/kernel.h"
#include "matter/app/server.h"
#include "matter_testing/factory_records.h"
#include "matter_testing/pase_factory.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using matter_testing::RunOnStackThread;
using matter_testing::SentDatagram;
using matter_testing::TestNetwork;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPeerPort = 5541;

ExchangeManager& device() { return Server::GetInstance().GetExchangeManager(); }

// The device's side as the stack would wire it: the window decides and counts.
struct Window : Pase::ResponderDelegate {
    std::vector<Transport::SecureSession*> sessions;
    int failed = 0;
    bool CanStartPase() override {
        auto& window = Server::GetInstance().GetCommissioningWindowManager();
        return window.IsCommissioningWindowOpen() && !window.IsPaseActive();
    }
    CHIP_ERROR GetVerifier(Pase::Responder::Verifier& out) override {
        matter_testing::FactoryPaseVerifier(out);
        return CHIP_NO_ERROR;
    }
    void OnPaseEstablished(Transport::SecureSession& session) override {
        sessions.push_back(&session);
        Server::GetInstance().GetCommissioningWindowManager().OnPaseEstablished();
    }
    void OnPaseFailedAttempt() override {
        ++failed;
        Server::GetInstance().GetCommissioningWindowManager().OnPaseFailedAttempt();
    }
};

struct PeerTransport : MessageTransport {
    std::deque<Bytes> outbox;
    CHIP_ERROR SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) override {
        outbox.emplace_back(data, data + size);
        return CHIP_NO_ERROR;
    }
};

struct Result : Pase::InitiatorClient::Callback {
    int calls = 0;
    CHIP_ERROR result = CHIP_ERROR_INTERNAL;
    Transport::SecureSession* session = nullptr;
    Pase::Failure failure = Pase::Failure::kNone;
    void OnPaseComplete(CHIP_ERROR r, Transport::SecureSession* s, Pase::Failure f) override {
        ++calls;
        result = r;
        session = s;
        failure = f;
    }
};

Inet::PeerAddress device_address() {
    Inet::PeerAddress a;
    uint8_t raw[16];
    const matter_testing::Ipv6Bytes bytes = TestNetwork::LinkLocal(TestNetwork::kDeviceMac);
    memcpy(raw, bytes.data(), 16);
    a.address = Inet::IPAddress::FromIPv6Bytes(raw);
    a.port = 5540;
    return a;
}

// The commissioner: a message layer of its own whose datagrams the test carries.
struct Commissioner {
    TestNetwork& network;
    PeerTransport transport;
    ExchangeManager* manager = nullptr;
    size_t seen = 0;

    explicit Commissioner(TestNetwork& n) : network(n) {
        RunOnStackThread([&] {
            manager = new ExchangeManager();
            vexo_check(manager->Init(&DeviceLayer::SystemLayer(), &transport) == CHIP_NO_ERROR);
        });
    }
    // Before the exchanges' delegates go.
    void Stop() {
        RunOnStackThread([&] {
            manager->Shutdown();
            delete manager;
            manager = nullptr;
        });
    }
    // Carries datagrams both ways until neither side says anything for 600 ms.
    void Pump() {
        const Inet::PeerAddress from_device = device_address();
        uint32_t quiet = 0;
        while (quiet < 600) {
            std::deque<Bytes> outgoing;
            RunOnStackThread([&] { outgoing.swap(transport.outbox); });
            for (const Bytes& datagram : outgoing) network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, datagram);
            std::vector<SentDatagram> incoming;
            for (const SentDatagram& d : network.Datagrams()) {
                if (d.source_port == 5540) incoming.push_back(d);
            }
            const size_t fresh = incoming.size() - seen;
            for (size_t i = seen; i < incoming.size(); ++i) {
                RunOnStackThread([&] { manager->OnMessageReceived(incoming[i].payload.data(), incoming[i].payload.size(), from_device); });
            }
            seen = incoming.size();
            if (outgoing.empty() && fresh == 0) {
                vexo_delay_ms(50);
                quiet += 50;
            } else {
                quiet = 0;
            }
        }
    }
};

TestNetwork& start(Window& window, Pase::ResponderServer& server) {
    matter_testing::StartStack();
    TestNetwork& network = TestNetwork::Join();
    RunOnStackThread([&] { vexo_check(server.Init(device(), window) == CHIP_NO_ERROR); });
    network.Forget();
    return network;
}

TEST(PaseOnTheAir, ACommissionerWithThePasscodeGetsASessionAndOneWithoutItIsCounted) {
    EXPECT_SIM_OK(simtest::run([] {
        Window window;
        Pase::ResponderServer server;
        TestNetwork& network = start(window, server);
        Commissioner commissioner(network);
        RunOnStackThread([&] {
            vexo_check(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow() ==
                       CHIP_NO_ERROR);
        });

        // A wrong passcode: the commissioner refuses the device's confirmation.
        Result wrong;
        Pase::InitiatorClient wrong_client;
        RunOnStackThread([&] {
            EXPECT_EQ(wrong_client.Start(*commissioner.manager, device_address(), ReliableMessageProtocolConfig(),
                                         20202020, wrong),
                      CHIP_NO_ERROR);
        });
        commissioner.Pump();
        RunOnStackThread([&] {
            EXPECT_EQ(wrong.calls, 1);
            EXPECT_EQ(wrong.session, nullptr);
            EXPECT_EQ(wrong.failure, Pase::Failure::kConfirmationFailed);
            EXPECT_EQ(window.failed, 1);
            EXPECT_EQ(Server::GetInstance().GetCommissioningWindowManager().GetFailedCommissioningAttempts(), 1);
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 0u);
            EXPECT_FALSE(server.IsAttemptRunning());
        });

        // The factory's passcode: both ends hold the same session.
        Result right;
        Pase::InitiatorClient client;
        RunOnStackThread([&] {
            EXPECT_EQ(client.Start(*commissioner.manager, device_address(), ReliableMessageProtocolConfig(),
                                   matter_testing::kFactoryPasscode, right),
                      CHIP_NO_ERROR);
        });
        commissioner.Pump();
        RunOnStackThread([&] {
            ASSERT_EQ(right.calls, 1);
            EXPECT_EQ(right.result, CHIP_NO_ERROR);
            ASSERT_NE(right.session, nullptr);
            ASSERT_EQ(window.sessions.size(), 1u);
            Transport::SecureSession& mine = *window.sessions[0];
            EXPECT_EQ(mine.GetSecureSessionType(), Transport::SecureSessionType::kPASE);
            EXPECT_EQ(mine.GetRole(), Transport::SessionRole::kResponder);
            EXPECT_EQ(right.session->GetRole(), Transport::SessionRole::kInitiator);
            EXPECT_EQ(mine.GetPeerSessionId(), right.session->GetLocalSessionId());
            EXPECT_EQ(right.session->GetPeerSessionId(), mine.GetLocalSessionId());
            EXPECT_TRUE(mine.GetAttestationChallenge().data_equal(right.session->GetAttestationChallenge()));
            EXPECT_TRUE(Server::GetInstance().GetCommissioningWindowManager().IsPaseActive());
            EXPECT_EQ(server.GetCounters().started, 2u);
            EXPECT_EQ(device().ActiveExchangeCount() + commissioner.manager->ActiveExchangeCount(), 0u);
            EXPECT_EQ(device().GetCounters().retransmissions + commissioner.manager->GetCounters().retransmissions, 0u);
        });

        // The window is in use now: another request is refused (acknowledged and dropped).
        Result refused;
        Pase::InitiatorClient late;
        RunOnStackThread([&] {
            EXPECT_EQ(late.Start(*commissioner.manager, device_address(), ReliableMessageProtocolConfig(),
                                 matter_testing::kFactoryPasscode, refused),
                      CHIP_NO_ERROR);
        });
        commissioner.Pump();
        RunOnStackThread([&] {
            EXPECT_EQ(server.GetCounters().refused, 1u);
            EXPECT_EQ(refused.calls, 0);  // still waiting for an answer
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 1u);
        });
        commissioner.Stop();
        RunOnStackThread([&] { server.Shutdown(); });
    }));
}

}  // namespace
