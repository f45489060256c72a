// Ethernet frames of IPv4's ARP and ICMP echo, as the hosts on the simulated network
// (ipv4_host.h) and the tests' main processors send them. The header and message
// checksums are filled in; nothing is padded.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nwp/air.h"
#include "nwp/inet_bytes.h"

namespace sim::nwp {

using Ipv4Address = std::array<uint8_t, 4>;

constexpr uint16_t kEthernetTypeIpv4 = 0x0800;
constexpr uint16_t kEthernetTypeArp = 0x0806;
constexpr uint16_t kArpRequest = 1;
constexpr uint16_t kArpReply = 2;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The checksum of an IPv4 header or an ICMP message: 0 over one that carries its own.
inline uint16_t ipv4_checksum(const uint8_t* data, size_t size) { return inet_checksum(ones_sum(data, size)); }

// An ARP packet for Ethernet and IPv4 (a request asks who has `target_ip`; its
// `target_mac` is zero).
inline Frame arp_frame(uint16_t operation, const Mac& destination, const Mac& sender_mac,
                       const Ipv4Address& sender_ip, const Mac& target_mac, const Ipv4Address& target_ip) {
    Frame f(14 + 28, 0);
    std::memcpy(&f[0], destination.data(), 6);
    std::memcpy(&f[6], sender_mac.data(), 6);
    put_be16(&f[12], kEthernetTypeArp);
    put_be16(&f[14], 1);  // Ethernet
    put_be16(&f[16], kEthernetTypeIpv4);
    f[18] = 6;
    f[19] = 4;
    put_be16(&f[20], operation);
    std::memcpy(&f[22], sender_mac.data(), 6);
    std::memcpy(&f[28], sender_ip.data(), 4);
    std::memcpy(&f[32], target_mac.data(), 6);
    std::memcpy(&f[38], target_ip.data(), 4);
    return f;
}

// An ICMP echo request or reply in an IPv4 datagram with a header of 20 bytes.
inline Frame echo_frame(uint8_t type, const Mac& destination, const Mac& source, const Ipv4Address& from,
                        const Ipv4Address& to, uint16_t identifier, uint16_t sequence, const uint8_t* data,
                        size_t size, uint16_t identification = 0, uint8_t time_to_live = 64) {
    Frame f(14 + 20 + 8 + size, 0);
    std::memcpy(&f[0], destination.data(), 6);
    std::memcpy(&f[6], source.data(), 6);
    put_be16(&f[12], kEthernetTypeIpv4);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    put_be16(ip + 2, static_cast<uint16_t>(20 + 8 + size));
    put_be16(ip + 4, identification);
    ip[8] = time_to_live;
    ip[9] = 1;  // ICMP
    std::memcpy(ip + 12, from.data(), 4);
    std::memcpy(ip + 16, to.data(), 4);
    put_be16(ip + 10, ipv4_checksum(ip, 20));
    uint8_t* icmp = ip + 20;
    icmp[0] = type;
    put_be16(icmp + 4, identifier);
    put_be16(icmp + 6, sequence);
    if (size > 0) std::memcpy(icmp + 8, data, size);
    put_be16(icmp + 2, ipv4_checksum(icmp, 8 + size));
    return f;
}

}  // namespace sim::nwp
