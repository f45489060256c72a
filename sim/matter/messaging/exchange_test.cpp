// The message layer on the device's operational port, through lwIP (the test network):
// an unsolicited message opening an exchange and answered with the acknowledgement
// piggybacked, standalone acknowledgements after 200 ms, duplicates re-acknowledged and
// dropped, retransmissions at the backoff's intervals in simulated time up to the limit,
// secure sessions (encrypted both ways, replays refused), bad input dropped and counted;
// two message layers talking to each other; the end of a session told to its observers.
#include "matter/messaging/exchange.h"

#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "matter/app/server.h"
#include "matter_testing/bytes.h"
#include "matter_testing/secure_pair.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using matter_testing::from_hex;
using matter_testing::RunOnStackThread;
using matter_testing::SentDatagram;
using matter_testing::TestNetwork;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;

// Vendor 0xFFF1 and protocol 0x7777 go on the wire little-endian, which is why the hand-built
// messages below carry the bytes "f1ff 7777" after the exchange id.
constexpr Protocols::Id kEcho{0xFFF1, 0x7777};
// Only this opcode gets a "re:" answer from Echo; any opcode other than this one and kEchoRefused
// is recorded and left unanswered.
constexpr uint8_t kEchoRequest = 0x01;
constexpr uint8_t kEchoResponse = 0x02;
// Answered with a StatusReport (failure, invalid parameter).
constexpr uint8_t kEchoRefused = 0x04;
// The peer's UDP port. The device's operational port is written as the literal 5540 throughout,
// both in SendUdp and in the source-port filter of sent().
constexpr uint16_t kPeerPort = 5541;
// Written with le(..., 8) this becomes 88 77 66 55 44 33 22 11, the byte run that stands for the
// peer's node id in the hand-built datagrams of the bad-input cases.
constexpr NodeId kPeerEphemeralId = 0x1122334455667788ull;

// The device's end of the echo protocol: records what it got, answers "re:" + the payload
// unless told to stay silent (or refuses with a StatusReport), and closes the exchange
// after answering.
struct Echo : ExchangeDelegate, UnsolicitedMessageHandler {
    // Each payload handed to OnMessageReceived, in arrival order, whatever its opcode, including
    // ones that go unanswered.
    std::vector<Bytes> received;
    // When false, requests are recorded but get no reply and their exchange stays open, so any
    // owed acknowledgement has to go standalone.
    bool answer = true;
    // When false, the reply is sent with kNoAutoRequestAck so the peer is not asked to acknowledge
    // it.
    bool reliable_answer = true;
    // Counted by OnResponseTimeout and OnExchangeClosing; tests read them on the stack thread.
    int timeouts = 0;
    int closings = 0;

    // Takes every unsolicited message of the registered protocol and names itself the delegate, so
    // the new exchange delivers this message and later ones to OnMessageReceived below.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, const Transport::Session&,
                                            ExchangeDelegate*& delegate) override {
        delegate = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override {
        received.emplace_back(payload.begin(), payload.end());
        // The refusal path sends a StatusReport on the same exchange and closes it, without
        // checking `answer`.
        if (header.opcode == kEchoRefused) {
            ReturnErrorOnFailure(ec->SendStatusReport(Protocols::StatusReport::SecureChannel(
                Protocols::GeneralStatusCode::kFailure, Protocols::SecureChannel::StatusCode::kInvalidParameter)));
            ec->Close();
            return CHIP_NO_ERROR;
        }
        // Recording comes first, so a silent or non-request message still shows up in `received`.
        if (!answer || header.opcode != kEchoRequest) return CHIP_NO_ERROR;
        Bytes reply = {'r', 'e', ':'};
        reply.insert(reply.end(), payload.begin(), payload.end());
        SendFlags flags;
        if (!reliable_answer) flags.Set(SendMessageFlags::kNoAutoRequestAck);
        ReturnErrorOnFailure(ec->SendMessage(kEcho, kEchoResponse, ByteSpan(reply.data(), reply.size()), flags));
        // Closing right after the send means a later duplicate of the request finds no exchange
        // waiting for an answer.
        ec->Close();
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override { timeouts++; }
    void OnExchangeClosing(ExchangeContext*) override { closings++; }
};

// Only to be used on the stack thread; test bodies wrap calls to it in RunOnStackThread.
ExchangeManager& device() { return Server::GetInstance().GetExchangeManager(); }

// Copies the counters out on the stack thread, so tests on the simulation thread get a consistent
// snapshot. Each call is a new snapshot, not a live view.
ExchangeManager::Counters counters() {
    ExchangeManager::Counters c;
    RunOnStackThread([&] { c = device().GetCounters(); });
    return c;
}

// The stack, the device on the test network, the echo protocol's handler registered.
TestNetwork& start(Echo& echo) {
    matter_testing::StartStack();
    TestNetwork& network = TestNetwork::Join();
    // Registration failure aborts the run through vexo_check rather than failing one expectation,
    // because no later step would mean anything without it.
    RunOnStackThread([&] { vexo_check(device().RegisterUnsolicitedMessageHandlerForProtocol(kEcho, &echo) == CHIP_NO_ERROR); });
    // Drops the datagrams recorded while joining the network, so sent(network) with the default
    // start counts only what the test itself provokes.
    network.Forget();
    return network;
}

// What the device sent from its operational port since `from`.
std::vector<SentDatagram> sent(const TestNetwork& network, size_t from = 0) {
    std::vector<SentDatagram> found;
    for (const SentDatagram& d : network.Datagrams()) {
        // Only datagrams from the device's operational port count; traffic from other ports on the
        // network is ignored.
        if (d.source_port == 5540) found.push_back(d);
    }
    // Clamps `from` so a start past the end gives an empty list instead of an iterator beyond
    // end().
    if (from > found.size()) from = found.size();
    return std::vector<SentDatagram>(found.begin() + static_cast<long>(from), found.end());
}

using matter_testing::cat;
using matter_testing::le;

// An unsecured message from the peer as an initiator: message header with its ephemeral
// id as the source, then the protocol header (exchange flags, opcode, exchange id, vendor
// 0xFFF1 with V set, protocol 0x7777, acknowledged counter when A).
Bytes from_peer(uint32_t counter, uint8_t exchange_flags, uint8_t opcode, uint16_t exchange, const Bytes& payload,
                uint32_t ack = 0) {
    // V is forced on because every message here carries the explicit vendor id 0xFFF1 ahead of the
    // protocol id.
    exchange_flags |= PayloadHeader::kFlagVendor;
    Bytes message = cat({from_hex("04 0000 00"), le(counter, 4), le(kPeerEphemeralId, 8), {exchange_flags, opcode},
                         le(exchange, 2), from_hex("f1ff 7777")});
    // The acknowledged counter goes in only when the A flag is set, between the protocol id and
    // the payload, as a 4-byte little-endian value.
    if (exchange_flags & PayloadHeader::kFlagAck) message = cat({message, le(ack, 4)});
    return cat({message, payload});
}

struct Decoded {
    PacketHeader packet;
    PayloadHeader header;
    Bytes payload;
};

// Decodes the packet header, then the protocol header from where it ends; the payload is whatever
// follows both. A decode failure records a test failure but still returns the partial result.
Decoded decode_unsecured(const Bytes& message) {
    Decoded d;
    size_t length = 0;
    EXPECT_EQ(d.packet.Decode(ByteSpan(message.data(), message.size()), length), CHIP_NO_ERROR);
    size_t header_length = 0;
    EXPECT_EQ(d.header.Decode(ByteSpan(message.data() + length, message.size() - length), header_length), CHIP_NO_ERROR);
    d.payload.assign(message.begin() + static_cast<long>(length + header_length), message.end());
    return d;
}

TEST(MessageLayer, AnUnsolicitedMessageOpensAnExchangeAndItsAnswerCarriesTheAcknowledgement) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        TestNetwork& network = start(echo);
        // Counter 1000 written little-endian is e8 03 00 00, the value expected as the
        // acknowledged counter in the reply below.
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, from_peer(1000, 0x05, kEchoRequest, 0x4242, {'h', 'i'}));
        RunOnStackThread([&] { EXPECT_EQ(echo.received, std::vector<Bytes>{Bytes({'h', 'i'})}); });
        std::vector<SentDatagram> out = sent(network);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].destination, TestNetwork::PeerAddress());
        EXPECT_EQ(out[0].destination_port, kPeerPort);
        // To the initiator's ephemeral id, with the device's global counter; A, R, V; the
        // request's counter acknowledged.
        const Bytes& reply = out[0].payload;
        ASSERT_GE(reply.size(), 8u);
        // The device's message counter is not fixed, so bytes 4 to 8 of the reply are copied into
        // the expected bytes and every other byte is compared exactly.
        const Bytes counter(reply.begin() + 4, reply.begin() + 8);
        EXPECT_EQ(to_hex(reply), to_hex(cat({from_hex("01 0000 00"), counter, le(kPeerEphemeralId, 8),
                                              from_hex("16 02 4242 f1ff 7777 e8030000"), Bytes({'r', 'e', ':', 'h', 'i'})})));
        const uint32_t first = decode_unsecured(reply).packet.message_counter;
        EXPECT_GE(first, 1u);
        // The counter is only checked to lie between 1 and 2^28; its exact start is not pinned.
        EXPECT_LE(first, 1u << 28);

        // The peer acknowledges it standalone: nothing is retransmitted, the exchange goes.
        network.Forget();
        // Counter 1001 follows the request's 1000, so the duplicate check does not drop this
        // acknowledgement, and it acknowledges `first`, the reply's counter.
        const Bytes standalone = cat({from_hex("04 0000 00"), le(1001, 4), le(kPeerEphemeralId, 8),
                                      from_hex("03 10 4242 0000"), le(first, 4)});
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, standalone);
        // Five simulated seconds would cover several retransmission waits, so an empty sent() list
        // shows the acknowledgement stopped them.
        vexo_delay_ms(5000);
        EXPECT_TRUE(sent(network).empty());
        const ExchangeManager::Counters c = counters();
        EXPECT_EQ(c.acks_received, 1u);
        EXPECT_EQ(c.retransmissions, 0u);
        EXPECT_EQ(c.delivered, 1u);
        RunOnStackThread([&] {
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
            EXPECT_EQ(echo.closings, 1);
        });
    }));
}

TEST(MessageLayer, AStatusReportGoesOutOnTheExchangeReliablyWithTheAcknowledgement) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        TestNetwork& network = start(echo);
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, from_peer(0x1234, 0x05, kEchoRefused, 0x0A0B, {}));
        const std::vector<SentDatagram> out = sent(network);
        ASSERT_EQ(out.size(), 1u);
        const Bytes counter(out[0].payload.begin() + 4, out[0].payload.begin() + 8);
        // The secure channel's opcode 0x40; general code 1, protocol 0, protocol code 2.
        EXPECT_EQ(to_hex(out[0].payload), to_hex(cat({from_hex("01 0000 00"), counter, le(kPeerEphemeralId, 8),
                                                      from_hex("06 40 0b0a 0000 34120000"), from_hex("0100 00000000 0200")})));
    }));
}

TEST(MessageLayer, OwedAcknowledgementsGoStandaloneAfter200MsAndDuplicatesAreAcknowledgedAgain) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        echo.answer = false;
        TestNetwork& network = start(echo);
        const Bytes request = from_peer(77, 0x05, kEchoRequest, 0x0101, {'x'});
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, request);
        // The tick is taken right after delivery, so the 199 ms and 209 ms checks bracket the 200
        // ms acknowledgement timer.
        const uint32_t received = vexo_get_tick();
        vexo_delay_ms(199);
        EXPECT_TRUE(sent(network).empty());
        vexo_delay_ms(10);
        std::vector<SentDatagram> out = sent(network);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_GE(out[0].tick - received, 200u);
        // Up to 2 ms of slack over 200 ms allows for the tick granularity of the simulated clock.
        EXPECT_LE(out[0].tick - received, 202u);
        const Bytes counter(out[0].payload.begin() + 4, out[0].payload.begin() + 8);
        // A alone (not reliable, not the initiator), opcode 0x10 of the secure channel.
        EXPECT_EQ(to_hex(out[0].payload), to_hex(cat({from_hex("01 0000 00"), counter, le(kPeerEphemeralId, 8),
                                                      from_hex("02 10 0101 0000"), le(77, 4)})));

        // The same message again: acknowledged at once, not handed on.
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, request);
        // Index 1 skips the timed acknowledgement sent earlier and looks only at the answer to the
        // duplicate.
        out = sent(network, 1);
        ASSERT_EQ(out.size(), 1u);
        // The first 16 bytes (4 of flags and session, a 4-byte counter, an 8-byte node id) are
        // skipped; the tail ends with 4d000000, the little-endian form of the duplicated counter
        // 77.
        EXPECT_EQ(to_hex(Bytes(out[0].payload.begin() + 16, out[0].payload.end())), to_hex(from_hex("02 10 0101 0000 4d000000")));
        RunOnStackThread([&] { EXPECT_EQ(echo.received.size(), 1u); });
        EXPECT_EQ(counters().dropped_duplicate, 1u);
        // Two standalone acknowledgements: the one sent after 200 ms and the immediate one for the
        // duplicate.
        EXPECT_EQ(counters().standalone_acks_sent, 2u);

        // Two reliable messages in a row on the exchange: the first's acknowledgement goes
        // out when the second arrives, the second's 200 ms later.
        network.Forget();
        // kEchoRequest + 2 is opcode 0x03, which Echo records without answering. Both messages use
        // exchange 0x0101, so they land on the exchange still open from counter 77.
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, from_peer(78, 0x05, kEchoRequest + 2, 0x0101, {}));
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, from_peer(79, 0x05, kEchoRequest + 2, 0x0101, {}));
        out = sent(network);
        ASSERT_EQ(out.size(), 1u);
        // The last four bytes are the acknowledged counter: 78 here, sent the moment 79 arrived,
        // because only one acknowledgement can be owed at a time.
        EXPECT_EQ(to_hex(Bytes(out[0].payload.end() - 4, out[0].payload.end())), to_hex(le(78, 4)));
        // 250 ms is past the 200 ms timer for 79, so its standalone acknowledgement has gone out
        // by now.
        vexo_delay_ms(250);
        out = sent(network);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(to_hex(Bytes(out[1].payload.end() - 4, out[1].payload.end())), to_hex(le(79, 4)));
    }));
}

// The device's messages to a peer that never acknowledges: the waits between the five
// transmissions, each from the backoff of `interval`.
void expect_backoff(const std::vector<SentDatagram>& out, uint32_t interval) {
    // One datagram per transmission: the first send plus kMaxTransmissions - 1 retransmissions,
    // with none after the limit.
    ASSERT_EQ(out.size(), static_cast<size_t>(kMaxTransmissions));
    for (size_t n = 1; n < out.size(); ++n) {
        SCOPED_TRACE("transmission " + std::to_string(n));
        EXPECT_EQ(to_hex(out[n].payload), to_hex(out[0].payload));  // unchanged, the same counter
        // Backoff with jitter input 0 and 0xFFFF gives the shortest and longest wait allowed for
        // retransmission n - 1; the measured gap must fall between them, with 2 ms slack for
        // ticks.
        const uint32_t lowest = RetransmissionBackoff(System::Clock::Milliseconds32(interval), static_cast<uint8_t>(n - 1), 0).count();
        const uint32_t highest =
            RetransmissionBackoff(System::Clock::Milliseconds32(interval), static_cast<uint8_t>(n - 1), 0xFFFF).count();
        const uint32_t gap = out[n].tick - out[n - 1].tick;
        EXPECT_GE(gap, lowest);
        EXPECT_LE(gap, highest + 2);
    }
}

TEST(MessageLayer, ARequestIsRetransmittedAtTheIdleIntervalsBackoffUntilTheLimit) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        TestNetwork& network = start(echo);
        Inet::PeerAddress peer;
        const matter_testing::Ipv6Bytes address = TestNetwork::PeerAddress();
        uint8_t raw[16];
        memcpy(raw, address.data(), 16);
        peer.address = Inet::IPAddress::FromIPv6Bytes(raw);
        peer.port = kPeerPort;
        ReliableMessageProtocolConfig mrp;
        // Idle 800 ms and active 100 ms differ, so the gaps measured later show which interval the
        // layer chose.
        mrp.idle_retrans_timeout = System::Clock::Milliseconds32(800);
        mrp.active_retrans_timeout = System::Clock::Milliseconds32(100);
        ExchangeContext* ec = nullptr;
        NodeId ephemeral = 0;
        RunOnStackThread([&] {
            peer.interface_index = Server::GetInstance().GetNetworkInterface().GetIndex();
            // NewUnsecuredSession creates the session with a fresh ephemeral initiator id, read
            // back below to build the expected header.
            Transport::UnsecuredSession* session = device().NewUnsecuredSession(peer, mrp);
            ASSERT_NE(session, nullptr);
            ephemeral = session->GetEphemeralInitiatorNodeId();
            ec = device().NewContext(session, &echo);
            ASSERT_NE(ec, nullptr);
            EXPECT_EQ(ec->SendMessage(kEcho, kEchoRequest, ByteSpan()), CHIP_NO_ERROR);
            // One reliable message at a time.
            EXPECT_EQ(ec->SendMessage(kEcho, kEchoRequest, ByteSpan()), CHIP_ERROR_INCORRECT_STATE);
        });
        EXPECT_NE(ephemeral, 0u);
        // Twenty simulated seconds are meant to cover every transmission under the 800 ms backoff,
        // so the full count is present.
        vexo_delay_ms(20000);
        const std::vector<SentDatagram> out = sent(network);
        ASSERT_FALSE(out.empty());
        // The initiator's layout: its ephemeral id as the source; I, R and V.
        const Bytes counter(out[0].payload.begin() + 4, out[0].payload.begin() + 8);
        Decoded d = decode_unsecured(out[0].payload);
        EXPECT_EQ(to_hex(out[0].payload), to_hex(cat({from_hex("04 0000 00"), counter, le(ephemeral, 8), from_hex("15 01"),
                                                      le(d.header.exchange_id, 2), from_hex("f1ff 7777")})));
        // Never heard from the peer: its idle interval.
        expect_backoff(out, 800);
        RunOnStackThread([&] {
            EXPECT_EQ(echo.timeouts, 1);
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
            EXPECT_EQ(device().GetCounters().delivery_failures, 1u);
            // The first transmission is not a retransmission, so the count is one less than
            // kMaxTransmissions.
            EXPECT_EQ(device().GetCounters().retransmissions, kMaxTransmissions - 1u);
        });
    }));
}

TEST(MessageLayer, AnExchangeWaitsForItsResponseAsLongAsItWasToldAndTheTableHasItsBounds) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        TestNetwork& network = start(echo);
        Inet::PeerAddress peer;
        const matter_testing::Ipv6Bytes address = TestNetwork::PeerAddress();
        uint8_t raw[16];
        memcpy(raw, address.data(), 16);
        peer.address = Inet::IPAddress::FromIPv6Bytes(raw);
        peer.port = kPeerPort;
        NodeId ephemeral = 0;
        RunOnStackThread([&] {
            peer.interface_index = Server::GetInstance().GetNetworkInterface().GetIndex();
            Transport::UnsecuredSession* session = device().NewUnsecuredSession(peer, ReliableMessageProtocolConfig());
            ASSERT_NE(session, nullptr);
            ephemeral = session->GetEphemeralInitiatorNodeId();
            ExchangeContext* ec = device().NewContext(session, &echo);
            ASSERT_NE(ec, nullptr);
            // A 1000 ms response timeout; the timer checks below are placed at 998 ms and 1002 ms
            // after the send.
            ec->SetResponseTimeout(System::Clock::Timeout(1000));
            EXPECT_EQ(ec->SendMessage(kEcho, kEchoRequest, ByteSpan()), CHIP_NO_ERROR);
        });
        const uint32_t sent_at = vexo_get_tick();
        std::vector<SentDatagram> out = sent(network);
        ASSERT_EQ(out.size(), 1u);
        // The exchange id and counter are read back from the device's request, because the
        // acknowledgement must name both.
        const Decoded request = decode_unsecured(out[0].payload);
        // The responder's standalone acknowledgement: to the ephemeral id, not the initiator.
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540,
                        cat({from_hex("01 0000 00"), le(9, 4), le(ephemeral, 8), from_hex("02 10"),
                             le(request.header.exchange_id, 2), from_hex("0000"), le(request.packet.message_counter, 4)}));
        // The request is acknowledged, so retransmission stops, but the exchange still waits for a
        // response until its timeout.
        EXPECT_EQ(counters().acks_received, 1u);
        // Sleeps until 998 ms after the send, whatever time the steps above used; 4 ms more then
        // reaches 1002 ms, past the timeout.
        vexo_delay_ms(sent_at + 998 - vexo_get_tick());
        RunOnStackThread([&] { EXPECT_EQ(echo.timeouts, 0); });
        vexo_delay_ms(4);
        RunOnStackThread([&] {
            EXPECT_EQ(echo.timeouts, 1);
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
            EXPECT_EQ(device().GetCounters().response_timeouts, 1u);
            EXPECT_EQ(device().GetCounters().retransmissions, 0u);
        });

        // Every exchange of the unsecured sessions' share in use: no new one, and an
        // unsolicited message finds none: it is dropped unacknowledged (its sender sends it
        // again). The secure sessions' share is untouched.
        std::vector<ExchangeContext*> all;
        RunOnStackThread([&] {
            Transport::Session* session = device().NewUnsecuredSession(peer, ReliableMessageProtocolConfig());
            // Fills the unsecured share of the exchange table; the next NewContext on an unsecured
            // session has to fail.
            for (size_t i = 0; i < ExchangeManager::kMaxUnsecuredExchanges; ++i) {
                all.push_back(device().NewContext(session, &echo));
            }
            for (ExchangeContext* ec : all) EXPECT_NE(ec, nullptr);
            EXPECT_EQ(device().NewContext(session, &echo), nullptr);
        });
        network.Forget();
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, from_peer(300, 0x05, kEchoRequest, 0x6060, {}));
        // A single dropped message raises two counters here: one for having no exchange and one
        // for lacking room to open one.
        EXPECT_EQ(counters().dropped_no_exchange, 1u);
        EXPECT_EQ(counters().dropped_no_room, 1u);
        EXPECT_TRUE(sent(network).empty());
        RunOnStackThread([&] {
            Transport::SecureSessionParams params;
            params.type = Transport::SecureSessionType::kCASE;
            params.peer_session_id = 77;
            // The secure session needs a local id from the session table before it can be
            // established.
            vexo_check(device().GetSessions().AllocateSessionId(params.local_session_id) == CHIP_NO_ERROR);
            Transport::SecureSession* secure = nullptr;
            vexo_check(device().EstablishSecureSession(params, secure) == CHIP_NO_ERROR);
            std::vector<ExchangeContext*> secure_all;
            // The secure share still has all its places free even though the unsecured share is
            // full.
            for (size_t i = 0; i < ExchangeManager::kMaxSecureExchanges; ++i) {
                secure_all.push_back(device().NewContext(secure, &echo));
                EXPECT_NE(secure_all.back(), nullptr);
            }
            EXPECT_EQ(device().NewContext(secure, &echo), nullptr);
            for (ExchangeContext* ec : secure_all) {
                // Null entries are skipped, so a failed allocation above does not crash the
                // cleanup.
                if (ec != nullptr) ec->Abort();
            }
            device().ExpireSession(secure);
            // Aborting every exchange leaves the table empty for the count check, so nothing
            // lingers between tests.
            for (ExchangeContext* ec : all) ec->Abort();
            EXPECT_EQ(device().ActiveExchangeCount(), 0u);
        });
    }));
}

TEST(MessageLayer, AnAnswerToAnActivePeerIsRetransmittedAtItsActiveIntervalsBackoff) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        TestNetwork& network = start(echo);
        // Because the peer has just spoken, the answer's retransmissions follow the active
        // interval rather than the idle one.
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, from_peer(5, 0x05, kEchoRequest, 0x0909, {'a'}));
        vexo_delay_ms(10000);
        // The standard's defaults for a peer that said nothing else: active 300 ms.
        expect_backoff(sent(network), 300);
        EXPECT_EQ(counters().delivery_failures, 1u);
        // Its acknowledgement after the last transmission finds nothing waiting.
        network.Forget();
        EXPECT_EQ(counters().acks_received, 0u);
        RunOnStackThread([&] { EXPECT_EQ(device().ActiveExchangeCount(), 0u); });
    }));
}

TEST(MessageLayer, BadInputIsDroppedAndCountedAndTheLayerGoesOn) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        echo.answer = false;
        TestNetwork& network = start(echo);
        // A secure session the device knows (keys all 0x11 and 0x22), local id 0x0A0A.
        RunOnStackThread([] {
            Transport::SecureSessionParams p;
            // Local id 0x0A0A is the session id some of the datagrams below carry as "0a0a"; it
            // makes them reach decryption and fail on the tag rather than on the session lookup.
            p.local_session_id = 0x0A0A;
            p.peer_session_id = 0x0B0B;
            memset(p.i2r_key, 0x11, sizeof p.i2r_key);
            memset(p.r2i_key, 0x22, sizeof p.r2i_key);
            Transport::SecureSession* session = nullptr;
            EXPECT_EQ(device().EstablishSecureSession(p, session), CHIP_NO_ERROR);
        });
        using Field = uint32_t ExchangeManager::Counters::*;
        const struct {
            const char* name;
            Bytes datagram;
            // The counter each case is expected to raise by one; acks_received instead means it
            // must stay unchanged.
            Field counter;
            // Whether the device answers the case with one datagram; that happens only for
            // reliable messages that are dropped for having no exchange.
            bool acknowledged;
        } cases[] = {
            {"empty", {}, &ExchangeManager::Counters::dropped_malformed, false},
            {"shorter than a header", from_hex("04 0000 00 010000"), &ExchangeManager::Counters::dropped_malformed, false},
            {"version 2", from_hex("24 0000 00 01000000 0100000000000000 05 01 0100 f1ff 7777"),
             &ExchangeManager::Counters::dropped_malformed, false},
            {"source node id cut short", from_hex("04 0000 00 01000000 01020304"), &ExchangeManager::Counters::dropped_malformed,
             false},
            {"protocol header cut short", from_hex("04 0000 00 01000000 8877665544332211 05 01 01"),
             &ExchangeManager::Counters::dropped_malformed, false},
            {"extensions past the end", from_hex("04 0000 20 01000000 8877665544332211 ff00 0102"),
             &ExchangeManager::Counters::dropped_malformed, false},
            {"a group message (the group receiver's)",
             from_hex("06 0100 01 01000000 8877665544332211 0100 aabbccddeeff00112233445566778899"),
             &ExchangeManager::Counters::group_messages, false},
            {"privacy", from_hex("00 0a0a 80 01000000 aabbccddeeff00112233445566778899 0011"),
             &ExchangeManager::Counters::dropped_unsupported, false},
            {"a control message", from_hex("04 0000 40 01000000 8877665544332211 05 01 0100 f1ff 7777"),
             &ExchangeManager::Counters::dropped_unsupported, false},
            {"an unknown session", from_hex("00 7777 00 01000000 aabbccddeeff00112233445566778899 00112233"),
             &ExchangeManager::Counters::dropped_unknown_session, false},
            {"an answer to an ephemeral id this node never had",
             from_hex("01 0000 00 01000000 0100000000000000 06 02 0100 f1ff 7777 01000000"),
             &ExchangeManager::Counters::dropped_unknown_session, false},
            {"no source node id", from_hex("00 0000 00 01000000 05 01 0100 f1ff 7777"),
             &ExchangeManager::Counters::dropped_unknown_session, false},
            {"a bad tag", from_hex("00 0a0a 00 01000000 0511223344556677 8899aabbccddeeff00112233445566778899"),
             &ExchangeManager::Counters::dropped_bad_tag, false},
            {"secure but shorter than a tag", from_hex("00 0a0a 00 01000000 00112233445566778899aabbccddee"),
             &ExchangeManager::Counters::dropped_bad_tag, false},
            {"a protocol nobody handles, reliable",
             from_hex("04 0000 00 02000000 8877665544332211 05 01 0100 0500 0200"),
             &ExchangeManager::Counters::dropped_no_exchange, true},
            {"not the initiator and no exchange", from_hex("04 0000 00 03000000 8877665544332211 04 01 0200 f1ff 7777"),
             &ExchangeManager::Counters::dropped_no_exchange, true},
            {"a standalone ack of nothing", from_hex("04 0000 00 04000000 8877665544332211 03 10 0300 0000 01000000"),
             &ExchangeManager::Counters::acks_received, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            network.Forget();
            // Counter snapshots taken around a single datagram isolate the effect of each case
            // from the cases before it.
            const ExchangeManager::Counters before = counters();
            network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, c.datagram);
            const ExchangeManager::Counters after = counters();
            // Every datagram counts as received, well-formed or not.
            EXPECT_EQ(after.received, before.received + 1);
            // An acknowledgement of a message never sent finds nothing waiting, so acks_received
            // must not move.
            if (c.counter == &ExchangeManager::Counters::acks_received) {
                EXPECT_EQ(after.acks_received, before.acks_received);
            } else {
                EXPECT_EQ(after.*c.counter, before.*c.counter + 1);
            }
            // No case reaches a delegate, so `delivered` stays where it was.
            EXPECT_EQ(after.delivered, before.delivered);
            EXPECT_EQ(sent(network).size(), c.acknowledged ? 1u : 0u);
        }
        // Still answering.
        echo.answer = true;
        network.Forget();
        // A well-formed request after all the bad input still gets its normal answer, so no case
        // left the layer in a broken state.
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, from_peer(50, 0x05, kEchoRequest, 0x5555, {'o', 'k'}));
        ASSERT_EQ(sent(network).size(), 1u);
        EXPECT_EQ(decode_unsecured(sent(network)[0].payload).payload, Bytes({'r', 'e', ':', 'o', 'k'}));
    }));
}

// The peer's end of a secure session with the device: messages built and read with the
// stand-in's own codecs, the peer as the initiator.
struct SecurePeer {
    Transport::SecureSession session;
    uint32_t next_counter = 0x100;

    // Copies the device's parameters, takes the initiator role and swaps the two session ids, so
    // this end encrypts under the key the device decrypts with and the reverse.
    explicit SecurePeer(const Transport::SecureSessionParams& device_params) {
        Transport::SecureSessionParams p = device_params;
        p.role = Transport::SessionRole::kInitiator;
        p.local_session_id = device_params.peer_session_id;
        p.peer_session_id = device_params.local_session_id;
        vexo_check(session.Init(p) == CHIP_NO_ERROR);
    }
    Bytes Message(uint32_t counter, uint8_t flags, uint8_t opcode, uint16_t exchange, const Bytes& payload) {
        PacketHeader header;
        // A secure message is addressed by the receiver's session id, which for this end is the
        // device's local id.
        header.session_id = session.GetPeerSessionId();
        header.message_counter = counter;
        uint8_t buffer[256];
        size_t length = 0;
        vexo_check(header.Encode(MutableByteSpan(buffer, sizeof buffer), length) == CHIP_NO_ERROR);
        const size_t header_length = length;
        // The protocol header and payload are plaintext here; Encrypt below turns them into
        // ciphertext and adds the tag in place.
        const Bytes plain =
            cat({{static_cast<uint8_t>(flags | PayloadHeader::kFlagVendor), opcode}, le(exchange, 2), from_hex("f1ff 7777"), payload});
        memcpy(buffer + length, plain.data(), plain.size());
        length += plain.size();
        // Encryption is done in place in the 256-byte buffer and grows `length` by the tag, so a
        // message has to leave room for it.
        vexo_check(session.Encrypt(header, buffer, header_length, length, sizeof buffer) == CHIP_NO_ERROR);
        return Bytes(buffer, buffer + length);
    }
    // The plain payload (protocol header on) of a message from the device, or empty.
    Bytes Read(const Bytes& message, PacketHeader& header) {
        // Decrypt works in place, so a copy keeps the caller's bytes intact; `payload` then points
        // into the copy, which is copied out before return.
        Bytes copy = message;
        size_t header_length = 0;
        if (header.Decode(ByteSpan(copy.data(), copy.size()), header_length) != CHIP_NO_ERROR) return {};
        MutableByteSpan payload;
        if (session.Decrypt(header, copy.data(), header_length, copy.size(), payload) != CHIP_NO_ERROR) return {};
        return Bytes(payload.begin(), payload.end());
    }
};

TEST(MessageLayer, ASecureSessionCarriesEncryptedMessagesBothWaysAndRefusesReplays) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        TestNetwork& network = start(echo);
        Transport::SecureSessionParams p;
        p.role = Transport::SessionRole::kResponder;
        p.peer_session_id = 0x4321;
        // Different keys for each direction, so a reply readable under the R2I key shows the
        // device picked the responder's key.
        for (uint8_t i = 0; i < 16; ++i) {
            p.i2r_key[i] = i;
            p.r2i_key[i] = static_cast<uint8_t>(0xF0 | i);
        }
        RunOnStackThread([&] {
            ASSERT_EQ(device().GetSessions().AllocateSessionId(p.local_session_id), CHIP_NO_ERROR);
            Transport::SecureSession* session = nullptr;
            ASSERT_EQ(device().EstablishSecureSession(p, session), CHIP_NO_ERROR);
            EXPECT_EQ(device().GetSessions().FindSecure(p.local_session_id), session);
        });
        SecurePeer peer(p);
        // Counter 0x100 is 00 01 00 00 little-endian, the acknowledged value expected in the reply
        // and in the later re-acknowledgement.
        const Bytes request = peer.Message(0x100, 0x05, kEchoRequest, 0x3131, {'s', 'e', 'c'});
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, request);
        RunOnStackThread([&] { EXPECT_EQ(echo.received, std::vector<Bytes>{Bytes({'s', 'e', 'c'})}); });
        std::vector<SentDatagram> out = sent(network);
        ASSERT_EQ(out.size(), 1u);
        PacketHeader header;
        const Bytes plain = peer.Read(out[0].payload, header);
        // To the peer's session id, no node ids, the session's own counter; the reply
        // under the R2I key with the request acknowledged.
        EXPECT_EQ(header.session_id, 0x4321u);
        EXPECT_FALSE(header.source_node_id.HasValue());
        EXPECT_FALSE(header.destination_node_id.HasValue());
        EXPECT_EQ(to_hex(plain), to_hex(cat({from_hex("16 02 3131 f1ff 7777 00010000"), Bytes({'r', 'e', ':', 's', 'e', 'c'})})));
        // 8 bytes of header (no node ids), the encrypted plaintext of the same length, then a
        // 16-byte tag.
        EXPECT_EQ(out[0].payload.size(), 8 + plain.size() + 16);

        // The request replayed: acknowledged again, not handed on. A counter behind the
        // window: dropped the same way.
        network.Forget();
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, request);
        ASSERT_EQ(sent(network).size(), 1u);
        EXPECT_EQ(to_hex(peer.Read(sent(network)[0].payload, header)), to_hex(from_hex("02 10 3131 0000 00010000")));
        // This message moves the peer's highest counter to 0x300, so the next one, at 0x300 - 33,
        // lies behind the duplicate window.
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, peer.Message(0x300, 0x04, 0x03, 0x3131, {}));
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, peer.Message(0x300 - 33, 0x05, kEchoRequest, 0x3232, {}));
        RunOnStackThread([&] { EXPECT_EQ(echo.received.size(), 1u); });
        // Two duplicates: the replayed request and the one behind the window.
        EXPECT_EQ(counters().dropped_duplicate, 2u);

        // The session expired: its messages find no session.
        RunOnStackThread([&] { device().ExpireSession(device().GetSessions().FindSecure(p.local_session_id)); });
        network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, peer.Message(0x400, 0x05, kEchoRequest, 0x3333, {}));
        EXPECT_EQ(counters().dropped_unknown_session, 1u);
    }));
}

// A second message layer on the stack's thread, as a peer of the device on the test
// network: what it sends waits in `outbox` until the test hands it to the network.
struct PeerTransport : MessageTransport {
    std::deque<Bytes> outbox;
    // Queues each datagram without sending it; pump moves the queue to the network on the
    // simulation side.
    CHIP_ERROR SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) override {
        outbox.emplace_back(data, data + size);
        return CHIP_NO_ERROR;
    }
};

struct Client : ExchangeDelegate {
    std::vector<Bytes> answers;
    // Closes after the first answer without replying, so the answer's acknowledgement has to go
    // standalone.
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader&, ByteSpan payload) override {
        answers.emplace_back(payload.begin(), payload.end());
        ec->Close();
        return CHIP_NO_ERROR;
    }
    // Any timeout means an answer never arrived, which fails the test.
    void OnResponseTimeout(ExchangeContext*) override { ADD_FAILURE() << "no answer"; }
};

// The device as the peer layer sees it.
Inet::PeerAddress device_address() { return TestNetwork::DeviceOperationalPort(); }

// Carries datagrams both ways until neither side has anything more to say for `quiet_ms`.
void pump(TestNetwork& network, ExchangeManager& peer, PeerTransport& transport, size_t& seen, uint32_t quiet_ms = 600) {
    const Inet::PeerAddress from_device = device_address();
    uint32_t quiet = 0;
    while (quiet < quiet_ms) {
        std::deque<Bytes> outgoing;
        RunOnStackThread([&] { outgoing.swap(transport.outbox); });
        // The peer layer's datagrams enter the device as if from the peer's address and port.
        for (const Bytes& datagram : outgoing) network.SendUdp(network.DeviceAddress(), kPeerPort, 5540, datagram);
        const std::vector<SentDatagram> incoming = sent(network, seen);
        seen += incoming.size();
        for (const SentDatagram& d : incoming) {
            // The device's datagrams are handed to the peer layer on the stack thread, as if they
            // came from the device's operational port.
            RunOnStackThread([&] { peer.OnMessageReceived(d.payload.data(), d.payload.size(), from_device); });
        }
        // Quiet time grows only in 50 ms idle steps and is reset by any traffic; with 600 ms that
        // takes twelve idle rounds in a row.
        if (outgoing.empty() && incoming.empty()) {
            vexo_delay_ms(50);
            quiet += 50;
        } else {
            quiet = 0;
        }
    }
}

TEST(MessageLayer, TwoMessageLayersTalkUnsecuredThenOverTheSessionTheyEstablish) {
    EXPECT_SIM_OK(simtest::run([] {
        Echo echo;
        TestNetwork& network = start(echo);
        PeerTransport transport;
        ExchangeManager* peer = nullptr;
        Client client;
        Transport::UnsecuredSession* unsecured = nullptr;
        RunOnStackThread([&] {
            // A heap-allocated second layer on the same system layer, shut down and deleted at the
            // end of the test.
            peer = new ExchangeManager();
            ASSERT_EQ(peer->Init(&DeviceLayer::SystemLayer(), &transport), CHIP_NO_ERROR);
            unsecured = peer->NewUnsecuredSession(device_address(), ReliableMessageProtocolConfig());
            ASSERT_NE(unsecured, nullptr);
            ExchangeContext* ec = peer->NewContext(unsecured, &client);
            ASSERT_NE(ec, nullptr);
            const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
            EXPECT_EQ(ec->SendMessage(kEcho, kEchoRequest, ByteSpan(hello.data(), hello.size())), CHIP_NO_ERROR);
        });
        size_t seen = 0;
        pump(network, *peer, transport, seen);
        RunOnStackThread([&] {
            EXPECT_EQ(client.answers, std::vector<Bytes>{Bytes({'r', 'e', ':', 'h', 'e', 'l', 'l', 'o'})});
            // The request's acknowledgement rode on the answer; the answer's went standalone.
            EXPECT_EQ(device().GetCounters().standalone_acks_sent, 0u);
            // The peer sent one standalone acknowledgement, for the answer, because Client closes
            // without replying.
            EXPECT_EQ(peer->GetCounters().standalone_acks_sent, 1u);
            EXPECT_EQ(device().GetCounters().acks_received, 1u);
            EXPECT_EQ(peer->GetCounters().acks_received, 1u);
            EXPECT_EQ(device().GetCounters().retransmissions + peer->GetCounters().retransmissions, 0u);
            EXPECT_EQ(device().ActiveExchangeCount() + peer->ActiveExchangeCount(), 0u);
        });

        // Both ends establish the session from the same keys, each in its role.
        RunOnStackThread([&] {
            Transport::SecureSessionParams d;
            d.role = Transport::SessionRole::kResponder;
            Transport::SecureSessionParams i;
            i.role = Transport::SessionRole::kInitiator;
            // Each side takes a local id from its own table, then names the other's as its peer
            // id.
            ASSERT_EQ(device().GetSessions().AllocateSessionId(d.local_session_id), CHIP_NO_ERROR);
            ASSERT_EQ(peer->GetSessions().AllocateSessionId(i.local_session_id), CHIP_NO_ERROR);
            d.peer_session_id = i.local_session_id;
            i.peer_session_id = d.local_session_id;
            for (uint8_t k = 0; k < 16; ++k) {
                // Identical keys on both sides; only the roles decide which key each end uses to
                // encrypt.
                d.i2r_key[k] = i.i2r_key[k] = static_cast<uint8_t>(k * 3);
                d.r2i_key[k] = i.r2i_key[k] = static_cast<uint8_t>(k * 5 + 1);
            }
            Transport::SecureSession* device_session = nullptr;
            Transport::SecureSession* peer_session = nullptr;
            ASSERT_EQ(device().EstablishSecureSession(d, device_session), CHIP_NO_ERROR);
            ASSERT_EQ(peer->EstablishSecureSession(i, peer_session), CHIP_NO_ERROR);
            ExchangeContext* ec = peer->NewContext(peer_session, &client);
            ASSERT_NE(ec, nullptr);
            const Bytes secret = {'s'};
            EXPECT_EQ(ec->SendMessage(kEcho, kEchoRequest, ByteSpan(secret.data(), secret.size())), CHIP_NO_ERROR);
        });
        pump(network, *peer, transport, seen);
        RunOnStackThread([&] {
            ASSERT_EQ(client.answers.size(), 2u);
            EXPECT_EQ(client.answers[1], Bytes({'r', 'e', ':', 's'}));
            // No bad tags on either side confirms that the two roles chose matching keys.
            EXPECT_EQ(device().GetCounters().dropped_bad_tag + peer->GetCounters().dropped_bad_tag, 0u);
            peer->Shutdown();
            delete peer;
        });
    }));
}

}  // namespace

// Records each session end it is told of, with the exchanges the layer still had then;
// with `leave`, it goes from its own call.
struct SessionEnds : SessionReleaseObserver {
    ExchangeManager* layer = nullptr;
    bool leave = false;
    std::vector<const Transport::Session*> ended;
    std::vector<size_t> exchanges_then;
    // The session and the live exchange count are recorded before any removal, so even the
    // observer that leaves has its call recorded.
    void OnSessionReleased(const Transport::Session* session) override {
        ended.push_back(session);
        exchanges_then.push_back(layer->ActiveExchangeCount());
        if (leave) layer->RemoveSessionReleaseObserver(this);
    }
};

struct Silent : ExchangeDelegate {
    CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader&, ByteSpan) override { return CHIP_NO_ERROR; }
    // Ignores timeouts, so the exchange it serves stays open until the session ends.
    void OnResponseTimeout(ExchangeContext*) override {}
};

TEST(MessageLayer, ASessionsEndIsToldToItsObserversOnceItsExchangesAreAborted) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        RunOnStackThread([] {
            matter_testing::SecurePair pair;
            ExchangeManager& device = pair.Device();
            SessionEnds told, removed, leaving;
            for (SessionEnds* observer : {&told, &removed, &leaving}) {
                observer->layer = &device;
                device.AddSessionReleaseObserver(observer);
            }
            leaving.leave = true;
            // Added and then removed before the session ends, so it must not be told.
            device.RemoveSessionReleaseObserver(&removed);
            Silent delegate;
            ASSERT_NE(device.NewContext(pair.DeviceSession(), &delegate), nullptr);
            ASSERT_EQ(device.ActiveExchangeCount(), 1u);

            // (The one that leaves from its call is told first: the others are still told.)
            Transport::SecureSession* session = pair.DeviceSession();
            // Expiry aborts the open exchange, then tells the observers still registered.
            device.ExpireSession(session);
            ASSERT_EQ(told.ended.size(), 1u);
            EXPECT_EQ(told.ended[0], session);
            // Zero exchanges at the moment of the call shows the aborts came before the
            // notification.
            EXPECT_EQ(told.exchanges_then[0], 0u);
            EXPECT_EQ(leaving.ended.size(), 1u);
            EXPECT_TRUE(removed.ended.empty());
            // Once only.
            device.ExpireSession(session);
            EXPECT_EQ(told.ended.size(), 1u);
            device.RemoveSessionReleaseObserver(&told);
        });
    }));
}
