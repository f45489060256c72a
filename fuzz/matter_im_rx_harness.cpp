/*
 * Runs the input's interaction model messages from a controller into a fresh
 * InteractionModelEngine over a SecurePair, then waits for the engine to end its exchanges and
 * checks that a read is still answered. The Controller keeps four exchange slots that the input's
 * headers pick. It answers the ReportData messages that need it, and its slots clear themselves as
 * exchanges close. The pair, the engine and the client are created and deleted on the stack
 * thread. The client is deleted first, then the engine after Shutdown, then the pair.
 */
#include "matter_im_rx_harness.h"

#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "matter/app/im_engine.h"
#include "matter/app/im_messages.h"
#include "matter/core/logging.h"
#include "matter_testing/im_client.h"
#include "matter_testing/secure_pair.h"
#include "matter_testing/stack_fixture.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::Messaging;
using matter_testing::RunOnStackThread;
using Bytes = std::vector<uint8_t>;
using Protocols::InteractionModel::MsgType;

// Bits 0-1 pick the exchange slot, bit 2 forces a new exchange, bit 3 waits 300 ms and bit 4 waits
// 5 s. The 11-bit mask caps a length at 2047.
constexpr uint8_t kExchangeMask = 0x03;
constexpr uint8_t kNewExchange = 0x04;
constexpr uint8_t kShortWait = 0x08;
constexpr uint8_t kLongWait = 0x10;
constexpr size_t kLengthMask = 0x7FF;
constexpr size_t kExchanges = 4;

// The controller's end of the exchanges: checks what the device sends, goes on with
// chunked reports and answers a subscription's every report (the priming's and those
// the device sends on exchanges of its own).
struct Controller : ExchangeDelegate, UnsolicitedMessageHandler {
    // These are indexed by the header's two low bits. OnExchangeClosing clears a slot, so a closed
    // exchange is replaced on its next use.
    ExchangeContext* exchanges[kExchanges] = {};

    // Unsolicited ReportData from the device, such as a subscription's later reports, is given
    // this delegate.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, const Transport::Session&,
                                            ExchangeDelegate*& delegate) override {
        delegate = this;
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) override {
        vexo_check(header.protocol == Protocols::kInteractionModel, "the engine answered in another protocol");
        vexo_check(payload.size() <= Protocols::InteractionModel::kMaxPayloadLength, "a payload longer than a message holds");
        TLV::TLVReader reader;
        vexo_check(app::OpenMessage(payload, reader) == CHIP_NO_ERROR, "the engine sent something that is not a message");
        // A field with tag 0 is taken as a subscription's mark, and tag 3 is read as the "more
        // chunks" flag. Either one gets a StatusResponse Success.
        if (header.opcode == static_cast<uint8_t>(MsgType::ReportData)) {
            bool more = false;
            bool subscription = false;
            (void)app::ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
                subscription = subscription || tag == 0;
                return tag == 3 ? r.Get(more) : CHIP_NO_ERROR;
            });
            if (more || subscription) {
                uint8_t buffer[16];
                MutableByteSpan out(buffer, sizeof buffer);
                vexo_check(app::EncodeStatusResponse(Protocols::InteractionModel::Status::Success, out) == CHIP_NO_ERROR);
                (void)ec->SendMessage(Protocols::kInteractionModel, static_cast<uint8_t>(MsgType::StatusResponse), out);
                // A report the device sent on an exchange of its own ends with the answer
                // to its last chunk.
                if (!ec->IsInitiator() && !more) ec->Close();
            }
        }
        return CHIP_NO_ERROR;
    }
    // Timeouts need no action, because the device-side wait loop below decides whether things
    // ended.
    void OnResponseTimeout(ExchangeContext*) override {}
    void OnExchangeClosing(ExchangeContext* ec) override {
        for (ExchangeContext*& e : exchanges) {
            if (e == ec) e = nullptr;
        }
    }
    // Aborts every exchange still held and empties every slot, so no exchange outlives the input
    // with this stack-local delegate.
    void AbortAll() {
        for (ExchangeContext*& e : exchanges) {
            if (e != nullptr) e->Abort();
            e = nullptr;
        }
    }
};

}  // namespace

// Only the stack is shared across calls; the pair, the engine and the handler registration are
// made new for each input.
void matter_im_rx_feed(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        matter_testing::StartStack();
        started = true;
    }
    matter_testing::SecurePair* pair = nullptr;
    app::InteractionModelEngine* engine = nullptr;
    Controller controller;
    RunOnStackThread([&] {
        pair = new matter_testing::SecurePair();
        engine = new app::InteractionModelEngine();
        vexo_check(engine->Init(pair->Device(), nullptr) == CHIP_NO_ERROR);
        vexo_check(pair->Controller().RegisterUnsolicitedMessageHandlerForType(
                       Protocols::kInteractionModel, static_cast<uint8_t>(MsgType::ReportData), &controller) == CHIP_NO_ERROR);
    });

    size_t at = 0;
    // Each message has a 4-byte head: the header byte, the opcode and a big-endian length, cut to
    // what remains of the input.
    while (at + 4 <= size) {
        const uint8_t header = data[at];
        const uint8_t opcode = data[at + 1];
        size_t length = (size_t{data[at + 2]} << 8 | data[at + 3]) & kLengthMask;
        at += 4;
        if (length > size - at) length = size - at;
        const ByteSpan payload(data + at, length);
        at += length;
        if (header & kShortWait) vexo_delay_ms(300);
        if (header & kLongWait) vexo_delay_ms(5000);
        // Pumping before the send delivers what is pending, and pumping after it lets the device
        // answer. A forced new exchange aborts the old one in the same slot. When NewContext
        // returns null, nothing is sent.
        RunOnStackThread([&] {
            pair->Pump();
            ExchangeContext*& ec = controller.exchanges[header & kExchangeMask];
            if ((header & kNewExchange) || ec == nullptr) {
                if (ec != nullptr) ec->Abort();
                ec = pair->Controller().NewContext(pair->ControllerSession(), &controller);
            }
            if (ec != nullptr) (void)ec->SendMessage(Protocols::kInteractionModel, opcode, payload);
            pair->Pump();
        });
    }
    RunOnStackThread([&] {
        pair->Pump();
        controller.AbortAll();
        const ExchangeManager::Counters c = pair->Controller().GetCounters();
        // Any message from the device that the controller dropped as undecryptable or malformed
        // stops the run.
        vexo_check(c.dropped_bad_tag == 0 && c.dropped_malformed == 0, "the device sent a message that does not open");
    });

    // Every exchange the engine holds ends: a chunked report waits for its answer
    // 10 s at the most, a timed request its timeout and a second; then the device's
    // message layer has every answer acknowledged (and so a free exchange for the read).
    for (int waited = 0; waited < 80; ++waited) {
        bool idle = false;
        RunOnStackThread([&] {
            pair->Pump();
            idle = engine->ActiveHandlerCount() == 0 && pair->Device().ActiveExchangeCount() == 0;
        });
        if (idle) break;
        vexo_delay_ms(1000);
    }
    RunOnStackThread([&] { vexo_check(engine->ActiveHandlerCount() == 0, "an exchange of the engine never ended"); });

    // Still answering.
    matter_testing::ImClient* client = nullptr;
    // Reads OnOff on endpoint 1 and waits up to 20 rounds of 100 ms for the result.
    RunOnStackThread([&] {
        client = new matter_testing::ImClient(pair->Controller(), pair->ControllerSession());
        vexo_check(client->Read({app::AttributePathIB::Concrete(app::ConcreteAttributePath(1, 6, 0))}) == CHIP_NO_ERROR);
        pair->Pump();
    });
    for (int i = 0; i < 20; ++i) {
        bool done = false;
        RunOnStackThread([&] {
            pair->Pump();
            done = client->GetResult().done;
        });
        if (done) break;
        vexo_delay_ms(100);
    }
    RunOnStackThread([&] {
        const matter_testing::ImClient::Result& r = client->GetResult();
        // The state of the failed read is logged before the check stops the run.
        if (!r.done || r.values.size() != 1) {
            ChipLogError(Test, "Read: done %d error %s values %u statuses %u status response %d messages %u handlers %u",
                         r.done, r.error.Format(), static_cast<unsigned>(r.values.size()),
                         static_cast<unsigned>(r.attribute_statuses.size()), r.has_status_response ? static_cast<int>(r.status_response) : -1,
                         static_cast<unsigned>(r.messages.size()), static_cast<unsigned>(engine->ActiveHandlerCount()));
        }
        vexo_check(r.done && r.values.size() == 1, "the engine no longer answers a read");
        delete client;
        // Shutdown must drop every subscription, and only then are the engine and the pair
        // deleted.
        vexo_check(engine->SubscriptionCount() <= app::InteractionModelEngine::kMaxSubscriptions, "more subscriptions than held");
        engine->Shutdown();
        vexo_check(engine->SubscriptionCount() == 0, "a subscription outlived the engine");
        delete engine;
        delete pair;
    });
}

}  // namespace fuzz
