#include "mdns_rx_harness.h"

#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "matter/app/server.h"
#include "matter_testing/operational_fabric.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "nwp/mdns_querier.h"

namespace fuzz {
namespace {

using namespace chip;
using matter_testing::RunOnStackThread;
using matter_testing::TestNetwork;

constexpr uint8_t kToDevice = 0x01;
constexpr uint8_t kFromOtherPort = 0x02;
constexpr uint8_t kSecondPasses = 0x04;
constexpr uint8_t kWindowAgain = 0x08;
constexpr size_t kLengthMask = 0x7FF;
constexpr size_t kMaxFrame = 1514;
const matter_testing::Ipv6Bytes kGroup{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB};

// Opens the window unless it is open (a long run outlasts its 15 minutes).
void open_window() {
    RunOnStackThread([] {
        CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
        if (!window.IsCommissioningWindowOpen()) vexo_check(window.OpenBasicCommissioningWindow() == CHIP_NO_ERROR);
    });
}

Dnssd::Advertiser::Counters counters() {
    Dnssd::Advertiser::Counters c;
    RunOnStackThread([&] { c = Server::GetInstance().GetAdvertiser().GetCounters(); });
    return c;
}

uint32_t outcomes(const Dnssd::Advertiser::Counters& c) {
    return c.queries_answered + c.nothing_to_answer + c.ignored + c.dropped_malformed + c.dropped_too_long;
}

// What the device sent: frames of the link's size, and its mDNS datagrams responses that
// decode.
void check_sent(const TestNetwork& network) {
    for (const std::vector<uint8_t>& frame : network.Frames()) {
        vexo_check(frame.size() <= kMaxFrame, "a frame longer than Ethernet's");
    }
    for (const matter_testing::SentDatagram& datagram : network.Datagrams()) {
        if (datagram.source_port != 5353) continue;
        const auto message = sim::nwp::mdns::decode(datagram.payload);
        vexo_check(message.has_value(), "the responder sent a message that does not decode");
        vexo_check((message->flags & 0x8000) != 0, "the responder sent something other than a response");
        vexo_check(!message->answers.empty(), "a response without answers");
    }
}

}  // namespace

void mdns_rx_feed(const uint8_t* data, size_t size) {
    static TestNetwork* network = nullptr;
    if (network == nullptr) {
        matter_testing::StartStack();
        // Two fabrics: their operational instances are answered beside the commissionable
        // node (fabric 1's compressed id under the tests' root is B1DAD07FFDD97362).
        vexo_check(matter_testing::CommitTestFabric(1, 0x1234) != kUndefinedFabricIndex);
        vexo_check(matter_testing::CommitTestFabric(2, 0x99) != kUndefinedFabricIndex);
        network = &TestNetwork::Join();
        open_window();
        vexo_delay_ms(2000);
    }
    open_window();
    network->Forget();
    const Dnssd::Advertiser::Counters before = counters();

    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t header = data[at];
        size_t length = (size_t{data[at + 1]} << 8 | data[at + 2]) & kLengthMask;
        at += 3;
        if (length > size - at) length = size - at;
        const std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        if (header & kSecondPasses) vexo_delay_ms(1100);
        if (header & kWindowAgain) {
            RunOnStackThread([] { Server::GetInstance().GetCommissioningWindowManager().CloseCommissioningWindow(); });
            open_window();
        }
        network->SendUdp(header & kToDevice ? network->DeviceAddress() : kGroup, header & kFromOtherPort ? 49152 : 5353,
                         5353, payload);
    }
    check_sent(*network);
    const Dnssd::Advertiser::Counters after = counters();
    vexo_check(after.port.received - before.port.received == outcomes(after) - outcomes(before),
               "a datagram the responder got has no outcome, or two");

    // The responder still answers: a query for a unicast response (which the once-a-second
    // rule does not hold back) gets its reply at the peer's address, for the commissionable
    // node and for each fabric's instance.
    open_window();
    network->Forget();
    network->SendUdp(kGroup, 5353, 5353,
                     sim::nwp::mdns::encode_query(0, {sim::nwp::mdns::Question{"_matterc._udp.local", 12, true},
                                                      sim::nwp::mdns::Question{"_matter._tcp.local", 12, true}}));
    size_t answers = 0;
    for (const matter_testing::SentDatagram& datagram : network->Datagrams()) {
        if (datagram.source_port == 5353 && datagram.destination == TestNetwork::PeerAddress()) ++answers;
    }
    vexo_check(answers == 3, "the responder no longer answers for the commissionable node and both fabrics");
}

}  // namespace fuzz
