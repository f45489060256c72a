// CASE on the message layer: a controller's message layer runs the initiator against a
// device's responder over a loopback carried by the test (both on the stack's thread and
// its system layer, in simulated time): the session is established on both ends with the
// fabric, node ids and CATs, and a message passes on it both ways; a failure reaches the
// initiator as a status; an attempt the initiator leaves is dropped after the timeout and
// its slot serves again; a Sigma1 while every slot is in use is answered BUSY.
#include "matter/secure_channel/case_exchange.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "matter_testing/case_credentials.h"
#include "matter_testing/message_outbox.h"
#include "matter_testing/stack_fixture.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using matter_testing::LinkLocalPeer;
using matter_testing::MessageOutbox;
using matter_testing::RunOnStackThread;
using matter_testing::TestCredentials;
using matter_testing::TestFabric;
using Bytes = std::vector<uint8_t>;

// Runs a controller's ExchangeManager with Case::InitiatorClient against a device's
// ExchangeManager with Case::ResponderServer, all on the stack thread in simulated time. Neither
// side has a network: each writes its datagrams into a MessageOutbox, and Pair::Pump moves them to
// the other side's OnMessageReceived. Pump can also drop them to simulate loss. Pair builds both
// sides on one shared TestFabric. Each test calls Pair::Start, then Pump until both sides go
// quiet, then checks the initiator's Result, the sessions the responder's Observer saw, and the
// counters. Pair::Stop tears everything down at the end.
constexpr FabricId kFabricId = 0xFAB000000000001Dull;
constexpr NodeId kDeviceNode = 0x00000000DEDEDEDEull;
constexpr NodeId kControllerNode = 0x000000000000C0C0ull;
// Both sides belong to the same fabric but store it under different local indexes (1 and 4), so
// the checks can tell that each session carries its own side's index.
constexpr FabricIndex kDeviceFabricIndex = 1;
constexpr FabricIndex kControllerFabricIndex = 4;
// Protocol id used only by the Echo and Client exchanges, after the session is up.
constexpr Protocols::Id kEcho{0xFFF1, 0x7777};

// Source addresses that Pump passes with each datagram it delivers; the initiator is started
// toward kDeviceAddress.
const Inet::PeerAddress kDeviceAddress = LinkLocalPeer(1, 5540);
const Inet::PeerAddress kControllerAddress = LinkLocalPeer(2, 5541);

// Records what OnCaseComplete reports. calls lets a test check the callback fired exactly once.
// result starts as CHIP_ERROR_INTERNAL so that a callback that never fires cannot pass as success.
struct Result : Case::InitiatorClient::Callback {
    int calls = 0;
    CHIP_ERROR result = CHIP_ERROR_INTERNAL;
    Transport::SecureSession* session = nullptr;
    Case::Failure failure = Case::Failure::kNone;
    void OnCaseComplete(CHIP_ERROR r, Transport::SecureSession* s, Case::Failure f) override {
        ++calls;
        result = r;
        session = s;
        failure = f;
    }
};

// Keeps raw pointers to the sessions the responder established; they are only read before
// Pair::Stop destroys the device's ExchangeManager.
struct Observer : Case::ResponderObserver {
    std::vector<Transport::SecureSession*> sessions;
    void OnCaseEstablished(Transport::SecureSession& session) override { sessions.push_back(&session); }
};

// The device's end of the echo protocol: answers "re:" + the payload and closes.
struct Echo : ExchangeDelegate, UnsolicitedMessageHandler {
    std::vector<Bytes> received;
    bool secure = false;
    // Setting delegate to this claims the exchange, so the request's payload then reaches
    // OnMessageReceived below; secure records which kind of session it came on.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, const Transport::Session& session,
                                            ExchangeDelegate*& delegate) override {
        secure = session.IsSecure();
        delegate = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader&, ByteSpan payload) override {
        received.emplace_back(payload.begin(), payload.end());
        Bytes reply = {'r', 'e', ':'};
        reply.insert(reply.end(), payload.begin(), payload.end());
        // The reply goes out on the same exchange before Close; if SendMessage fails, the error is
        // returned and Close is skipped.
        ReturnErrorOnFailure(ec->SendMessage(kEcho, 0x02, ByteSpan(reply.data(), reply.size())));
        ec->Close();
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
};

// The controller's end of the echo: stores each reply and closes; a response timeout fails the
// test, because every reply is expected to arrive.
struct Client : ExchangeDelegate {
    std::vector<Bytes> answers;
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader&, ByteSpan payload) override {
        answers.emplace_back(payload.begin(), payload.end());
        ec->Close();
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override { ADD_FAILURE() << "no answer"; }
};

// The device and the controller, each with its message layer and its fabrics; the test
// carries their datagrams.
struct Pair {
    // Both credential sets are built from this one fabric, so both sides hold the same IPK and
    // root key, and the destination id the initiator computes matches on the device.
    TestFabric fabric = TestFabric::Make(kFabricId, 0x70);
    TestCredentials device_credentials;
    TestCredentials controller_credentials;
    MessageOutbox device_out;
    MessageOutbox controller_out;
    std::unique_ptr<ExchangeManager> device;
    std::unique_ptr<ExchangeManager> controller;
    Case::ResponderServer responder;
    Observer observer;
    // How many more datagrams of each side are carried (the rest are lost).
    size_t device_budget = SIZE_MAX;
    // Pump decrements a budget for each datagram it carries; at zero, that side's later datagrams
    // are discarded. SIZE_MAX means no loss in practice.
    size_t controller_budget = SIZE_MAX;

    // Credentials are filled in before the stack thread runs. The managers are created,
    // initialised and configured inside one closure, so the responder is registered on an already
    // initialised device manager.
    Pair() {
        device_credentials.Add(kDeviceFabricIndex, fabric, kDeviceNode);
        CATValues cats;
        cats.values[0] = 0x12340001;
        controller_credentials.Add(kControllerFabricIndex, fabric, kControllerNode, cats);
        RunOnStackThread([&] {
            device = std::make_unique<ExchangeManager>();
            controller = std::make_unique<ExchangeManager>();
            vexo_check(device->Init(&DeviceLayer::SystemLayer(), &device_out) == CHIP_NO_ERROR);
            vexo_check(controller->Init(&DeviceLayer::SystemLayer(), &controller_out) == CHIP_NO_ERROR);
            ReliableMessageProtocolConfig mrp;
            // The controller advertises 800 ms, and the first test expects 500 ms from the device.
            // The two values differ so each end's copy of its peer's parameters can be told apart.
            mrp.idle_retrans_timeout = System::Clock::Milliseconds32(800);
            controller->SetLocalMrpConfig(mrp);
            vexo_check(responder.Init(*device, device_credentials, &observer) == CHIP_NO_ERROR);
        });
    }
    // The responder is shut down before the device manager it was registered with, and the
    // managers are destroyed on the stack thread where they were made.
    void Stop() {
        RunOnStackThread([&] {
            responder.Shutdown();
            device->Shutdown();
            controller->Shutdown();
            device.reset();
            controller.reset();
        });
    }
    // The result is the completion callback, so it must outlive the handshake; peer defaults to
    // the device's real node id.
    void Start(Case::InitiatorClient& client, Result& result, NodeId peer = kDeviceNode) {
        RunOnStackThread([&] {
            EXPECT_EQ(client.Start(*controller, kDeviceAddress, ReliableMessageProtocolConfig(), controller_credentials,
                                   kControllerFabricIndex, peer, result),
                      CHIP_NO_ERROR);
        });
    }
    // Carries datagrams both ways until neither side says anything for `quiet_ms` of
    // simulated time.
    void Pump(uint32_t quiet_ms = 600) {
        // Counts milliseconds of simulated time with no traffic; any delivered datagram resets it.
        // With the default 600, the loop ends after 12 consecutive empty rounds of 50 ms each.
        uint32_t quiet = 0;
        while (quiet < quiet_ms) {
            std::deque<Bytes> from_device, from_controller;
            // The outboxes are emptied on the stack thread, where the managers write to them.
            // Replies produced while this batch is delivered land in the outboxes and are carried
            // in the next round.
            RunOnStackThread([&] {
                from_device.swap(device_out.datagrams);
                from_controller.swap(controller_out.datagrams);
            });
            for (const Bytes& d : from_controller) {
                // Datagrams beyond the budget are still drained from the outbox, so they are lost
                // rather than delayed.
                if (controller_budget == 0) continue;
                --controller_budget;
                RunOnStackThread([&] { device->OnMessageReceived(d.data(), d.size(), kControllerAddress); });
            }
            for (const Bytes& d : from_device) {
                if (device_budget == 0) continue;
                --device_budget;
                RunOnStackThread([&] { controller->OnMessageReceived(d.data(), d.size(), kDeviceAddress); });
            }
            // Waiting advances simulated time, which lets retransmission and handshake timers fire
            // and produce more datagrams.
            if (from_device.empty() && from_controller.empty()) {
                vexo_delay_ms(50);
                quiet += 50;
            } else {
                quiet = 0;
            }
        }
    }
};

void StartPlatform() { matter_testing::StartPlatform(); }

TEST(CaseOnTheMessageLayer, TheInitiatorAndTheResponderEstablishOneSessionAndAMessagePassesOnIt) {
    EXPECT_SIM_OK(simtest::run([] {
        StartPlatform();
        Pair pair;
        Case::InitiatorClient client;
        Result result;
        pair.Start(client, result);
        // Runs until Sigma1, Sigma2, Sigma3, the StatusReport and their acknowledgements have all
        // been carried and nothing more is sent.
        pair.Pump();
        RunOnStackThread([&] {
            ASSERT_EQ(result.calls, 1);
            ASSERT_EQ(result.result, CHIP_NO_ERROR);
            ASSERT_NE(result.session, nullptr);
            ASSERT_EQ(pair.observer.sessions.size(), 1u);
            Transport::SecureSession& mine = *result.session;
            Transport::SecureSession& theirs = *pair.observer.sessions[0];
            EXPECT_EQ(mine.GetSecureSessionType(), Transport::SecureSessionType::kCASE);
            EXPECT_EQ(theirs.GetSecureSessionType(), Transport::SecureSessionType::kCASE);
            EXPECT_EQ(mine.GetRole(), Transport::SessionRole::kInitiator);
            EXPECT_EQ(theirs.GetRole(), Transport::SessionRole::kResponder);
            // The session ids must cross-match, or neither side could find the session for the
            // other's messages.
            EXPECT_EQ(mine.GetPeerSessionId(), theirs.GetLocalSessionId());
            EXPECT_EQ(theirs.GetPeerSessionId(), mine.GetLocalSessionId());
            EXPECT_EQ(mine.GetLocalNodeId(), kControllerNode);
            EXPECT_EQ(mine.GetPeerNodeId(), kDeviceNode);
            EXPECT_EQ(mine.GetFabricIndex(), kControllerFabricIndex);
            EXPECT_EQ(theirs.GetLocalNodeId(), kDeviceNode);
            EXPECT_EQ(theirs.GetPeerNodeId(), kControllerNode);
            EXPECT_EQ(theirs.GetFabricIndex(), kDeviceFabricIndex);
            // The CAT given only to the controller's credentials must show up in the device's
            // session, which means it was carried in the controller's certificate.
            EXPECT_EQ(theirs.GetPeerCATs().values[0], 0x12340001u);
            const Access::SubjectDescriptor subject = theirs.GetSubjectDescriptor();
            EXPECT_EQ(subject.subject, kControllerNode);
            EXPECT_EQ(subject.fabricIndex, kDeviceFabricIndex);
            // Each end took the other's intervals from the session parameters.
            EXPECT_EQ(theirs.GetPeerMrpConfig().idle_retrans_timeout.count(), 800u);
            EXPECT_EQ(mine.GetPeerMrpConfig().idle_retrans_timeout.count(), 500u);
            // The table can hold 16 sessions, yet the device holds exactly one, so the handshake
            // created no stray sessions.
            EXPECT_EQ(Transport::SessionTable::kMaxSecureSessions, 16u);
            EXPECT_EQ(pair.device->GetSessions().SecureSessionCount(), 1u);
            EXPECT_EQ(pair.responder.RunningHandshakes(), 0u);
            EXPECT_EQ(pair.responder.GetCounters().started, 1u);
            // Every handshake exchange was closed on both sides.
            EXPECT_EQ(pair.device->ActiveExchangeCount() + pair.controller->ActiveExchangeCount(), 0u);
            EXPECT_FALSE(client.IsRunning());
        });

        // The keys agree: a message goes encrypted each way.
        Echo echo;
        Client answer;
        RunOnStackThread([&] {
            vexo_check(pair.device->RegisterUnsolicitedMessageHandlerForProtocol(kEcho, &echo) == CHIP_NO_ERROR);
            // The exchange runs on the session the initiator reported, so the echo travels
            // encrypted with the CASE keys.
            ExchangeContext* ec = pair.controller->NewContext(result.session, &answer);
            ASSERT_NE(ec, nullptr);
            const Bytes hello = {'h', 'i'};
            EXPECT_EQ(ec->SendMessage(kEcho, 0x01, ByteSpan(hello.data(), hello.size())), CHIP_NO_ERROR);
        });
        pair.Pump();
        RunOnStackThread([&] {
            ASSERT_EQ(echo.received.size(), 1u);
            EXPECT_TRUE(echo.secure);
            ASSERT_EQ(answer.answers.size(), 1u);
            EXPECT_EQ(answer.answers[0], Bytes({'r', 'e', ':', 'h', 'i'}));
            // No message on either side was dropped for a bad tag, so both ends derived the same
            // session keys.
            EXPECT_EQ(pair.device->GetCounters().dropped_bad_tag + pair.controller->GetCounters().dropped_bad_tag, 0u);
        });
        pair.Stop();
    }));
}

TEST(CaseOnTheMessageLayer, AFailureReachesTheInitiatorAsAStatusAndLeavesNoState) {
    EXPECT_SIM_OK(simtest::run([] {
        StartPlatform();
        Pair pair;
        // The controller's IPK is not the device's: no fabric of the destination id.
        pair.controller_credentials.Find(kControllerFabricIndex)->fabric.ipk[3] ^= 0x10;
        Case::InitiatorClient client;
        Result result;
        pair.Start(client, result);
        pair.Pump();
        RunOnStackThread([&] {
            ASSERT_EQ(result.calls, 1);
            EXPECT_NE(result.result, CHIP_NO_ERROR);
            EXPECT_EQ(result.session, nullptr);
            // kPeerStatus means the responder rejected the attempt with a StatusReport, rather
            // than the initiator failing locally.
            EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(Case::Failure::kPeerStatus));
            EXPECT_TRUE(pair.observer.sessions.empty());
            // Neither side kept a session or a handshake after the failure.
            EXPECT_EQ(pair.device->GetSessions().SecureSessionCount(), 0u);
            EXPECT_EQ(pair.controller->GetSessions().SecureSessionCount(), 0u);
            EXPECT_EQ(pair.responder.RunningHandshakes(), 0u);
            EXPECT_EQ(pair.device->ActiveExchangeCount() + pair.controller->ActiveExchangeCount(), 0u);
        });
        pair.Stop();
    }));
}

// An initiator's exchange that sends one Sigma1 and then hears without answering (its
// layer still acknowledges what the device sends).
struct SilentInitiator : ExchangeDelegate {
    // Drives a bare Case::Initiator by hand. Its Sigma1 output is sent once on an unsecured
    // session, and any later message is counted but never handed back to the machine, so no Sigma3
    // is ever produced.
    std::unique_ptr<Case::Initiator> machine = std::make_unique<Case::Initiator>();
    std::unique_ptr<Case::Output> out = std::make_unique<Case::Output>();
    int heard = 0;
    void Start(Pair& pair) {
        RunOnStackThread([&] {
            // Init rejects a zero session id, so a fixed non-zero id is used; Start must then
            // yield a message, which is the Sigma1.
            ASSERT_EQ(machine->Init(pair.controller_credentials, kControllerFabricIndex, kDeviceNode, 0x4444,
                                    Case::SessionParameters()),
                      CHIP_NO_ERROR);
            machine->Start(*out);
            ASSERT_EQ(out->kind, Case::Output::Kind::kMessage);
            Transport::UnsecuredSession* session =
                pair.controller->NewUnsecuredSession(kDeviceAddress, ReliableMessageProtocolConfig());
            ASSERT_NE(session, nullptr);
            ExchangeContext* ec = pair.controller->NewContext(session, this);
            ASSERT_NE(ec, nullptr);
            EXPECT_EQ(ec->SendMessage(Protocols::SecureChannel::MsgType::kCASE_Sigma1, out->Payload()), CHIP_NO_ERROR);
        });
    }
    // The payload is ignored, so the device's handshake stays waiting for Sigma3.
    CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader&, ByteSpan) override {
        ++heard;
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
};

TEST(CaseOnTheMessageLayer, AnAttemptTheInitiatorLeavesIsDroppedAfterTheTimeoutAndItsSlotServesAgain) {
    EXPECT_SIM_OK(simtest::run([] {
        StartPlatform();
        Pair pair;
        // The responder's handshake timeout, read from the class so the timing checks below follow
        // it.
        const uint32_t timeout_ms = static_cast<uint32_t>(Case::ResponderServer::kResponseTimeout.count());
        // The initiator hears Sigma2 (its layer acknowledges it) and says nothing more.
        SilentInitiator silent;
        silent.Start(pair);
        pair.Pump(1000);
        RunOnStackThread([&] {
            EXPECT_EQ(silent.heard, 1);
            // Exactly one acknowledgement reached the device, so it stops retransmitting Sigma2
            // and only the handshake timeout can end the attempt.
            EXPECT_EQ(pair.device->GetCounters().acks_received, 1u);  // Sigma2 was acknowledged
            EXPECT_EQ(pair.responder.RunningHandshakes(), 1u);
        });
        // Pump already ran for at least 1000 ms of quiet after Sigma2. After this delay, at least
        // timeout minus 2000 ms have passed, still short of the timeout. The next 3000 ms bring
        // the total to at least timeout plus 1000 ms, past it.
        vexo_delay_ms(timeout_ms - 3000);
        RunOnStackThread([&] { EXPECT_EQ(pair.responder.RunningHandshakes(), 1u); });
        vexo_delay_ms(3000);
        RunOnStackThread([&] {
            EXPECT_EQ(pair.responder.RunningHandshakes(), 0u);
            EXPECT_EQ(pair.responder.GetCounters().timeouts, 1u);
            EXPECT_EQ(pair.device->ActiveExchangeCount(), 0u);
        });

        // An initiator that hears nothing: the device's Sigma2 is never acknowledged, and
        // the attempt ends when its retransmissions do; the initiator's ends on its own.
        pair.controller_budget = 1;
        pair.device_budget = 0;
        Case::InitiatorClient client;
        Result result;
        pair.Start(client, result);
        // Retransmissions reset Pump's quiet count, so this runs until both sides stop sending and
        // then another timeout plus 2000 ms pass.
        pair.Pump(timeout_ms + 2000);
        RunOnStackThread([&] {
            EXPECT_EQ(pair.responder.RunningHandshakes(), 0u);
            EXPECT_EQ(pair.device->ActiveExchangeCount(), 0u);
            EXPECT_EQ(result.calls, 1);
            EXPECT_EQ(result.session, nullptr);
            EXPECT_FALSE(client.IsRunning());
        });

        // The next attempts are carried whole and succeed: the slots and session ids are free.
        pair.controller_budget = SIZE_MAX;
        pair.device_budget = SIZE_MAX;
        for (int i = 0; i < 2; ++i) {
            Case::InitiatorClient again;
            Result next;
            pair.Start(again, next);
            pair.Pump();
            RunOnStackThread([&] { EXPECT_EQ(next.result, CHIP_NO_ERROR); });
        }
        RunOnStackThread([&] {
            // Only these two attempts completed, so only they gave the observer a session.
            EXPECT_EQ(pair.observer.sessions.size(), 2u);
            // Four attempts were started: the silent one, the one that was cut off, and these two.
            EXPECT_EQ(pair.responder.GetCounters().started, 4u);
        });
        pair.Stop();
    }));
}

TEST(CaseOnTheMessageLayer, ASigma1WhileEverySlotIsInUseIsAnsweredBusy) {
    EXPECT_SIM_OK(simtest::run([] {
        StartPlatform();
        Pair pair;
        // One client more than the responder has slots. All of them start before any pumping, so
        // every Sigma1 arrives while the earlier ones are still in progress.
        Case::InitiatorClient clients[Case::ResponderServer::kMaxHandshakes + 1];
        Result results[Case::ResponderServer::kMaxHandshakes + 1];
        for (size_t i = 0; i < Case::ResponderServer::kMaxHandshakes + 1; ++i) pair.Start(clients[i], results[i]);
        pair.Pump();
        RunOnStackThread([&] {
            size_t established = 0, busy = 0;
            // Each client is counted as established or, if the peer sent a status, as busy; any
            // other outcome counts as neither and breaks the totals.
            for (const Result& r : results) {
                EXPECT_EQ(r.calls, 1);
                if (r.result == CHIP_NO_ERROR) {
                    ++established;
                } else if (r.failure == Case::Failure::kPeerStatus) {
                    ++busy;
                }
            }
            EXPECT_EQ(established, Case::ResponderServer::kMaxHandshakes);
            EXPECT_EQ(busy, 1u);
            EXPECT_EQ(pair.responder.GetCounters().busy, 1u);
            EXPECT_EQ(pair.responder.RunningHandshakes(), 0u);
        });
        pair.Stop();
    }));
}

}  // namespace
