// A second host on an access point's network, with a small IPv6 responder of its own:
// neighbour discovery (it answers solicitations for its link-local address and resolves
// the addresses it sends to), echo (it answers pings and can send them) and UDP (it
// keeps what it receives, at its address or in the multicast groups it joined, and can
// send datagrams, to a group too).
//
// It lives on the air (air.h) beside the device's station and runs on the simulated CPU
// with the run token held.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nwp/air.h"

namespace sim::nwp {

using Ipv6Address = std::array<uint8_t, 16>;

// fe80::/64 with the interface identifier made from the MAC address.
Ipv6Address link_local_address(const Mac& mac);
// The address as text, eight groups of hexadecimal digits without leading zeros, not shortened.
std::string address_text(const Ipv6Address& address);

struct UdpDatagram {
    Ipv6Address source{};
    Ipv6Address destination{};  // the host's address, or a group it joined
    Mac source_mac{};
    uint8_t hop_limit = 0;
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
    std::vector<uint8_t> payload;
};

// Whether an address is a multicast group's (ff00::/8).
inline bool is_multicast(const Ipv6Address& address) { return address[0] == 0xFF; }

struct EchoReply {
    Ipv6Address source{};
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    std::vector<uint8_t> payload;
};

class Ipv6Host {
public:
    Ipv6Host(size_t access_point, const Mac& mac);
    ~Ipv6Host();
    Ipv6Host(const Ipv6Host&) = delete;
    Ipv6Host& operator=(const Ipv6Host&) = delete;

    const Mac& mac() const { return mac_; }
    const Ipv6Address& address() const { return address_; }

    // Also answers neighbour solicitations for `address` (as if it held it too), so a
    // device probing that address finds it taken.
    void defend(const Ipv6Address& address) { defended_.push_back(address); }
    // Takes UDP datagrams sent to the group from now on.
    void join(const Ipv6Address& group) { groups_.push_back(group); }

    void send_echo_request(const Ipv6Address& destination, uint16_t identifier, uint16_t sequence,
                           const std::vector<uint8_t>& payload);
    // To a group the datagram goes to the group's MAC address at once, with the hop limit
    // of a link's own protocols (255); to an address, once its neighbour is known.
    void send_udp(const Ipv6Address& destination, uint16_t source_port, uint16_t destination_port,
                  const std::vector<uint8_t>& payload);

    // Called for each UDP datagram as it is kept (in the air's event).
    std::function<void(const UdpDatagram&)> on_udp;

    const std::vector<EchoReply>& echo_replies() const { return echo_replies_; }
    const std::vector<UdpDatagram>& datagrams() const { return datagrams_; }
    uint32_t echo_requests_answered() const { return echo_requests_answered_; }
    uint32_t solicitations_answered() const { return solicitations_answered_; }
    // Neighbours it learned (address to MAC).
    bool knows(const Ipv6Address& address) const { return neighbours_.count(address) != 0; }

private:
    void received(const Frame& frame);
    void icmp_received(const Ipv6Address& source, const Ipv6Address& destination, const uint8_t* message,
                       size_t length, const Mac& source_mac);
    void send_ip(const Ipv6Address& destination, uint8_t next_header, const std::vector<uint8_t>& payload);
    void send_ip_to(const Mac& destination_mac, const Ipv6Address& source, const Ipv6Address& destination,
                    uint8_t next_header, uint8_t hop_limit, std::vector<uint8_t> payload);
    void solicit(const Ipv6Address& target);
    void advertise(const Ipv6Address& target, const Ipv6Address& to, const Mac& to_mac, bool solicited);
    bool owns(const Ipv6Address& address) const;

    size_t handle_ = 0;
    Mac mac_;
    Ipv6Address address_{};
    std::vector<Ipv6Address> defended_;
    std::vector<Ipv6Address> groups_;
    std::map<Ipv6Address, Mac> neighbours_;
    // Packets waiting for their destination's MAC: destination, next header, payload.
    struct Waiting {
        Ipv6Address destination;
        uint8_t next_header;
        std::vector<uint8_t> payload;
    };
    std::deque<Waiting> waiting_;
    std::vector<EchoReply> echo_replies_;
    std::vector<UdpDatagram> datagrams_;
    uint32_t echo_requests_answered_ = 0;
    uint32_t solicitations_answered_ = 0;
};

// The ones' complement checksum of an ICMPv6 or UDP message over IPv6 (the message's own
// checksum field counted as it stands).
uint16_t ipv6_upper_checksum(const Ipv6Address& source, const Ipv6Address& destination, uint8_t next_header,
                             const uint8_t* message, size_t length);

}  // namespace sim::nwp
