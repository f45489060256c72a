/*
 * Feeds length-prefixed datagrams to the device's operational port, then checks that the message
 * layer kept its promises. On the first call it starts the stack, registers Responder for the
 * vendor protocol and gives the device one secure session. The peer end of that session is built
 * lazily by peer_session, and it lets seal encrypt inputs and check_sent authenticate replies.
 * Each call restarts the PASE responder on an open window and snapshots two received counters. It
 * then replays the datagrams, compares the counters, aborts the exchanges Responder still holds,
 * waits 8 s and sends a fresh request that must be answered.
 */
#include "matter_msg_rx_harness.h"

#include <string.h>

#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "matter/app/server.h"
#include "matter/messaging/exchange.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::Messaging;
using matter_testing::RunOnStackThread;
using matter_testing::TestNetwork;
using Bytes = std::vector<uint8_t>;

// Bits of each datagram's header byte; bits 4 to 7 are ignored.
constexpr uint8_t kSealed = 0x01;
constexpr uint8_t kOtherPort = 0x02;
constexpr uint8_t kShortWait = 0x04;
constexpr uint8_t kLongWait = 0x08;
// Keeps the 16-bit big-endian length within 0 to 2047, so 0xFFFF becomes 2047 and 0x0812 becomes
// 18.
constexpr size_t kLengthMask = 0x7FF;
constexpr Protocols::Id kVendorProtocol{0xFFF1, 0x7777};
// The ids are mirrored: the device's side uses 0x0A0A locally, the peer's end uses it as its peer
// id, and check_sent requires every secured message the device sends to carry 0x0B0B.
constexpr uint16_t kDeviceSessionId = 0x0A0A;
constexpr uint16_t kPeerSessionId = 0x0B0B;

ExchangeManager& device() { return Server::GetInstance().GetExchangeManager(); }

// The harness's protocol handler, by the opcode's two low bits.
struct Responder : ExchangeDelegate, UnsolicitedMessageHandler {
    // Exchanges that have received at least one message and have not reported closing yet;
    // AbortAll drains it.
    std::vector<ExchangeContext*> open;

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, const Transport::Session&,
                                            ExchangeDelegate*& delegate) override {
        // Taking every unsolicited message of the protocol routes it to OnMessageReceived on this
        // same object.
        delegate = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override {
        bool known = false;
        // An exchange is recorded once even when several messages arrive on it, so the single
        // erase in OnExchangeClosing removes it fully.
        for (ExchangeContext* e : open) known = known || e == ec;
        if (!known) open.push_back(ec);
        // The reply is a marker byte and the payload size cut to 8 bits, e.g. a 300-byte payload
        // is answered with 0xA5 0x2C.
        const uint8_t answer[] = {0xA5, static_cast<uint8_t>(payload.size())};
        // Opcode 5 gives 5 & 3 = 1, so the reply asks for no acknowledgement and the exchange
        // stays open.
        switch (header.opcode & 3) {
        case 0:
            (void)ec->SendMessage(header.protocol, header.opcode, ByteSpan(answer, sizeof answer));
            ec->Close();
            break;
        case 1:
            (void)ec->SendMessage(header.protocol, header.opcode, ByteSpan(answer, sizeof answer),
                                  SendFlags(SendMessageFlags::kNoAutoRequestAck));
            // The exchange is left open and stays in open until the stack closes it or AbortAll
            // aborts it.
            break;
        case 2:
            (void)ec->SendStatusReport(Protocols::StatusReport::SecureChannel(
                Protocols::GeneralStatusCode::kFailure, Protocols::SecureChannel::StatusCode::kInvalidParameter));
            ec->Close();
            break;
        default:
            break;
        }
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
    void OnExchangeClosing(ExchangeContext* ec) override {
        for (size_t i = 0; i < open.size(); ++i) {
            if (open[i] == ec) {
                open.erase(open.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    // The loop ends only if each Abort leads to OnExchangeClosing removing the front entry, since
    // nothing else here shrinks open.
    void AbortAll() {
        while (!open.empty()) open.front()->Abort();
    }
};

// One instance for the whole run, registered on the first call; its open list carries over only
// until the next AbortAll.
Responder responder;

// The device's side; peer_session swaps the role and the ids but keeps both keys, so the two ends
// share them.
Transport::SecureSessionParams session_params() {
    Transport::SecureSessionParams p;
    p.role = Transport::SessionRole::kResponder;
    p.local_session_id = kDeviceSessionId;
    p.peer_session_id = kPeerSessionId;
    memset(p.i2r_key, 0x11, sizeof p.i2r_key);
    memset(p.r2i_key, 0x22, sizeof p.r2i_key);
    return p;
}

// The peer's end of the secure session.
Transport::SecureSession& peer_session() {
    // Built once on first use and kept for the run.
    static Transport::SecureSession* session = [] {
        auto* s = new Transport::SecureSession();
        Transport::SecureSessionParams p = session_params();
        p.role = Transport::SessionRole::kInitiator;
        p.local_session_id = kPeerSessionId;
        p.peer_session_id = kDeviceSessionId;
        vexo_check(s->Init(p) == CHIP_NO_ERROR);
        return s;
    }();
    return *session;
}

Bytes seal(const uint8_t* data, size_t size) {
    // Up to four leading bytes form the counter, little-endian: 01 02 03 04 gives 0x04030201. With
    // fewer than four bytes, the missing high bytes stay zero and the plain payload is empty.
    uint32_t counter = 0;
    for (size_t i = 0; i < 4 && i < size; ++i) counter |= uint32_t{data[i]} << (8 * i);
    const size_t plain = size > 4 ? size - 4 : 0;
    PacketHeader header;
    header.session_id = kDeviceSessionId;
    header.message_counter = counter;
    // message.size() is the room Encrypt may fill; after the call, total is taken as the sealed
    // length.
    Bytes message(PacketHeader::kMinLength + plain + Transport::kMessageTagLength);
    size_t length = 0;
    vexo_check(header.Encode(MutableByteSpan(message.data(), message.size()), length) == CHIP_NO_ERROR);
    if (plain > 0) memcpy(message.data() + length, data + 4, plain);
    size_t total = length + plain;
    vexo_check(peer_session().Encrypt(header, message.data(), length, total, message.size()) == CHIP_NO_ERROR);
    message.resize(total);
    return message;
}

void check_sent(const TestNetwork& network) {
    for (const matter_testing::SentDatagram& d : network.Datagrams()) {
        // Only datagrams from the operational port are checked; unsecured ones pass once their
        // header decodes.
        if (d.source_port != 5540) continue;
        Bytes copy = d.payload;
        PacketHeader header;
        size_t length = 0;
        vexo_check(header.Decode(ByteSpan(copy.data(), copy.size()), length) == CHIP_NO_ERROR,
                   "the device sent a message whose header does not decode");
        if (header.IsUnsecured()) continue;
        vexo_check(header.session_id == kPeerSessionId, "the device sent on a session the peer does not have");
        MutableByteSpan payload;
        vexo_check(peer_session().Decrypt(header, copy.data(), length, copy.size(), payload) == CHIP_NO_ERROR,
                   "the device sent a secure message that does not authenticate");
    }
}

// Strictly increasing from 0x10000001, so each final request carries a counter no earlier one had.
uint32_t unique_counter() {
    static uint32_t next = 0x10000000;
    return ++next;
}

}  // namespace

void matter_msg_rx_feed(const uint8_t* data, size_t size) {
    // Null only before the first call, so it also marks whether the stack was started.
    static TestNetwork* network = nullptr;
    if (network == nullptr) {
        matter_testing::StartStack();
        network = &TestNetwork::Join();
        RunOnStackThread([] {
            vexo_check(device().RegisterUnsolicitedMessageHandlerForProtocol(kVendorProtocol, &responder) == CHIP_NO_ERROR);
            Transport::SecureSession* session = nullptr;
            vexo_check(device().EstablishSecureSession(session_params(), session) == CHIP_NO_ERROR);
        });
    }
    // A fresh attempt of the server's PASE responder on an open window for each input.
    RunOnStackThread([] {
        CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
        Pase::ResponderServer& pase = Server::GetInstance().GetPaseResponder();
        // Shutdown before Init gives each input a PASE responder with no handshake state from the
        // input before.
        pase.Shutdown();
        vexo_check(pase.Init(device(), window) == CHIP_NO_ERROR);
        if (!window.IsCommissioningWindowOpen()) vexo_check(window.OpenBasicCommissioningWindow() == CHIP_NO_ERROR);
    });
    network->Forget();
    // Both counters are read before and after on the stack's thread, and their growth must be
    // equal.
    uint32_t layer_before = 0;
    uint32_t port_before = 0;
    RunOnStackThread([&] {
        layer_before = device().GetCounters().received;
        port_before = Server::GetInstance().GetOperationalPortCounters().received;
    });

    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t header = data[at];
        // For example, header 01 followed by 00 10 gives a sealed 16-byte datagram.
        size_t length = (size_t{data[at + 1]} << 8 | data[at + 2]) & kLengthMask;
        at += 3;
        // A length past the input's end is cut to what is left, so the last datagram may be short.
        if (length > size - at) length = size - at;
        const Bytes payload = header & kSealed ? seal(data + at, length) : Bytes(data + at, data + at + length);
        at += length;
        // With both wait bits set, 5.25 s pass before the send.
        if (header & kShortWait) vexo_delay_ms(250);
        if (header & kLongWait) vexo_delay_ms(5000);
        // Bit 1 picks source port 5541 instead of 49152; the destination is always 5540.
        network->SendUdp(network->DeviceAddress(), header & kOtherPort ? 5541 : 49152, 5540, payload);
    }
    check_sent(*network);
    RunOnStackThread([&] {
        vexo_check(device().GetCounters().received - layer_before ==
                       Server::GetInstance().GetOperationalPortCounters().received - port_before,
                   "a datagram of the port did not reach the message layer");
        // Aborts what opcodes 1 and 3 left open, so no exchange carries into the next input.
        responder.AbortAll();
    });

    // Still answering: a request from a new ephemeral initiator, once every message still
    // waiting for its acknowledgement reached the retransmission limit.
    vexo_delay_ms(8000);
    network->Forget();
    Bytes request = {0x04, 0x00, 0x00, 0x00};
    const uint32_t counter = unique_counter();
    for (size_t i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    // For counter 0x10000001 these eight bytes are 5B 5A 5A 4A, twice, so they also differ from
    // one request to the next.
    for (size_t i = 0; i < 8; ++i) request.push_back(static_cast<uint8_t>(counter >> (8 * (i % 4))) ^ 0x5A);
    const Bytes protocol_header = {0x15, 0x04, 0x01, 0x00, 0xF1, 0xFF, 0x77, 0x77};
    request.insert(request.end(), protocol_header.begin(), protocol_header.end());
    // Port 49153 is never used by a fed datagram, so any datagram to it is the reply.
    network->SendUdp(network->DeviceAddress(), 49153, 5540, request);
    bool answered = false;
    for (const matter_testing::SentDatagram& d : network->Datagrams()) {
        if (d.source_port == 5540 && d.destination_port == 49153) answered = true;
    }
    vexo_check(answered, "the message layer no longer answers");
    RunOnStackThread([] { responder.AbortAll(); });
}

}  // namespace fuzz
