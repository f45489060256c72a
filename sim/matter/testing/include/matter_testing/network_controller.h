// A controller on the test network: a message layer of its own on the stack's thread whose
// datagrams go to the device's operational port, and what the device sends from there
// back to it.
#pragma once

#include <stdint.h>

#include <vector>

#include "matter/messaging/exchange.h"
#include "matter_testing/test_network.h"

namespace matter_testing {

struct NetworkController : chip::Messaging::MessageTransport {
    static constexpr uint16_t kPort = 5542;
    TestNetwork& network;
    std::vector<std::vector<uint8_t>> outbox;
    size_t seen = 0;
    chip::Messaging::ExchangeManager manager;

    explicit NetworkController(TestNetwork& n);
    ~NetworkController() override;
    CHIP_ERROR SendMessage(const chip::Inet::PeerAddress& destination, const uint8_t* data, size_t size) override;
    // Carries datagrams both ways for `ms` of simulated time (from a task, not the stack's
    // thread).
    void Carry(uint32_t ms);
};

}  // namespace matter_testing
