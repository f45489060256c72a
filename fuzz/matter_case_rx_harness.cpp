/*
 * Drives a CASE responder on a simulated device with a script taken from the input, on the Matter
 * stack thread. Each step injects a built peer message or a raw datagram, pauses, or runs a round
 * of a controller's own handshake carried between two in-memory message layers. Every datagram the
 * device sends must decode as a packet header, and the responder must never run more handshakes
 * than it has slots. At the end, a session the controller completed must match one the device
 * established, and no handshake may remain after the response timeout. Fabrics and credentials are
 * made once; each input gets a fresh World, torn down on the stack thread.
 */
#include "matter_case_rx_harness.h"

#include <string.h>

#include <deque>
#include <memory>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "matter/messaging/exchange.h"
#include "matter/secure_channel/case_exchange.h"
#include "matter_testing/case_credentials.h"
#include "matter_testing/message_outbox.h"
#include "matter_testing/stack_fixture.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::Messaging;
using matter_testing::LinkLocalPeer;
using matter_testing::MessageOutbox;
using matter_testing::RunOnStackThread;
using matter_testing::TestCredentials;
using matter_testing::TestFabric;
using Bytes = std::vector<uint8_t>;

constexpr FabricIndex kDeviceFabric = 1;
constexpr FabricIndex kControllerFabric = 3;
constexpr NodeId kDeviceNode = 0x0102030405060708ull;
// Chosen by the low two bits of an injected message's op.
constexpr uint8_t kOpcodes[4] = {0x30, 0x32, 0x40, 0x31};

// Records the controller's outcome: calls counts completions, and session is kept only on success.
struct Done : Case::InitiatorClient::Callback {
    int calls = 0;
    Transport::SecureSession* session = nullptr;
    void OnCaseComplete(CHIP_ERROR result, Transport::SecureSession* s, Case::Failure) override {
        ++calls;
        session = result == CHIP_NO_ERROR ? s : nullptr;
    }
};

// Collects every session the responder reports, to be matched against the controller's.
struct Established : Case::ResponderObserver {
    std::vector<Transport::SecureSession*> sessions;
    void OnCaseEstablished(Transport::SecureSession& session) override { sessions.push_back(&session); }
};

// The fabrics: made once (their keys take time).
struct Fabrics {
    TestFabric shared = TestFabric::Make(0xFAB1, 0x31);
    TestFabric other = TestFabric::Make(0xFAB2, 0x62);
    TestCredentials device;
    TestCredentials controller;
    // The device holds both fabrics and the controller only the shared one; the client asks for
    // kDeviceNode, the device's node on the shared fabric.
    Fabrics() {
        device.Add(2, other, 0x77);
        device.Add(kDeviceFabric, shared, kDeviceNode);
        controller.Add(kControllerFabric, shared, 0xC0C0);
    }
};

// The platform is started before the first fabric is made; both then last for the run.
Fabrics& fabrics() {
    static Fabrics* f = nullptr;
    if (f == nullptr) {
        matter_testing::StartPlatform();
        f = new Fabrics();
    }
    return *f;
}

// The two message layers of one input.
struct World {
    MessageOutbox device_out;
    MessageOutbox controller_out;
    ExchangeManager device;
    ExchangeManager controller;
    Case::ResponderServer responder;
    Established established;
    Case::InitiatorClient client;
    Done done;
    bool client_started = false;
    // Incremented before each use, so the first injected message carries 0x5001.
    uint32_t counter = 0x5000;
    const Inet::PeerAddress device_address = LinkLocalPeer(1, 5540);
    const Inet::PeerAddress controller_address = LinkLocalPeer(2, 5541);
    // Three distinct link-local addresses: the device, the controller and the scripted peer.
    const Inet::PeerAddress peer_address = LinkLocalPeer(3, 5542);
};

// Only the header is decoded; the payload is not judged.
void check_sent(const Bytes& datagram) {
    PacketHeader header;
    size_t length = 0;
    vexo_check(header.Decode(ByteSpan(datagram.data(), datagram.size()), length) == CHIP_NO_ERROR,
               "the device sent a message whose header does not decode");
}

// The device's datagrams go to the controller (those to the peer are checked and dropped).
void carry(World& w, const uint8_t* mask, size_t mask_length) {
    // At most 4 rounds. Each round first swaps out both outboxes, so messages sent while
    // delivering wait for the next round. Carrying ends early once a round finds both outboxes
    // empty.
    for (int round = 0; round < 4; ++round) {
        std::deque<Bytes> from_device, from_controller;
        from_device.swap(w.device_out.datagrams);
        from_controller.swap(w.controller_out.datagrams);
        bool first = true;
        for (Bytes& d : from_controller) {
            // Only a round's first controller datagram is masked. XORing starts after 22 bytes, or
            // 26 when byte 16 has the ack flag, and stops at the end of the mask or the datagram.
            // A 100-byte datagram without ack and a 5-byte mask changes bytes 22 to 26.
            if (first && mask != nullptr && d.size() > 22) {
                const size_t start = 22 + ((d[16] & PayloadHeader::kFlagAck) ? 4 : 0);
                for (size_t i = 0; i < mask_length && start + i < d.size(); ++i) d[start + i] ^= mask[i];
            }
            first = false;
            w.device.OnMessageReceived(d.data(), d.size(), w.controller_address);
        }
        for (const Bytes& d : from_device) {
            check_sent(d);
            w.controller.OnMessageReceived(d.data(), d.size(), w.device_address);
        }
        if (from_device.empty() && from_controller.empty()) break;
    }
}

// An unsecured message of the peer as the initiator of exchange `slot`.
Bytes peer_message(World& w, uint8_t op, const uint8_t* bytes, size_t length) {
    // Bits 2 to 4 of op pick one of 8 slots, which sets the peer's node id and the exchange id;
    // bits 0 and 1 pick the opcode. For example, op 0x1D gives slot 7 and kOpcodes[1].
    const uint8_t slot = (op >> 2) & 7;
    Bytes m = {PacketHeader::kFlagSourceNodeId, 0x00, 0x00, 0x00};
    const uint32_t counter = ++w.counter;
    // The counter, then the node id, low byte first.
    for (size_t i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    const uint64_t node = 0xE0E0E0E0E0E0E000ull | slot;
    for (size_t i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(node >> (8 * i)));
    m.push_back(PayloadHeader::kFlagInitiator | PayloadHeader::kFlagReliable);
    m.push_back(kOpcodes[op & 3]);
    // Exchange id 0x40 + slot, low byte first, so each slot keeps one exchange across steps.
    m.push_back(static_cast<uint8_t>(0x40 + slot));
    m.push_back(0x00);
    m.push_back(0x00);  // protocol: the secure channel
    m.push_back(0x00);
    // The input's bytes follow unchanged as the payload.
    m.insert(m.end(), bytes, bytes + length);
    return m;
}

}  // namespace

void matter_case_rx_feed(const uint8_t* data, size_t size) {
    Fabrics& f = fabrics();
    // The World lives on the heap so it can be destroyed on the stack thread at the end.
    auto world = std::make_unique<World>();
    World& w = *world;
    RunOnStackThread([&] {
        vexo_check(w.device.Init(&DeviceLayer::SystemLayer(), &w.device_out) == CHIP_NO_ERROR);
        vexo_check(w.controller.Init(&DeviceLayer::SystemLayer(), &w.controller_out) == CHIP_NO_ERROR);
        vexo_check(w.responder.Init(w.device, f.device, &w.established) == CHIP_NO_ERROR);
    });

    size_t at = 0;
    // Each step is an op byte, a length byte, and then up to that many bytes, cut at the input's
    // end; a lone last byte is ignored.
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        const uint8_t* bytes = data + at;
        at += length;

        // A pause in simulated time, off the stack thread, of (first byte + 1) × 100 ms: a first
        // byte of 4 waits 500 ms, and no bytes waits 100 ms.
        if (op == 0x82) {
            vexo_delay_ms((length > 0 ? bytes[0] + 1u : 1u) * 100u);
            continue;
        }
        RunOnStackThread([&] {
            // Below 0x80 a peer message is built; 0x83 delivers the bytes as a raw datagram; 0x80
            // and 0x81 carry traffic, with 0x81 masking the first controller datagram with the
            // step's bytes. Any other op only runs the checks below.
            if (op < 0x80) {
                const Bytes m = peer_message(w, op, bytes, length);
                w.device.OnMessageReceived(m.data(), m.size(), w.peer_address);
            } else if (op == 0x83) {
                w.device.OnMessageReceived(bytes, length, w.peer_address);
            } else if (op == 0x80 || op == 0x81) {
                // A start is tried again on a later step only while no start has succeeded, the
                // client is not running and it has not completed.
                if (!w.client_started && !w.client.IsRunning() && w.done.calls == 0) {
                    w.client_started = w.client.Start(w.controller, w.device_address, ReliableMessageProtocolConfig(), f.controller,
                                                      kControllerFabric, kDeviceNode, w.done) == CHIP_NO_ERROR;
                }
                carry(w, op == 0x81 ? bytes : nullptr, length);
            }
            // What went to the peer is only checked.
            for (const Bytes& d : w.device_out.datagrams) check_sent(d);
            vexo_check(w.responder.RunningHandshakes() <= Case::ResponderServer::kMaxHandshakes,
                       "more attempts than the responder has slots");
        });
    }

    // A last carry delivers what the steps left in the outboxes before the sessions are compared.
    RunOnStackThread([&] {
        carry(w, nullptr, 0);
        if (w.done.session != nullptr) {
            // Established on both ends, with each other's session ids.
            bool found = false;
            // The device's session must have the controller's local id as its peer id, and the
            // other way round.
            for (Transport::SecureSession* s : w.established.sessions) {
                found = found || (s->GetPeerSessionId() == w.done.session->GetLocalSessionId() &&
                                  s->GetLocalSessionId() == w.done.session->GetPeerSessionId());
            }
            vexo_check(found, "the controller has a session the device does not");
        }
    });
    // Every attempt left ends by its timeout or its retransmissions.
    vexo_delay_ms(static_cast<uint32_t>(Case::ResponderServer::kResponseTimeout.count()) + 1000);
    RunOnStackThread([&] {
        vexo_check(w.responder.RunningHandshakes() == 0, "an attempt outlived the responder's timeout");
        w.responder.Shutdown();
        w.device.Shutdown();
        w.controller.Shutdown();
    });
    // The World is destroyed on the stack thread, where its objects were made and used.
    RunOnStackThread([&] { world.reset(); });
}

}  // namespace fuzz
