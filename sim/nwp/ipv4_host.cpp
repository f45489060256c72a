/*
 * Answers ARP and ICMP echo requests for one IPv4 host on the air. The constructor derives the
 * netmask and attaches a callback into received, which dispatches by Ethernet type. Each handler
 * returns quietly at the first field that fails. Only a frame that passes every check raises a
 * counter and gets a reply, built with the ipv4_frames.h helpers and padded by send.
 */
#include "nwp/ipv4_host.h"

#include <cstring>

#include "nwp/inet_bytes.h"

namespace sim::nwp {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kEthernetMinimum = 60;
constexpr size_t kArpBody = 28;
constexpr size_t kIpv4Header = 20;
constexpr uint8_t kProtocolIcmp = 1;
constexpr size_t kIcmpHeader = 8;
constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kFragmentOffset = 0x1FFF;

uint32_t be32(const uint8_t* p) { return uint32_t{be16(p)} << 16 | be16(p + 2); }

Mac mac_at(const uint8_t* p) {
    Mac mac;
    std::memcpy(mac.data(), p, mac.size());
    return mac;
}

}  // namespace

Ipv4Host::Ipv4Host(size_t network, const Mac& mac, const Ipv4Address& address, uint8_t prefix_length)
    : mac_(mac), address_(address) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined, and lengths
    // over 32 count as 32. For /24 the shift is 8, which gives 0xFFFFFF00.
    netmask_ = prefix_length == 0 ? 0 : ~uint32_t{0} << (32 - (prefix_length > 32 ? 32 : prefix_length));
    // The callback holds `this`, which stays usable only until the destructor detaches the handle.
    handle_ = air().attach_host(network, mac, [this](const Frame& frame) { received(frame); });
}

Ipv4Host::~Ipv4Host() { air().detach_host(handle_); }

bool Ipv4Host::on_subnet(const uint8_t* address) const {
    const uint32_t own = be32(address_.data());
    const uint32_t other = be32(address);
    return (other & netmask_) == (own & netmask_) && other != own && other != (own | ~netmask_);
}

void Ipv4Host::received(const Frame& frame) {
    if (frame.size() < kEthernetHeader) return;
    const uint16_t type = be16(&frame[12]);
    if (type == kEthernetTypeArp) arp_received(frame);
    if (type == kEthernetTypeIpv4) ipv4_received(frame);
}

void Ipv4Host::arp_received(const Frame& frame) {
    if (frame.size() < kEthernetHeader + kArpBody) return;
    const uint8_t* arp = &frame[kEthernetHeader];
    if (be16(arp) != 1 || be16(arp + 2) != kEthernetTypeIpv4 || arp[4] != 6 || arp[5] != 4) return;
    if (be16(arp + 6) != kArpRequest || std::memcmp(arp + 24, address_.data(), 4) != 0) return;
    // The reply goes to the sender hardware address inside the ARP body, not to the frame's
    // Ethernet source.
    const Mac asker = mac_at(arp + 8);
    Ipv4Address asker_ip;
    std::memcpy(asker_ip.data(), arp + 14, 4);
    ++arp_requests_answered_;
    send(arp_frame(kArpReply, asker, mac_, address_, asker, asker_ip));
}

void Ipv4Host::ipv4_received(const Frame& frame) {
    if (frame.size() < kEthernetHeader + kIpv4Header) return;
    const uint8_t* ip = &frame[kEthernetHeader];
    const size_t header = size_t{ip[0] & 0x0Fu} * 4;
    const size_t total = be16(ip + 2);
    // A total longer than the frame's IPv4 part is dropped. Bytes past the total, such as Ethernet
    // padding, are ignored.
    if ((ip[0] >> 4) != 4 || header < kIpv4Header || total < header || total > frame.size() - kEthernetHeader) return;
    if (ipv4_checksum(ip, header) != 0) return;
    // Any fragment is dropped, whether more-fragments is set or the offset is nonzero; the
    // don't-fragment bit is allowed.
    if ((be16(ip + 6) & (kMoreFragments | kFragmentOffset)) != 0) return;
    if (ip[9] != kProtocolIcmp || std::memcmp(ip + 16, address_.data(), 4) != 0 || !on_subnet(ip + 12)) return;
    const uint8_t* icmp = ip + header;
    const size_t icmp_size = total - header;
    if (icmp_size < kIcmpHeader || icmp[0] != kIcmpEchoRequest || icmp[1] != 0 ||
        ipv4_checksum(icmp, icmp_size) != 0) {
        return;
    }
    Ipv4Address sender;
    std::memcpy(sender.data(), ip + 12, 4);
    ++echo_requests_answered_;
    // The reply goes to the request's Ethernet source with a 20-byte header, so header options are
    // not copied. Identification starts at 1 and wraps after 65535.
    send(echo_frame(kIcmpEchoReply, mac_at(&frame[6]), mac_, address_, sender, be16(icmp + 4), be16(icmp + 6),
                    icmp + kIcmpHeader, icmp_size - kIcmpHeader, next_identification_++));
}

void Ipv4Host::send(Frame frame) {
    // A 42-byte ARP reply leaves here as 60 bytes.
    if (frame.size() < kEthernetMinimum) frame.resize(kEthernetMinimum, 0);
    air().host_send(handle_, frame);
}

Ipv4Host& add_lan_ipv4_host() {
    // Made on the first call and never deleted, so it stays attached for the rest of the run.
    static Ipv4Host* host = new Ipv4Host(Air::kLan, kLanIpv4HostMac, kLanIpv4HostAddress, kLanIpv4PrefixLength);
    return *host;
}

}  // namespace sim::nwp
