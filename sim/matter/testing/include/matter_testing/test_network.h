// A network for the tests that run the stack without the device's Wi-Fi: lwIP's stack
// thread (started here once), one Ethernet interface whose link-local address is usable at
// once, the frames the device sends on it, and frames handed in as from the network. The
// device's neighbour solicitations are answered for every address but its own, as by a
// peer with kPeerMac, so its unicast replies go out.
//
// Joining and leaving tell the stack what the connectivity manager tells it of a Wi-Fi
// connection and its loss: the interface's IPv6 address assigned or lost, then a DNS-SD
// restart. Everything here runs on the simulated CPU, from a thread other than the stack's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "matter/inet/udp_endpoint.h"
#include "matter_testing/pase_carrier.h"

namespace matter_testing {

using MacAddress = std::array<uint8_t, 6>;
using Ipv6Bytes = std::array<uint8_t, 16>;

// A UDP datagram over IPv6 the device sent, as it went on the wire.
struct SentDatagram {
    uint32_t tick = 0;  // when it was sent
    MacAddress destination_mac{};
    Ipv6Bytes source{};
    Ipv6Bytes destination{};
    uint8_t hop_limit = 0;
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
    std::vector<uint8_t> payload;
};

class TestNetwork {
public:
    static constexpr MacAddress kDeviceMac{0x02, 0x4B, 0x56, 0x10, 0x20, 0x30};
    static constexpr MacAddress kPeerMac{0x02, 0x4B, 0x56, 0x99, 0x88, 0x77};

    // The network, its interface up (the first call makes it) and the stack told.
    static TestNetwork& Join();
    // Whether Join made it.
    static bool IsJoined();
    // The interface down and the stack told it lost its address.
    void Leave();
    bool IsUp() const { return mUp; }

    // fe80:: with the interface identifier of `mac`.
    static Ipv6Bytes LinkLocal(const MacAddress& mac);
    Ipv6Bytes DeviceAddress() const { return LinkLocal(kDeviceMac); }
    static Ipv6Bytes PeerAddress() { return LinkLocal(kPeerMac); }
    // The device's operational port at its address, as a peer's message layer sends to it.
    static chip::Inet::PeerAddress DeviceOperationalPort();

    // A UDP datagram from the peer's address (to a multicast group by its MAC, else to the
    // device), handed to the interface as its driver would; then lets the device handle it.
    void SendUdp(const Ipv6Bytes& destination, uint16_t source_port, uint16_t destination_port,
                 const std::vector<uint8_t>& payload);
    // Any frame, as received.
    void Receive(const std::vector<uint8_t>& frame);
    // Waits until lwIP's thread and then the stack's thread have handled everything
    // handed in so far.
    void Settle();

    // Everything the device sent, and its UDP datagrams among them.
    const std::vector<std::vector<uint8_t>>& Frames() const { return mFrames; }
    std::vector<SentDatagram> Datagrams() const;
    void Forget() {
        mFrames.clear();
        mFrameTicks.clear();
    }

    // A commissioner at the peer's address, port kCommissionerPort: a message layer of its
    // own on the stack's thread and timers, whose datagrams this network carries.
    static constexpr uint16_t kCommissionerPort = 40560;
    PaseCarrier& Commissioner();

    // The lwIP side (for the interface's callbacks).
    void Sent(const uint8_t* frame, size_t size);

private:
    TestNetwork() = default;
    void Up();
    void Down();
    void PostAddressChange(bool assigned);

    bool mUp = false;
    std::vector<std::vector<uint8_t>> mFrames;
    std::vector<uint32_t> mFrameTicks;
};

}  // namespace matter_testing
