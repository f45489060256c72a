// A Multicast DNS querier on the simulated network (RFC 6762), as a phone or a hub asks
// who offers a service: it encodes queries, decodes the messages it hears, and sends and
// receives them through an IPv6 host on the air (ipv6_host.h), which it puts into the
// group ff02::fb. Names are dotted text ("_matterc._udp.local").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nwp/ipv6_host.h"

namespace sim::nwp::mdns {

constexpr uint16_t kPort = 5353;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;

// ff02::fb.
Ipv6Address group();

struct Question {
    std::string name;
    uint16_t type = kTypePtr;
    bool unicast_response = false;  // the top bit of the class
    uint16_t klass = kClassIn;
};

struct Record {
    std::string name;
    uint16_t type = 0;
    uint16_t klass = kClassIn;  // without the top bit
    bool cache_flush = false;   // the top bit of the class
    uint32_t ttl = 0;
    std::vector<uint8_t> data;
    // The data decoded by type: a PTR's or SRV's target, an SRV's numbers, a TXT's
    // strings, an AAAA's address.
    std::string target;
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    std::vector<std::string> texts;
    Ipv6Address address{};

    // "PTR _matterc._udp.local -> X._matterc._udp.local" and the like, with the TTL and
    // the cache-flush bit: for test messages.
    std::string describe() const;
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;
};

// A query; known answers go into its answer section. Names are written in full.
std::vector<uint8_t> encode_query(uint16_t id, const std::vector<Question>& questions,
                                  const std::vector<Record>& known_answers = {});
// A known answer: a pointer record of `name` to `target`.
Record pointer(const std::string& name, const std::string& target, uint32_t ttl);
// The message, or nothing when it is not a well-formed DNS message.
std::optional<Message> decode(const std::vector<uint8_t>& bytes);

// What the querier heard: the message with the datagram it came in.
struct Heard {
    UdpDatagram datagram;
    Message message;
    bool to_group() const { return is_multicast(datagram.destination); }
};

class Querier {
public:
    // Joins the host to ff02::fb.
    explicit Querier(Ipv6Host& host);

    // Sends a query from `source_port` to `destination` (the group unless given).
    void query(const std::vector<Question>& questions, const std::vector<Record>& known_answers = {},
               uint16_t source_port = kPort, const std::optional<Ipv6Address>& destination = std::nullopt,
               uint16_t id = 0);
    // The Multicast DNS messages the host received since the `from`th (to port 5353 or
    // to a port it queried from), each decoded.
    std::vector<Heard> heard(size_t from = 0) const;

private:
    Ipv6Host& host_;
};

}  // namespace sim::nwp::mdns
