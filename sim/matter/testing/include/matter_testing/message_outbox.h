// Two message layers of the tests talking to each other: each sends into an outbox whose
// datagrams the test hands to the other (or drops), and each has a link-local address.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "matter/inet/udp_endpoint.h"
#include "matter/messaging/exchange.h"

namespace matter_testing {

// fe80::`last`, on `port`.
inline chip::Inet::PeerAddress LinkLocalPeer(uint8_t last, uint16_t port) {
    uint8_t raw[16] = {0xfe, 0x80};
    raw[15] = last;
    chip::Inet::PeerAddress peer;
    peer.address = chip::Inet::IPAddress::FromIPv6Bytes(raw);
    peer.port = port;
    return peer;
}

// What a message layer sent, waiting for the test.
struct MessageOutbox : chip::Messaging::MessageTransport {
    std::deque<std::vector<uint8_t>> datagrams;
    CHIP_ERROR SendMessage(const chip::Inet::PeerAddress&, const uint8_t* data, size_t size) override {
        datagrams.emplace_back(data, data + size);
        return CHIP_NO_ERROR;
    }
};

}  // namespace matter_testing
