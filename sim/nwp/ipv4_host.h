// An IPv4 host on the simulated network, with a small responder of its own: it answers
// ARP requests for its address and ICMP echo requests to it, so a main processor that
// sends IPv4 through the device (link channel 2) hears back from the network.
//
// What it answers, and what it drops without a word:
// - ARP (Ethernet type 0x0806): a request (operation 1) for Ethernet and IPv4 (hardware
//   type 1, length 6; protocol 0x0800, length 4) whose target is its address gets the
//   reply (operation 2) from its MAC address to the asker's hardware address.
// - IPv4 (type 0x0800): a datagram to its address (version 4, a header of at least 20
//   bytes that sums to 0, a total length within the frame, not a fragment) carrying an
//   ICMP echo request (type 8, code 0, checksum right) from an address on its subnet
//   (neither its own nor the subnet's broadcast address) gets the echo reply from its address (type 0, the identifier, sequence number and
//   data of the request; a header of 20 bytes, time to live 64) to the request's sender
//   MAC. It has no route beyond its subnet, so it answers nobody outside it, and echoes
//   to a broadcast address go unanswered.
// Frames it sends shorter than 60 bytes are padded with zeros to 60, as Ethernet does.
//
// It lives on the air (air.h) beside the device's station and runs on the simulated CPU
// with the run token held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nwp/air.h"
#include "nwp/ipv4_frames.h"

namespace sim::nwp {

class Ipv4Host {
public:
    // On the network of access point `network` (or Air::kLan), at `address`/`prefix_length`.
    Ipv4Host(size_t network, const Mac& mac, const Ipv4Address& address, uint8_t prefix_length);
    ~Ipv4Host();
    Ipv4Host(const Ipv4Host&) = delete;
    Ipv4Host& operator=(const Ipv4Host&) = delete;

    const Mac& mac() const { return mac_; }
    const Ipv4Address& address() const { return address_; }
    uint32_t arp_requests_answered() const { return arp_requests_answered_; }
    uint32_t echo_requests_answered() const { return echo_requests_answered_; }

private:
    void received(const Frame& frame);
    void arp_received(const Frame& frame);
    void ipv4_received(const Frame& frame);
    bool on_subnet(const uint8_t* address) const;
    void send(Frame frame);

    size_t handle_ = 0;
    Mac mac_;
    Ipv4Address address_;
    uint32_t netmask_ = 0;
    uint16_t next_identification_ = 1;
    uint32_t arp_requests_answered_ = 0;
    uint32_t echo_requests_answered_ = 0;
};

// The run command's host: 192.0.2.1/24 (a documentation address, routed nowhere) with the
// MAC address 02:4B:48:34:00:01, on the LAN behind every access point.
constexpr Ipv4Address kLanIpv4HostAddress{192, 0, 2, 1};
constexpr uint8_t kLanIpv4PrefixLength = 24;
constexpr Mac kLanIpv4HostMac{0x02, 0x4B, 0x48, 0x34, 0x00, 0x01};
// Puts that host on the air for the rest of the run (once; later calls return it).
Ipv4Host& add_lan_ipv4_host();

}  // namespace sim::nwp
