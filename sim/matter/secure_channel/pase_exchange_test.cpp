// PASE on the device's operational port: a commissioner's message layer on the test
// network runs the initiator against the server's responder (the commissioning window its
// delegate), with the factory's passcode and with a wrong one; a request while an attempt
// runs or a PASE session lives is answered BUSY.
#include "matter/secure_channel/pase_exchange.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "core/kernel.h"
#include "establishment_exchange_i.h"
#include "matter/app/server.h"
#include "matter/platform/platform_manager.h"
#include "matter_testing/bytes.h"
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

// Shorthand for the server's exchange manager on the device; every use in this file calls it
// inside RunOnStackThread.
ExchangeManager& device() { return Server::GetInstance().GetExchangeManager(); }

// The commissioner's outgoing side: SendMessage only queues a copy of each datagram, and nothing
// leaves until Commissioner::Pump swaps the queue out on the stack thread. The peer address is
// ignored because Pump sends every datagram to the device.
struct PeerTransport : MessageTransport {
    std::deque<Bytes> outbox;
    CHIP_ERROR SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) override {
        outbox.emplace_back(data, data + size);
        return CHIP_NO_ERROR;
    }
};

// Records what the initiator reports. `result` starts as CHIP_ERROR_INTERNAL, which is also the
// value a failing case expects, so only the check on `calls` shows that the callback ran. A
// `calls` above 1 would mean two reports for one attempt.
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

// The device's operational address. Pump also gives it as the sender of every datagram it hands
// the commissioner.
Inet::PeerAddress device_address() { return TestNetwork::DeviceOperationalPort(); }

// The commissioner: a message layer of its own whose datagrams the test carries.
struct Commissioner {
    // Held by reference, so the network must outlive the commissioner. Every test passes the
    // instance returned by start().
    TestNetwork& network;
    PeerTransport transport;
    // Owned here: created in the constructor and deleted by Stop, both on the stack thread. It is
    // null after Stop, so no method may be used after it.
    ExchangeManager* manager = nullptr;
    // How many device datagrams (source port 5540) Pump has already delivered. It is kept across
    // calls so a later Pump delivers only newer ones. This relies on network.Datagrams() listing
    // them in sending order and only growing.
    size_t seen = 0;

    // Creates and initialises the manager on the stack thread with this object's transport, so the
    // outbox is only ever appended on that thread. A failed Init ends the run through vexo_check.
    explicit Commissioner(TestNetwork& n) : network(n) {
        RunOnStackThread([&] {
            manager = new ExchangeManager();
            vexo_check(manager->Init(&DeviceLayer::SystemLayer(), &transport) == CHIP_NO_ERROR);
        });
    }
    // Before the exchanges' delegates go.
    void Stop() {
        // Shuts down and frees the manager on the stack thread. Any exchange whose delegate is a
        // local of the test must still be alive here.
        RunOnStackThread([&] {
            manager->Shutdown();
            delete manager;
            manager = nullptr;
        });
    }
    // Carries datagrams both ways until neither side says anything for 600 ms.
    void Pump() {
        // Every device datagram is handed to the commissioner as coming from the operational
        // address, whatever its recorded source.
        const Inet::PeerAddress from_device = device_address();
        uint32_t quiet = 0;
        // Each round first moves the commissioner's queued datagrams onto the network, then
        // delivers device datagrams not yet seen. A round with neither sleeps 50 ms and adds it to
        // `quiet`, and any traffic resets `quiet` to 0. Example: traffic in round 5 and none after
        // means rounds 6 to 17 are idle, and the loop returns at least 600 ms after the last
        // datagram.
        while (quiet < 600) {
            std::deque<Bytes> outgoing;
            // The swap runs on the stack thread because SendMessage appends there. It also leaves
            // the outbox empty for the next round.
            RunOnStackThread([&] { outgoing.swap(transport.outbox); });
            // Each queued datagram goes onto the network with kPeerPort and 5540 as its ports, in
            // the order the commissioner sent them.
            for (const Bytes& datagram : outgoing) network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, datagram);
            std::vector<SentDatagram> incoming;
            for (const SentDatagram& d : network.Datagrams()) {
                if (d.source_port == 5540) incoming.push_back(d);
            }
            // Computed before `seen` moves, so the round knows whether anything new arrived.
            const size_t fresh = incoming.size() - seen;
            for (size_t i = seen; i < incoming.size(); ++i) {
                // Each delivery is its own hop to the stack thread. Replies the commissioner
                // queues while handling one wait in the outbox until the next round.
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

// Whether an unsecured message asks for an acknowledgement (R).
bool asks_for_ack(const Bytes& datagram) {
    PacketHeader packet;
    size_t at = 0;
    // `at` ends past the packet header, so the payload header is decoded from there. A decode
    // failure is recorded as a test failure, but the function still returns NeedsAck of whatever
    // header it holds.
    EXPECT_EQ(packet.Decode(ByteSpan(datagram.data(), datagram.size()), at), CHIP_NO_ERROR);
    PayloadHeader header;
    size_t length = 0;
    EXPECT_EQ(header.Decode(ByteSpan(datagram.data() + at, datagram.size() - at), length), CHIP_NO_ERROR);
    return header.NeedsAck();
}

// The device's secure channel StatusReports on the network (their payload's last 8 bytes
// begin with `general_code`, code INVALID_PARAMETER).
std::vector<Bytes> device_reports(TestNetwork& network, uint16_t general_code) {
    // Every datagram on the network is scanned, so reports from all attempts of one test add up.
    std::vector<Bytes> found;
    for (const SentDatagram& d : network.Datagrams()) {
        // Only the device's datagrams long enough to hold the 8-byte tail are considered.
        if (d.source_port != 5540 || d.payload.size() < 8) continue;
        const uint8_t* tail = d.payload.data() + d.payload.size() - 8;
        // Matches the tail byte by byte against the layout described above, with the general code
        // split low byte first. Example: general code 1 needs tail[0] == 1 and tail[1] == 0.
        if (tail[0] == (general_code & 0xFF) && tail[1] == (general_code >> 8) && tail[2] == 0 && tail[3] == 0 &&
            tail[4] == 0 && tail[5] == 0 && tail[6] == 0x02 && tail[7] == 0x00) {
            found.push_back(d.payload);
        }
    }
    return found;
}

// Every test begins here: the stack is started, then the network is joined and told to Forget
// before any commissioner exists.
TestNetwork& start() {
    matter_testing::StartStack();
    TestNetwork& network = TestNetwork::Join();
    network.Forget();
    return network;
}

// Starts one attempt of `client` from the commissioner; Pump carries it.
void start_attempt(Commissioner& commissioner, Pase::InitiatorClient& client, uint32_t passcode, Result& result) {
    // Only starts the attempt, on the stack thread. Its first message waits in the commissioner's
    // outbox until a Pump, which lets a test queue two attempts before any traffic flows. Start
    // must return CHIP_NO_ERROR.
    RunOnStackThread([&] {
        EXPECT_EQ(client.Start(*commissioner.manager, device_address(), ReliableMessageProtocolConfig(), passcode, result),
                  CHIP_NO_ERROR);
    });
}

// One attempt, carried until it ended.
void run_attempt(Commissioner& commissioner, Pase::InitiatorClient& client, uint32_t passcode, Result& result) {
    // Pump returns only after 600 ms without traffic, by which time the attempt has ended one way
    // or the other. Results can therefore be checked right after.
    start_attempt(commissioner, client, passcode, result);
    commissioner.Pump();
}

CommissioningWindowManager& window() { return Server::GetInstance().GetCommissioningWindowManager(); }
Pase::ResponderServer& responder() { return Server::GetInstance().GetPaseResponder(); }

// The device's PASE sessions (a device-layer event each).
struct SessionEvents {
    // Appended by OnEvent on the stack thread. Tests read it only inside RunOnStackThread.
    std::vector<DeviceLayer::ChipDeviceEvent> events;
    // Static handler. `self` is the object registered in the constructor, and only
    // session-established events are kept.
    static void OnEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
        if (event->Type == DeviceLayer::DeviceEventType::kSecureSessionEstablished) {
            reinterpret_cast<SessionEvents*>(self)->events.push_back(*event);
        }
    }
    // Registers this object's address as the handler's context, so the object must stay in place
    // while registered. The destructor removes the same pair, so no event reaches it after it is
    // gone.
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
        // The basic window uses the factory passcode, which only the second attempt supplies.
        RunOnStackThread([&] {
            vexo_check(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow() ==
                       CHIP_NO_ERROR);
        });

        // A wrong passcode: the commissioner refuses the device's confirmation.
        Result wrong;
        Pase::InitiatorClient wrong_client;
        // The wrong attempt runs first. Once a PASE session lives, later requests hear BUSY (third
        // part) and would never reach the confirmation.
        run_attempt(commissioner, wrong_client, 20202020, wrong);
        RunOnStackThread([&] {
            EXPECT_EQ(wrong.calls, 1);
            EXPECT_EQ(wrong.session, nullptr);
            EXPECT_EQ(wrong.failure, Pase::Failure::kConfirmationFailed);
            // The failed attempt is counted once by the window. It leaves no secure session, no
            // running attempt and no event.
            EXPECT_EQ(window().GetFailedCommissioningAttempts(), 1);
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 0u);
            EXPECT_FALSE(responder().IsAttemptRunning());
            EXPECT_TRUE(sessions.events.empty());
        });

        // The factory's passcode: both ends hold the same session.
        Result right;
        Pase::InitiatorClient client;
        // Same commissioner and manager, new client: the responder is idle again after the
        // failure.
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
            // Each side's peer session id is the other side's local id. It is checked from the
            // event here and from the session tables just below.
            EXPECT_EQ(established.PeerSessionId, right.session->GetLocalSessionId());
            ASSERT_NE(device().GetSessions().FindSecure(established.LocalSessionId), nullptr);
            Transport::SecureSession& mine = *device().GetSessions().FindSecure(established.LocalSessionId);
            EXPECT_EQ(mine.GetSecureSessionType(), Transport::SecureSessionType::kPASE);
            EXPECT_EQ(mine.GetRole(), Transport::SessionRole::kResponder);
            EXPECT_EQ(right.session->GetRole(), Transport::SessionRole::kInitiator);
            EXPECT_EQ(mine.GetPeerSessionId(), right.session->GetLocalSessionId());
            EXPECT_EQ(right.session->GetPeerSessionId(), mine.GetLocalSessionId());
            // Both ends derived the same attestation challenge, which is what the same passcode on
            // both sides should give.
            EXPECT_TRUE(mine.GetAttestationChallenge().data_equal(right.session->GetAttestationChallenge()));
            EXPECT_TRUE(window().IsPaseActive());
            // Two started: the failed attempt and this one both began on the responder.
            EXPECT_EQ(responder().GetCounters().started, 2u);
            // Both ends closed their handshake exchanges, and no message needed a resend because
            // Pump delivers each one at once.
            EXPECT_EQ(device().ActiveExchangeCount() + commissioner.manager->ActiveExchangeCount(), 0u);
            EXPECT_EQ(device().GetCounters().retransmissions + commissioner.manager->GetCounters().retransmissions, 0u);
        });

        // The window is in use now: another commissioner hears BUSY, and the device holds
        // nothing for it.
        Result refused;
        Pase::InitiatorClient late;
        // A new client on the same commissioner: to the device this is a new request while its
        // PASE session lives.
        run_attempt(commissioner, late, matter_testing::kFactoryPasscode, refused);
        RunOnStackThread([&] {
            // The BUSY answer counts both as refused and as busy. The live session stays the only
            // one, and the device keeps no exchange for the request.
            EXPECT_EQ(responder().GetCounters().refused, 1u);
            EXPECT_EQ(responder().GetCounters().busy, 1u);
            EXPECT_EQ(refused.calls, 1);
            EXPECT_EQ(refused.session, nullptr);
            EXPECT_EQ(refused.failure, Pase::Failure::kPeerStatus);
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 1u);
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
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
        // Queued without pumping, so the second request joins it in the same outbox. Both reach
        // the device in the first Pump round, the first one first.
        start_attempt(commissioner, first_client, matter_testing::kFactoryPasscode, first);
        run_attempt(commissioner, second_client, matter_testing::kFactoryPasscode, second);
        RunOnStackThread([&] {
            EXPECT_EQ(first.calls, 1);
            EXPECT_EQ(first.result, CHIP_NO_ERROR);
            EXPECT_EQ(second.calls, 1);
            EXPECT_EQ(second.session, nullptr);
            EXPECT_EQ(second.failure, Pase::Failure::kPeerStatus);
            // Only the first request started an attempt; the second was refused as busy.
            EXPECT_EQ(responder().GetCounters().started, 1u);
            EXPECT_EQ(responder().GetCounters().busy, 1u);
            EXPECT_EQ(responder().GetCounters().refused, 1u);
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 1u);
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
        });
        // The report on the wire: general code BUSY, the secure channel's protocol and its
        // code BUSY, then the minimum wait of 5000 ms.
        // It goes once, asking for no acknowledgement: the device holds nothing for a
        // stranger.
        const Bytes busy = {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x88, 0x13};
        // Counts device datagrams whose payload ends with `busy`. Exactly one is expected, and it
        // must not ask for an acknowledgement.
        size_t reports = 0;
        for (const SentDatagram& d : network.Datagrams()) {
            if (d.source_port != 5540 || d.payload.size() < busy.size()) continue;
            // Compares the last busy.size() bytes of the payload with `busy`; the size check above
            // guarantees there are that many.
            if (Bytes(d.payload.end() - static_cast<long>(busy.size()), d.payload.end()) == busy) {
                ++reports;
                EXPECT_FALSE(asks_for_ack(d.payload));
            }
        }
        EXPECT_EQ(reports, 1u);
        // A report that asks for no acknowledgement is never resent, so the device's
        // retransmission counter stays at zero.
        RunOnStackThread([&] { EXPECT_EQ(device().GetCounters().retransmissions, 0u); });
        commissioner.Stop();
    }));
}

TEST(PaseOnTheAir, AnEnhancedWindowAnswersWithTheAdministratorsVerifier) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        Commissioner commissioner(network);
        // The factory's stored verifier, salt and iteration count, which the enhanced window is
        // opened with below.
        const matter_testing::FactoryFiles files = matter_testing::FactoryCredentials();
        const uint8_t* it = files.iterations.data();
        // Reads the stored iteration count as a little-endian 32-bit value. For example, bytes E8
        // 03 00 00 give 1000.
        const uint32_t iterations = static_cast<uint32_t>(it[0] | it[1] << 8 | it[2] << 16 | it[3] << 24);
        // The factory's verifier with W0 one off: only the administrator's verifier makes
        // the device's confirmation, so the factory's passcode no longer fits.
        Bytes other(files.verifier.begin(), files.verifier.end());
        // Flips the lowest bit of the last byte of the first kP256_FE_Length bytes. The rest of
        // the verifier stays the factory's.
        other[Crypto::kP256_FE_Length - 1] ^= 0x01;
        const struct {
            Bytes verifier;
            CHIP_ERROR result;
            Pase::Failure failure;
        } cases[] = {
            {other, CHIP_ERROR_INTERNAL, Pase::Failure::kConfirmationFailed},
            {Bytes(files.verifier.begin(), files.verifier.end()), CHIP_NO_ERROR, Pase::Failure::kNone},
        };
        // The bad verifier runs before the good one. Each round closes the window first so the
        // enhanced window can be opened again, for 180 seconds, with that case's verifier.
        for (const auto& c : cases) {
            RunOnStackThread([&] {
                window().CloseCommissioningWindow();
                vexo_check(window().OpenEnhancedCommissioningWindow(System::Clock::Seconds32(180), 0x123,
                                                                    ByteSpan(c.verifier.data(), c.verifier.size()),
                                                                    iterations, files.salt, 1, 0xFFF1) == CHIP_NO_ERROR);
            });
            Result outcome;
            Pase::InitiatorClient client;
            // Always the factory passcode, so only the verifier the window holds decides whether
            // the attempt fits.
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


// An initiator that plays PASE up to the device's Pake2 and then ends the attempt its own
// way (`ending`): what it sends on the exchange instead of a good Pake3, or nothing.
struct EndingAfterPake2 : ExchangeDelegate {
    // kMessage sends `opcode` with `payload` in place of a good Pake3. kFailureReport sends a
    // FAILURE / INVALID_PARAMETER status report. kSilence sends nothing, so the device must time
    // out.
    enum class Ending { kMessage, kFailureReport, kSilence };
    Ending ending = Ending::kMessage;
    uint8_t opcode = 0;
    Bytes payload;  // empty: the attempt's own Pake1 again
    // The initiator state machine that produces the messages before Pake2.
    Pase::Initiator machine;
    // Set by OpenAttempt. The test aborts it once each attempt has been checked.
    ExchangeContext* exchange = nullptr;
    // The commissioner-side session id handed to the machine. The test frees it after each
    // attempt.
    uint16_t session_id = 0;
    // A copy of the Pake1 this attempt sent, for the "Pake1 again" ending.
    Bytes pake1;
    bool got_pake2 = false;

    // Opens the exchange on the stack thread with no initial delay. The lambda receives the
    // allocated session id and initialises the machine with it and the commissioner's MRP
    // parameters. The passcode is never checked on this side, because Pake2 is intercepted before
    // the machine sees it.
    void Start(Commissioner& commissioner) {
        RunOnStackThread([&] {
            Pase::Output out;
            EXPECT_EQ(EstablishmentExchange::OpenAttempt(
                          *commissioner.manager, device_address(), ReliableMessageProtocolConfig(),
                          System::Clock::Milliseconds64(0), this, machine, out,
                          [&](uint16_t id) {
                              return machine.Init(20202020, id, Pase::ToSessionParameters(commissioner.manager->GetLocalMrpConfig()));
                          },
                          session_id, exchange),
                      CHIP_NO_ERROR);
        });
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan message) override {
        // Pake2 never reaches the machine. Each ending is applied here instead.
        if (header.opcode == static_cast<uint8_t>(Protocols::SecureChannel::MsgType::kPASE_Pake2)) {
            got_pake2 = true;
            if (ending == Ending::kMessage) {
                // An empty payload means resend the recorded Pake1 bytes, so "Pake1 again" repeats
                // this attempt's own message exactly.
                const Bytes& bytes = payload.empty() ? pake1 : payload;
                (void)ec->SendMessage(Protocols::kSecureChannel, opcode, ByteSpan(bytes.data(), bytes.size()));
            } else if (ending == Ending::kFailureReport) {
                (void)ec->SendStatusReport(Protocols::StatusReport::SecureChannel(
                    Protocols::GeneralStatusCode::kFailure, Protocols::SecureChannel::StatusCode::kInvalidParameter));
            }
            // Returns no error for every ending, including silence, which sends nothing at all.
            return CHIP_NO_ERROR;
        }
        // Any other message is fed to the machine, and the output is sent on the same exchange. A
        // Pake1 is copied on its way out.
        Pase::Output out;
        EstablishmentExchange::Feed(machine, header, message, out);
        if (out.kind == Pase::Output::Kind::kMessage && out.opcode == Pase::Opcode::kPake1) {
            pake1.assign(out.payload, out.payload + out.length);
        }
        return EstablishmentExchange::Send(ec, out);
    }
    // Does nothing on timeout: in the silent case the device is the side that must give up.
    void OnResponseTimeout(ExchangeContext*) override {}
};

TEST(PaseOnTheAir, EveryAttemptThatGotPake2AndEndedWithoutASessionCountsAndTheTwentiethClosesTheWindow) {
    EXPECT_SIM_OK(simtest::run([] {
        using Ending = EndingAfterPake2::Ending;
        TestNetwork& network = start();
        Commissioner commissioner(network);
        RunOnStackThread([&] { vexo_check(window().OpenBasicCommissioningWindow() == CHIP_NO_ERROR); });
        // The device advertises while the window is open. This is compared with the end of the
        // test.
        RunOnStackThread([&] { EXPECT_TRUE(Server::GetInstance().GetAdvertiser().IsAdvertising()); });
        // Hex filler for the wrong-confirmation case's payload.
        const std::string zeros(64, '0');
        const struct {
            const char* name;
            Ending ending;
            uint8_t opcode;
            Bytes payload;
        } cases[] = {
            {"an empty Pake3", Ending::kMessage, 0x24, matter_testing::from_hex("15 18")},
            {"a wrong confirmation", Ending::kMessage, 0x24, matter_testing::from_hex("15 3001 20" + zeros + " 18")},
            {"an opcode PASE does not have", Ending::kMessage, 0x25, matter_testing::from_hex("15 18")},
            {"Pake1 again", Ending::kMessage, 0x22, {}},
            {"a failure report", Ending::kFailureReport, 0, {}},
            {"silence until the attempt times out", Ending::kSilence, 0, {}},
        };
        // The number of failures the window should have counted so far; each run adds one before
        // checking.
        uint8_t expected = 0;
        auto run = [&](const auto& c) {
            EndingAfterPake2 attempt;
            attempt.ending = c.ending;
            attempt.opcode = c.opcode;
            attempt.payload = c.payload;
            attempt.Start(commissioner);
            commissioner.Pump();
            // A silent initiator sends nothing after Pake2, so Pump ends before the device gives
            // up. Waiting for the responder's timeout plus a second lets it give up, and the
            // second Pump carries whatever it sends then.
            if (c.ending == Ending::kSilence) {
                vexo_delay_ms(static_cast<uint32_t>(Pase::ResponderServer::kResponseTimeout.count()) + 1000);
                commissioner.Pump();
            }
            ++expected;
            RunOnStackThread([&] {
                EXPECT_TRUE(attempt.got_pake2);
                EXPECT_EQ(window().GetFailedCommissioningAttempts(), expected);
                EXPECT_FALSE(responder().IsAttemptRunning());
                EXPECT_EQ(device().GetSessions().SecureSessionCount(), 0u);
                // The prober's exchange goes with it.
                if (attempt.exchange != nullptr) attempt.exchange->Abort();
                if (attempt.session_id != 0) commissioner.manager->GetSessions().FreeSessionId(attempt.session_id);
            });
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            run(c);
            // Each of the six endings counts as one failure and leaves the window open.
            RunOnStackThread([&] { EXPECT_TRUE(window().IsCommissioningWindowOpen()); });
        }
        // The rest up to the limit: the twentieth closes the window and withdraws the node.
        while (expected < CommissioningWindowManager::kMaxFailedCommissioningAttempts) run(cases[0]);
        // Each refusal (FAILURE / INVALID_PARAMETER) went once, without asking for an
        // acknowledgement, and the device retransmitted nothing.
        const std::vector<Bytes> refusals = device_reports(network, 1);
        // A lower bound only: the check asks for at least 15 such reports, not one for every
        // ending.
        EXPECT_GE(refusals.size(), 15u);
        for (const Bytes& report : refusals) EXPECT_FALSE(asks_for_ack(report));
        RunOnStackThread([&] { EXPECT_EQ(device().GetCounters().retransmissions, 0u); });
        RunOnStackThread([&] {
            // Reaching the limit closed the window and stopped the advertising seen at the start.
            EXPECT_FALSE(window().IsCommissioningWindowOpen());
            EXPECT_FALSE(Server::GetInstance().GetAdvertiser().IsAdvertising());
        });
        commissioner.Stop();
    }));
}


// Sends one StatusReport from the commissioner on `session` (a new exchange of its own).
struct OneReport : ExchangeDelegate {
    // Ignores any reply and any timeout. It only gives the report's exchange a delegate.
    CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader&, ByteSpan) override { return CHIP_NO_ERROR; }
    void OnResponseTimeout(ExchangeContext*) override {}
};
void send_close_session(Commissioner& commissioner, Transport::Session* session) {
    // Static, so the delegate stays valid after this function returns while the report is still on
    // its way.
    static OneReport delegate;
    RunOnStackThread([&] {
        // Whether `session` is secured or unsecured decides how the device treats the same report.
        ExchangeContext* ec = commissioner.manager->NewContext(session, &delegate);
        ASSERT_NE(ec, nullptr);
        EXPECT_EQ(ec->SendStatusReport(Protocols::StatusReport::SecureChannel(Protocols::GeneralStatusCode::kSuccess,
                                                                              Protocols::SecureChannel::StatusCode::kCloseSession)),
                  CHIP_NO_ERROR);
        // Closed right after sending. The Pump below carries the report and any acknowledgement.
        ec->Close();
    });
    commissioner.Pump();
}

// Opens the window and establishes a session with the factory's passcode.
void open_and_establish(Commissioner& commissioner, Pase::InitiatorClient& client, Result& result) {
    RunOnStackThread([&] { vexo_check(window().OpenBasicCommissioningWindow() == CHIP_NO_ERROR); });
    run_attempt(commissioner, client, matter_testing::kFactoryPasscode, result);
}

// Reads the close-session handler's counter on the stack thread and returns the copy.
uint32_t closed_by_peers() {
    uint32_t closed = 0;
    RunOnStackThread([&] { closed = Server::GetInstance().GetCloseSessionHandler().ClosedCount(); });
    return closed;
}

TEST(PaseOnTheAir, ACloseSessionOnThePaseSessionEndsItAndFreesTheWindowAndAnUnencryptedOneIsIgnored) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        Commissioner commissioner(network);
        Result first;
        Pase::InitiatorClient first_client;
        open_and_establish(commissioner, first_client, first);
        ASSERT_EQ(first.result, CHIP_NO_ERROR);

        // The same report in the clear, on an unsecured session of the commissioner: ignored.
        Transport::UnsecuredSession* clear = nullptr;
        // A fresh unsecured session from the commissioner to the device, for sending the report in
        // the clear.
        RunOnStackThread([&] { clear = commissioner.manager->NewUnsecuredSession(device_address(), ReliableMessageProtocolConfig()); });
        ASSERT_NE(clear, nullptr);
        send_close_session(commissioner, clear);
        RunOnStackThread([&] {
            EXPECT_TRUE(window().IsPaseActive());
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 1u);
        });
        // The report in the clear closed nothing.
        EXPECT_EQ(closed_by_peers(), 0u);

        // Encrypted on the PASE session: acknowledged, and the session ends with its exchanges.
        uint32_t acks = 0;
        // A snapshot of the acknowledgements received, to show that the encrypted report was
        // acknowledged.
        RunOnStackThread([&] { acks = commissioner.manager->GetCounters().acks_received; });
        send_close_session(commissioner, first.session);
        EXPECT_EQ(closed_by_peers(), 1u);
        RunOnStackThread([&] {
            // Exactly one more acknowledgement: the device acknowledged the encrypted report
            // before ending the session.
            EXPECT_EQ(commissioner.manager->GetCounters().acks_received, acks + 1);
            EXPECT_FALSE(window().IsPaseActive());
            // The fail-safe armed with the session ended with it.
            EXPECT_FALSE(Server::GetInstance().GetFailSafeContext().IsFailSafeArmed());
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 0u);
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
            // The device's side is gone. Expiring the session here drops the commissioner's copy
            // before the next attempt.
            commissioner.manager->ExpireSession(first.session);
        });

        // The window is free at once: a second commissioner gets its session.
        Result second;
        Pase::InitiatorClient second_client;
        // Succeeds at once, with no wait for a timeout: ending the session freed the window.
        run_attempt(commissioner, second_client, matter_testing::kFactoryPasscode, second);
        EXPECT_EQ(second.result, CHIP_NO_ERROR);
        RunOnStackThread([&] { EXPECT_TRUE(window().IsPaseActive()); });
        commissioner.Stop();
    }));
}

TEST(PaseOnTheAir, APaseSessionNeverClosedMakesOthersBusyUntilTheImplicitFailSafeEndsIt) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        Commissioner commissioner(network);
        Result first;
        Pase::InitiatorClient first_client;
        open_and_establish(commissioner, first_client, first);
        ASSERT_EQ(first.result, CHIP_NO_ERROR);
        // Taken after Pump's quiet period, so the session itself was made at least about 600 ms
        // before this tick.
        const uint32_t established_at = vexo_get_tick();
        RunOnStackThread([&] { EXPECT_TRUE(Server::GetInstance().GetFailSafeContext().IsFailSafeArmed()); });

        // Another commissioner while the session lives: BUSY.
        Result busy;
        Pase::InitiatorClient busy_client;
        run_attempt(commissioner, busy_client, matter_testing::kFactoryPasscode, busy);
        EXPECT_EQ(busy.calls, 1);
        EXPECT_EQ(busy.failure, Pase::Failure::kPeerStatus);

        // The commissioner never comes back: 60 s after the session the fail-safe ends it.
        vexo_delay_ms(59 * 1000 - (vexo_get_tick() - established_at));
        RunOnStackThread([&] { EXPECT_TRUE(window().IsPaseActive()); });
        // A further 1010 ms puts the check past 60 s after `established_at`, whichever way the
        // margin above falls.
        vexo_delay_ms(1000 + 10);
        RunOnStackThread([&] {
            EXPECT_FALSE(Server::GetInstance().GetFailSafeContext().IsFailSafeArmed());
            EXPECT_FALSE(window().IsPaseActive());
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), 0u);
            // Only the session and the fail-safe ended; the window stays open.
            EXPECT_TRUE(window().IsCommissioningWindowOpen());
        });
        // A message on the ended session is dropped.
        uint32_t unknown = 0;
        RunOnStackThread([&] { unknown = device().GetCounters().dropped_unknown_session; });
        send_close_session(commissioner, first.session);
        RunOnStackThread([&] {
            // The report arrives on a session id the device no longer has and is counted as
            // dropped.
            EXPECT_EQ(device().GetCounters().dropped_unknown_session, unknown + 1);
            // Drops the commissioner's copy of the dead session before the next attempt.
            commissioner.manager->ExpireSession(first.session);
        });

        Result second;
        Pase::InitiatorClient second_client;
        // With the old session gone, a new attempt gets a session again.
        run_attempt(commissioner, second_client, matter_testing::kFactoryPasscode, second);
        EXPECT_EQ(second.result, CHIP_NO_ERROR);
        commissioner.Stop();
    }));
}

TEST(PaseOnTheAir, APaseSessionEndsWhenTheWindowIsRevokedAndAMessageOnItIsDropped) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        Commissioner commissioner(network);
        Result first;
        Pase::InitiatorClient first_client;
        open_and_establish(commissioner, first_client, first);
        ASSERT_EQ(first.result, CHIP_NO_ERROR);
        // What RevokeCommissioning does: the window closes and the fail-safe ends.
        RunOnStackThread([&] {
            window().CloseCommissioningWindow();
            // Arming for zero seconds with the undefined fabric ends the fail-safe at once.
            EXPECT_EQ(Server::GetInstance().GetFailSafeContext().ArmFailSafe(kUndefinedFabricIndex, System::Clock::Seconds16(0)),
                      CHIP_NO_ERROR);
        });
        // Checked on a separate hop, after both calls above have run.
        RunOnStackThread([&] { EXPECT_EQ(device().GetSessions().SecureSessionCount(), 0u); });
        uint32_t unknown = 0;
        RunOnStackThread([&] { unknown = device().GetCounters().dropped_unknown_session; });
        send_close_session(commissioner, first.session);
        RunOnStackThread([&] { EXPECT_EQ(device().GetCounters().dropped_unknown_session, unknown + 1); });
        // The dropped report closed nothing.
        EXPECT_EQ(closed_by_peers(), 0u);
        commissioner.Stop();
    }));
}


TEST(PaseOnTheAir, AFullTableMakesRoomForTheCommissionersSessionByLettingTheLeastRecentlyUsedGo) {
    EXPECT_SIM_OK(simtest::run([] {
        TestNetwork& network = start();
        Commissioner commissioner(network);
        SessionEvents sessions;
        // Other peers' sessions fill the device's table.
        std::vector<uint16_t> others;
        RunOnStackThread([&] {
            vexo_check(window().OpenBasicCommissioningWindow() == CHIP_NO_ERROR);
            // Fills every slot with CASE sessions. The fabric index cycles through 1 to 5 (i = 7
            // gives 3), and the peer node and peer session ids differ for each i.
            for (size_t i = 0; i < Transport::SessionTable::kMaxSecureSessions; ++i) {
                Transport::SecureSessionParams params;
                params.type = Transport::SecureSessionType::kCASE;
                params.fabric_index = static_cast<FabricIndex>(1 + i % 5);
                params.peer_node_id = 0x100 + i;
                params.peer_session_id = static_cast<uint16_t>(100 + i);
                // Each local id is allocated before the session is made. Ids are recorded in
                // creation order, so others[0] is the oldest and, untouched since, the least
                // recently used.
                vexo_check(device().GetSessions().AllocateSessionId(params.local_session_id) == CHIP_NO_ERROR);
                Transport::SecureSession* other = nullptr;
                vexo_check(device().EstablishSecureSession(params, other) == CHIP_NO_ERROR);
                others.push_back(params.local_session_id);
            }
        });
        Result outcome;
        Pase::InitiatorClient client;
        run_attempt(commissioner, client, matter_testing::kFactoryPasscode, outcome);
        RunOnStackThread([&] {
            EXPECT_EQ(outcome.calls, 1);
            EXPECT_EQ(outcome.result, CHIP_NO_ERROR);
            EXPECT_NE(outcome.session, nullptr);
            EXPECT_TRUE(window().IsPaseActive());
            // Still full: exactly one session made room for the PASE session.
            EXPECT_EQ(device().GetSessions().SecureSessionCount(), Transport::SessionTable::kMaxSecureSessions);
            // The first made (used least recently) went; the others stay.
            EXPECT_EQ(device().GetSessions().FindSecure(others[0]), nullptr);
            for (size_t i = 1; i < others.size(); ++i) EXPECT_NE(device().GetSessions().FindSecure(others[i]), nullptr);
            // One event over the whole test: the PASE session's.
            EXPECT_EQ(sessions.events.size(), 1u);
        });
        commissioner.Stop();
    }));
}

// The 32-bit tick wraps 49.7 days after boot: an attempt that spans the wrap runs to a
// session as any other does.
TEST(PaseOnTheAir, AnAttemptAcrossTheTickWrapEndsInASession) {
    simtest::Options options;
    // The simulated tick starts 2000 ms before it wraps.
    options.initial_tick_count = 0xFFFFFFFFu - 2000u;
    EXPECT_SIM_OK(simtest::run(
        [] {
            TestNetwork& network = start();
            Commissioner commissioner(network);
            RunOnStackThread([&] { vexo_check(window().OpenBasicCommissioningWindow() == CHIP_NO_ERROR); });
            // Started a few milliseconds before the wrap.
            const uint32_t left = 0xFFFFFFFFu - vexo_get_tick();
            ASSERT_GT(left, 5u);
            // Example: left = 1800 sleeps 1795 ms, so the attempt starts about 5 ms before the
            // wrap.
            vexo_delay_ms(left - 5);
            Result result;
            Pase::InitiatorClient client;
            run_attempt(commissioner, client, matter_testing::kFactoryPasscode, result);
            // Pump alone lasts at least 600 ms, so the tick has wrapped to a small value by the
            // time the attempt is checked.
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
