/*
 * A controller's message layer, run on the stack's thread, whose sends are queued in `outbox`
 * rather than sent. Carry moves that queue onto the test network as datagrams from kPort to the
 * device's port 5540. It also hands back every datagram the device sent from 5540 to kPort, as if
 * received from the device's operational port. `seen` counts the network's sent datagrams already
 * examined, so each one is handed in once.
 */
#include "matter_testing/network_controller.h"

#include "core/check.h"
#include "core/kernel.h"
#include "matter/platform/platform_manager.h"
#include "matter_testing/stack_thread.h"

namespace matter_testing {

using namespace chip;

NetworkController::NetworkController(TestNetwork& n) : network(n) {
    RunOnStackThread([&] { vexo_check(manager.Init(&DeviceLayer::SystemLayer(), this) == CHIP_NO_ERROR); });
}

NetworkController::~NetworkController() {
    RunOnStackThread([&] { manager.Shutdown(); });
}

CHIP_ERROR NetworkController::SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) {
    outbox.emplace_back(data, data + size);
    return CHIP_NO_ERROR;
}

void NetworkController::Carry(uint32_t ms) {
    const Inet::PeerAddress device = TestNetwork::DeviceOperationalPort();
    for (uint32_t waited = 0; waited < ms; waited += 50) {
        std::vector<std::vector<uint8_t>> outgoing;
        // The manager fills `outbox` on the stack's thread, so the swap happens there; `outgoing`
        // then holds everything queued so far, and `outbox` is left empty.
        RunOnStackThread([&] { outgoing.swap(outbox); });
        for (const std::vector<uint8_t>& d : outgoing) network.SendUdp(network.DeviceAddress(), kPort, 5540, d);
        const std::vector<SentDatagram> sent = network.Datagrams();
        // Other traffic the device sent is skipped here, but `seen` still moves past it.
        for (; seen < sent.size(); ++seen) {
            if (sent[seen].source_port != 5540 || sent[seen].destination_port != kPort) continue;
            RunOnStackThread([&] { manager.OnMessageReceived(sent[seen].payload.data(), sent[seen].payload.size(), device); });
        }
        vexo_delay_ms(50);
    }
}

}  // namespace matter_testing
