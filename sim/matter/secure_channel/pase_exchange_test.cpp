// PASE on the device's operational port: a commissioner's message layer on the test
// network runs the initiator against the server's responder (the commissioning window its
// delegate), with the factory's passcode and with a wrong one; a request while an attempt
// runs is answered BUSY, and one while the window is in use is refused.
#include "matter/secure_channel/pase_exchange.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "core/kernel.h"
#include "matter/app/server.h"
#include "matter/platform/platform_manager.h"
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

Inet::PeerAddress device_address() { return TestNetwork::DeviceOperationalPort(); }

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

TestNetwork& start() {
    matter_testing::StartStack();
    TestNetwork& network = TestNetwork::Join();
    network.Forget();
    return network;
}

// Starts one attempt of `client` from the commissioner; Pump carries it.
void start_attempt(Commissioner& commissioner, Pase::InitiatorClient& client, uint32_t passcode, Result& result) {
    RunOnStackThread([&] {
        EXPECT_EQ(client.Start(*commissioner.manager, device_address(), ReliableMessageProtocolConfig(), passcode, result),
                  CHIP_NO_ERROR);
    });
}

// One attempt, carried until it ended.
void run_attempt(Commissioner& commissioner, Pase::InitiatorClient& client, uint32_t passcode, Result& result) {
    start_attempt(commissioner, client, passcode, result);
    commissioner.Pump();
}

CommissioningWindowManager& window() { return Server::GetInstance().GetCommissioningWindowManager(); }
Pase::ResponderServer& responder() { return Server::GetInstance().GetPaseResponder(); }

// The device's PASE sessions (a device-layer event each).
struct SessionEvents {
    std::vector<DeviceLayer::ChipDeviceEvent> events;
    static void OnEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
        if (event->Type == DeviceLayer::DeviceEventType::kSecureSessionEstablished) {
            reinterpret_cast<SessionEvents*>(self)->events.push_back(*event);
        }
    }
    SessionEvents() {
        RunOnStackThread([&] {
            vexo_check(DeviceLayer::PlatformMgr().AddEventHandler(OnEvent, reinterpret_cast<intptr_t>(this)) == CHIP_NO_ERROR);
        });
    }
    ~SessionEvents() {
        RunOnStackThread([&] { DeviceLayer::PlatformMgr().RemoveEventHandler(OnEvent, reinterpret_cast<intptr_t>(this)); });
    }
};

TEST(PaseOnTheAir, ACommissionerWithThePasscodeGetsASessionAndOneWithoutItIsCounted) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        SessionEvents sessions;
        Commissioner commissioner(network);
        RunOnStackThread([&] {
            vexo_check(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow() ==
                       CHIP_NO_ERROR);
        });

        // A wrong passcode: the commissioner refuses the device's confirmation.
        Result wrong;
        Pase::InitiatorClient wrong_client;
        run_attempt(commissioner, wrong_client, 20202020, wrong);
        RunOnStackThread([&] {
            EXPECT_EQ(wrong.calls, 1);
            EXPECT_EQ(wrong.session, nullptr);
            EXPECT_EQ(wrong.failure, Pase::Failure::kConfirmationFailed);
            EXPECT_EQ(window().GetFailedCommissioningAttempts(), 1);
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 0u);
            EXPECT_FALSE(responder().IsAttemptRunning());
            EXPECT_TRUE(sessions.events.empty());
        });

        // The factory's passcode: both ends hold the same session.
        Result right;
        Pase::InitiatorClient client;
        run_attempt(commissioner, client, matter_testing::kFactoryPasscode, right);
        RunOnStackThread([&] {
            ASSERT_EQ(right.calls, 1);
            EXPECT_EQ(right.result, CHIP_NO_ERROR);
            ASSERT_NE(right.session, nullptr);
            // The device's event names the session both ways.
            ASSERT_EQ(sessions.events.size(), 1u);
            const auto& established = sessions.events[0].SecureSessionEstablished;
            EXPECT_EQ(established.SessionType, DeviceLayer::SecureSessionType::kPASE);
            EXPECT_EQ(established.Fabric, kUndefinedFabricIndex);
            EXPECT_EQ(established.PeerSessionId, right.session->GetLocalSessionId());
            ASSERT_NE(device().GetSessions().FindSecure(established.LocalSessionId), nullptr);
            Transport::SecureSession& mine = *device().GetSessions().FindSecure(established.LocalSessionId);
            EXPECT_EQ(mine.GetSecureSessionType(), Transport::SecureSessionType::kPASE);
            EXPECT_EQ(mine.GetRole(), Transport::SessionRole::kResponder);
            EXPECT_EQ(right.session->GetRole(), Transport::SessionRole::kInitiator);
            EXPECT_EQ(mine.GetPeerSessionId(), right.session->GetLocalSessionId());
            EXPECT_EQ(right.session->GetPeerSessionId(), mine.GetLocalSessionId());
            EXPECT_TRUE(mine.GetAttestationChallenge().data_equal(right.session->GetAttestationChallenge()));
            EXPECT_TRUE(window().IsPaseActive());
            EXPECT_EQ(responder().GetCounters().started, 2u);
            EXPECT_EQ(device().ActiveExchangeCount() + commissioner.manager->ActiveExchangeCount(), 0u);
            EXPECT_EQ(device().GetCounters().retransmissions + commissioner.manager->GetCounters().retransmissions, 0u);
        });

        // The window is in use now: another request is refused (acknowledged and dropped).
        Result refused;
        Pase::InitiatorClient late;
        run_attempt(commissioner, late, matter_testing::kFactoryPasscode, refused);
        RunOnStackThread([&] {
            EXPECT_EQ(responder().GetCounters().refused, 1u);
            EXPECT_EQ(responder().GetCounters().busy, 0u);
            EXPECT_EQ(refused.calls, 0);  // still waiting for an answer
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 1u);
        });
        commissioner.Stop();
    }));
}

TEST(PaseOnTheAir, ARequestWhileAnAttemptRunsIsAnsweredBusyWithTheWaitToKeep) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        Commissioner commissioner(network);
        RunOnStackThread([&] { vexo_check(window().OpenBasicCommissioningWindow() == CHIP_NO_ERROR); });

        // Two commissioners' requests in one go: the first starts the attempt, the second
        // hears BUSY and gives up; the first still gets its session.
        Result first, second;
        Pase::InitiatorClient first_client, second_client;
        start_attempt(commissioner, first_client, matter_testing::kFactoryPasscode, first);
        run_attempt(commissioner, second_client, matter_testing::kFactoryPasscode, second);
        RunOnStackThread([&] {
            EXPECT_EQ(first.calls, 1);
            EXPECT_EQ(first.result, CHIP_NO_ERROR);
            EXPECT_EQ(second.calls, 1);
            EXPECT_EQ(second.session, nullptr);
            EXPECT_EQ(second.failure, Pase::Failure::kPeerStatus);
            EXPECT_EQ(responder().GetCounters().started, 1u);
            EXPECT_EQ(responder().GetCounters().busy, 1u);
            EXPECT_EQ(responder().GetCounters().refused, 1u);
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 1u);
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
        });
        // The report on the wire: general code BUSY, the secure channel's protocol and its
        // code BUSY, then the minimum wait of 5000 ms.
        const Bytes busy = {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x88, 0x13};
        size_t reports = 0;
        for (const SentDatagram& d : network.Datagrams()) {
            if (d.source_port != 5540 || d.payload.size() < busy.size()) continue;
            if (Bytes(d.payload.end() - static_cast<long>(busy.size()), d.payload.end()) == busy) ++reports;
        }
        EXPECT_EQ(reports, 1u);
        commissioner.Stop();
    }));
}

TEST(PaseOnTheAir, AnEnhancedWindowAnswersWithTheAdministratorsVerifier) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        Commissioner commissioner(network);
        const matter_testing::FactoryFiles files = matter_testing::FactoryCredentials();
        const uint8_t* it = files.iterations.data();
        const uint32_t iterations = static_cast<uint32_t>(it[0] | it[1] << 8 | it[2] << 16 | it[3] << 24);
        // The factory's verifier with W0 one off: only the administrator's verifier makes
        // the device's confirmation, so the factory's passcode no longer fits.
        Bytes other(files.verifier.begin(), files.verifier.end());
        other[Crypto::kP256_FE_Length - 1] ^= 0x01;
        const struct {
            Bytes verifier;
            CHIP_ERROR result;
            Pase::Failure failure;
        } cases[] = {
            {other, CHIP_ERROR_INTERNAL, Pase::Failure::kConfirmationFailed},
            {Bytes(files.verifier.begin(), files.verifier.end()), CHIP_NO_ERROR, Pase::Failure::kNone},
        };
        for (const auto& c : cases) {
            RunOnStackThread([&] {
                window().CloseCommissioningWindow();
                vexo_check(window().OpenEnhancedCommissioningWindow(System::Clock::Seconds32(180), 0x123,
                                                                    ByteSpan(c.verifier.data(), c.verifier.size()),
                                                                    iterations, files.salt, 1, 0xFFF1) == CHIP_NO_ERROR);
            });
            Result outcome;
            Pase::InitiatorClient client;
            run_attempt(commissioner, client, matter_testing::kFactoryPasscode, outcome);
            RunOnStackThread([&] {
                EXPECT_EQ(outcome.calls, 1);
                EXPECT_EQ(outcome.result, c.result);
                EXPECT_EQ(outcome.failure, c.failure);
            });
        }
        commissioner.Stop();
    }));
}

// The 32-bit tick wraps 49.7 days after boot: an attempt that spans the wrap runs to a
// session as any other does.
TEST(PaseOnTheAir, AnAttemptAcrossTheTickWrapEndsInASession) {
    simtest::Options options;
    options.initial_tick_count = 0xFFFFFFFFu - 2000u;
    EXPECT_SIM_OK(simtest::run(
        [] {
            TestNetwork& network = start();
            Commissioner commissioner(network);
            RunOnStackThread([&] { vexo_check(window().OpenBasicCommissioningWindow() == CHIP_NO_ERROR); });
            // Started a few milliseconds before the wrap.
            const uint32_t left = 0xFFFFFFFFu - vexo_get_tick();
            ASSERT_GT(left, 5u);
            vexo_delay_ms(left - 5);
            Result result;
            Pase::InitiatorClient client;
            run_attempt(commissioner, client, matter_testing::kFactoryPasscode, result);
            EXPECT_LT(vexo_get_tick(), 0x80000000u);
            RunOnStackThread([&] {
                EXPECT_EQ(result.calls, 1);
                EXPECT_EQ(result.result, CHIP_NO_ERROR);
                EXPECT_NE(result.session, nullptr);
                EXPECT_TRUE(window().IsPaseActive());
            });
            commissioner.Stop();
        },
        options));
}

}  // namespace
