/*
 * Runs an IPv6 host on the air. received checks each frame's Ethernet type, version, length and
 * upper-layer checksum, then hands ICMPv6 to icmp_received or keeps a UDP datagram meant for it.
 * Outgoing traffic goes through send_ip: straight to a multicast MAC, to a neighbour's learned
 * MAC, or into waiting_ with a solicitation sent. A later neighbour advertisement for that address
 * drains the queue. neighbours_ is filled from solicitations, advertisements and echo requests.
 * send_ip_to builds every frame, unpadded.
 */
#include "nwp/ipv6_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nwp/inet_bytes.h"

namespace sim::nwp {

namespace {

constexpr uint8_t kNextHeaderUdp = 17;
constexpr uint8_t kNextHeaderIcmp6 = 58;
constexpr uint8_t kEchoRequest = 128;
constexpr uint8_t kEchoReply = 129;
constexpr uint8_t kNeighbourSolicitation = 135;
constexpr uint8_t kNeighbourAdvertisement = 136;
constexpr uint8_t kOptionSourceLinkAddress = 1;
constexpr uint8_t kOptionTargetLinkAddress = 2;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;

Ipv6Address address_at(const uint8_t* p) {
    Ipv6Address address;
    std::memcpy(address.data(), p, 16);
    return address;
}

// Keeps the target's last three bytes in ff02::1:ffXX:XXXX. For fe80:0:0:0:4b:56ff:fe00:1 the
// group is ff02:0:0:0:0:1:ff00:1.
Ipv6Address solicited_node(const Ipv6Address& target) {
    Ipv6Address address{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0, 0, 0};
    address[13] = target[13];
    address[14] = target[14];
    address[15] = target[15];
    return address;
}

// Prefixes 33:33 to the group's last four bytes, so all-nodes maps to 33:33:00:00:00:01.
Mac multicast_mac(const Ipv6Address& group) { return Mac{0x33, 0x33, group[12], group[13], group[14], group[15]}; }

// The all-nodes group, ff02::1.
const Ipv6Address kAllNodes{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

}  // namespace

std::string address_text(const Ipv6Address& address) {
    std::string text;
    char group[8];
    for (size_t i = 0; i < 16; i += 2) {
        // Each pair of bytes prints without leading zeros, with a colon before all but the first;
        // ":ffff" plus its terminator fits in 8. ff02::1 prints as "ff02:0:0:0:0:0:0:1".
        std::snprintf(group, sizeof group, i ? ":%x" : "%x", unsigned(address[i] << 8 | address[i + 1]));
        text += group;
    }
    return text;
}

Ipv6Address link_local_address(const Mac& mac) {
    // Flips bit 0x02 of the first MAC byte and puts FF FE in the middle. The MAC 02:4B:56:00:00:01
    // gives fe80:0:0:0:4b:56ff:fe00:1.
    return Ipv6Address{0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xFF, 0xFE,
                       mac[3], mac[4], mac[5]};
}

uint16_t ipv6_upper_checksum(const Ipv6Address& source, const Ipv6Address& destination, uint8_t next_header,
                             const uint8_t* message, size_t length) {
    uint32_t sum = ones_sum(source.data(), 16);
    sum = ones_sum(destination.data(), 16, sum);
    // The pseudo-header's length is a 32-bit field, added as two 16-bit halves; the next header
    // fills the low byte of the last word.
    sum += static_cast<uint32_t>(length >> 16);
    sum += static_cast<uint32_t>(length & 0xFFFF);
    sum += next_header;
    // The message's own checksum field is summed too. A correct message therefore yields 0, and a
    // builder must zero the field before computing.
    return inet_checksum(ones_sum(message, length, sum));
}

// The address comes from the MAC alone. The callback holds `this` until the destructor detaches.
Ipv6Host::Ipv6Host(size_t access_point, const Mac& mac) : mac_(mac), address_(link_local_address(mac)) {
    handle_ = air().attach_host(access_point, mac, [this](const Frame& frame) { received(frame); });
}

Ipv6Host::~Ipv6Host() { air().detach_host(handle_); }

// Only neighbour solicitations consult this: the link-local address or any defended one.
bool Ipv6Host::owns(const Ipv6Address& address) const {
    if (address == address_) return true;
    for (const Ipv6Address& d : defended_) {
        if (d == address) return true;
    }
    return false;
}

void Ipv6Host::received(const Frame& frame) {
    if (frame.size() < kEthernetHeader + kIpv6Header) return;
    if (frame[12] != 0x86 || frame[13] != 0xDD) return;
    const uint8_t* ip = frame.data() + kEthernetHeader;
    if ((ip[0] >> 4) != 6) return;
    const size_t payload_length = be16(ip + 4);
    // A payload longer than the frame is dropped; trailing bytes past it are ignored.
    if (kEthernetHeader + kIpv6Header + payload_length > frame.size()) return;
    const uint8_t next_header = ip[6];
    const Ipv6Address source = address_at(ip + 8);
    const Ipv6Address destination = address_at(ip + 24);
    const uint8_t* payload = ip + kIpv6Header;
    Mac source_mac;
    std::memcpy(source_mac.data(), frame.data() + 6, 6);
    // Checked for every next header before dispatch; frames that are neither ICMPv6 nor UDP are
    // then ignored.
    if (ipv6_upper_checksum(source, destination, next_header, payload, payload_length) != 0) return;
    // ICMPv6 goes on whatever its destination; each message type applies its own check.
    if (next_header == kNextHeaderIcmp6) {
        icmp_received(source, destination, payload, payload_length, source_mac);
        return;
    }
    const bool joined = std::find(groups_.begin(), groups_.end(), destination) != groups_.end();
    if (next_header == kNextHeaderUdp && payload_length >= 8 && (destination == address_ || joined)) {
        UdpDatagram datagram;
        datagram.source = source;
        datagram.destination = destination;
        datagram.source_mac = source_mac;
        datagram.hop_limit = ip[7];
        datagram.source_port = be16(payload);
        datagram.destination_port = be16(payload + 2);
        const size_t udp_length = be16(payload + 4);
        // UDP's own length must cover its 8-byte header and stay within the IPv6 payload. Bytes
        // past it are ignored, and the partly filled datagram is discarded on failure.
        if (udp_length < 8 || udp_length > payload_length) return;
        datagram.payload.assign(payload + 8, payload + udp_length);
        // Kept before the callback runs, so datagrams() already includes the datagram on_udp
        // receives.
        datagrams_.push_back(std::move(datagram));
        if (on_udp) on_udp(datagrams_.back());
    }
}

void Ipv6Host::icmp_received(const Ipv6Address& source, const Ipv6Address& destination, const uint8_t* message,
                             size_t length, const Mac& source_mac) {
    if (length < 8) return;
    switch (message[0]) {
        case kNeighbourSolicitation: {
            // 24 bytes: the 8-byte header plus the 16-byte target.
            if (length < 24) return;
            const Ipv6Address target = address_at(message + 8);
            if (!owns(target)) return;
            const Ipv6Address unspecified{};
            // An unspecified source is a duplicate-address probe with no address to answer to, so
            // the unsolicited advertisement goes to all nodes.
            if (source == unspecified) {
                // Someone probes the address: tell all nodes it is taken.
                advertise(target, kAllNodes, multicast_mac(kAllNodes), false);
            } else {
                // Learning the asker lets later sends to it skip resolution.
                neighbours_[source] = source_mac;
                advertise(target, source, source_mac, true);
            }
            // Counts both kinds of answer.
            ++solicitations_answered_;
            return;
        }
        case kNeighbourAdvertisement: {
            if (length < 24) return;
            const Ipv6Address target = address_at(message + 8);
            Mac mac = source_mac;
            // Options start at 24 and their lengths count in 8-byte units; a type 2, length 1
            // option at 24 ends at 32. A zero length stops the walk. The last target link-layer
            // option wins; without one, the frame's source MAC stands.
            for (size_t at = 24; at + 8 <= length && message[at + 1] != 0; at += size_t{message[at + 1]} * 8) {
                if (message[at] == kOptionTargetLinkAddress) std::memcpy(mac.data(), message + at + 2, 6);
            }
            // Learned from any advertisement, solicited or not.
            neighbours_[target] = mac;
            // Send what waited for it.
            std::deque<Waiting> still;
            // Matching packets leave in queued order from address_ with hop limit 64. The rest
            // keep their order in `still`, which replaces the queue.
            for (Waiting& w : waiting_) {
                if (w.destination == target) {
                    send_ip_to(mac, address_, w.destination, w.next_header, 64, std::move(w.payload));
                } else {
                    still.push_back(std::move(w));
                }
            }
            waiting_.swap(still);
            return;
        }
        case kEchoRequest: {
            // Only the link-local address answers echo, not defended addresses or groups.
            if (destination != address_) return;
            neighbours_[source] = source_mac;
            // Identifier, sequence and data are copied. Only the type and checksum change, and the
            // checksum is zeroed before summing because its field is counted.
            std::vector<uint8_t> reply(message, message + length);
            reply[0] = kEchoReply;
            reply[2] = 0;
            reply[3] = 0;
            put_be16(&reply[2], ipv6_upper_checksum(address_, source, kNextHeaderIcmp6, reply.data(), reply.size()));
            // Sent straight to the requester's MAC, without resolution.
            send_ip_to(source_mac, address_, source, kNextHeaderIcmp6, 64, std::move(reply));
            ++echo_requests_answered_;
            return;
        }
        case kEchoReply: {
            // Recorded from any source, with no check of destination or identifier.
            EchoReply reply;
            reply.source = source;
            reply.identifier = be16(message + 4);
            reply.sequence = be16(message + 6);
            reply.payload.assign(message + 8, message + length);
            echo_replies_.push_back(std::move(reply));
            return;
        }
        default:
            return;
    }
}

void Ipv6Host::advertise(const Ipv6Address& target, const Ipv6Address& to, const Mac& to_mac, bool solicited) {
    // 32 bytes: the 4-byte ICMPv6 header, 4 bytes of flags and reserved, the 16-byte target, and
    // an 8-byte target link-layer option (type 2, one unit, the 6-byte MAC).
    std::vector<uint8_t> message(32, 0);
    message[0] = kNeighbourAdvertisement;
    // The top flag byte: an answer to a probe carries only override, and the router flag is never
    // set.
    message[4] = static_cast<uint8_t>((solicited ? 0x40 : 0) | 0x20);  // solicited, override
    std::memcpy(&message[8], target.data(), 16);
    message[24] = kOptionTargetLinkAddress;
    message[25] = 1;
    std::memcpy(&message[26], mac_.data(), 6);
    // The source is the target, so an advertisement for a defended address comes from that
    // address. The checksum uses the same addresses as the header.
    put_be16(&message[2], ipv6_upper_checksum(target, to, kNextHeaderIcmp6, message.data(), message.size()));
    // Neighbour discovery messages carry hop limit 255.
    send_ip_to(to_mac, target, to, kNextHeaderIcmp6, 255, std::move(message));
}

void Ipv6Host::solicit(const Ipv6Address& target) {
    // Goes from the link-local address to the target's solicited-node group, with a source
    // link-layer option so the target can answer directly.
    const Ipv6Address group = solicited_node(target);
    std::vector<uint8_t> message(32, 0);
    message[0] = kNeighbourSolicitation;
    std::memcpy(&message[8], target.data(), 16);
    message[24] = kOptionSourceLinkAddress;
    message[25] = 1;
    std::memcpy(&message[26], mac_.data(), 6);
    put_be16(&message[2], ipv6_upper_checksum(address_, group, kNextHeaderIcmp6, message.data(), message.size()));
    send_ip_to(multicast_mac(group), address_, group, kNextHeaderIcmp6, 255, std::move(message));
}

void Ipv6Host::send_ip(const Ipv6Address& destination, uint8_t next_header, const std::vector<uint8_t>& payload) {
    // Multicast needs no resolution and goes with hop limit 255.
    if (is_multicast(destination)) {
        send_ip_to(multicast_mac(destination), address_, destination, next_header, 255, payload);
        return;
    }
    auto known = neighbours_.find(destination);
    if (known != neighbours_.end()) {
        send_ip_to(known->second, address_, destination, next_header, 64, payload);
        return;
    }
    // Waits until an advertisement for the destination arrives. Each call solicits again, even
    // when packets for that address are already queued.
    waiting_.push_back(Waiting{destination, next_header, payload});
    solicit(destination);
}

void Ipv6Host::send_ip_to(const Mac& destination_mac, const Ipv6Address& source, const Ipv6Address& destination,
                          uint8_t next_header, uint8_t hop_limit, std::vector<uint8_t> payload) {
    // Sized exactly, so frames under 60 bytes are not padded as Ipv4Host pads them.
    Frame frame(kEthernetHeader + kIpv6Header + payload.size(), 0);
    std::memcpy(&frame[0], destination_mac.data(), 6);
    std::memcpy(&frame[6], mac_.data(), 6);
    frame[12] = 0x86;
    frame[13] = 0xDD;
    uint8_t* ip = &frame[kEthernetHeader];
    // Version 6, with traffic class and flow label zero.
    ip[0] = 0x60;
    put_be16(ip + 4, static_cast<uint16_t>(payload.size()));
    ip[6] = next_header;
    ip[7] = hop_limit;
    std::memcpy(ip + 8, source.data(), 16);
    std::memcpy(ip + 24, destination.data(), 16);
    std::memcpy(ip + kIpv6Header, payload.data(), payload.size());
    air().host_send(handle_, frame);
}

void Ipv6Host::send_echo_request(const Ipv6Address& destination, uint16_t identifier, uint16_t sequence,
                                 const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> message(8 + payload.size(), 0);
    message[0] = kEchoRequest;
    put_be16(&message[4], identifier);
    put_be16(&message[6], sequence);
    std::memcpy(&message[8], payload.data(), payload.size());
    // The checksum needs the destination, so it is computed here before send_ip picks the MAC.
    put_be16(&message[2], ipv6_upper_checksum(address_, destination, kNextHeaderIcmp6, message.data(), message.size()));
    send_ip(destination, kNextHeaderIcmp6, message);
}

void Ipv6Host::send_udp(const Ipv6Address& destination, uint16_t source_port, uint16_t destination_port,
                        const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> message(8 + payload.size(), 0);
    put_be16(&message[0], source_port);
    put_be16(&message[2], destination_port);
    put_be16(&message[4], static_cast<uint16_t>(message.size()));
    std::memcpy(&message[8], payload.data(), payload.size());
    uint16_t checksum = ipv6_upper_checksum(address_, destination, kNextHeaderUdp, message.data(), message.size());
    // A zero UDP checksum field means no checksum, so a computed 0 is sent as 0xFFFF, the same
    // value in ones' complement.
    if (checksum == 0) checksum = 0xFFFF;
    put_be16(&message[6], checksum);
    send_ip(destination, kNextHeaderUdp, message);
}

}  // namespace sim::nwp
