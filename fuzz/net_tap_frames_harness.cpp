/*
 * Feeds length-prefixed Ethernet frames into a NetTap and checks its counts and what the station
 * hears. The first call to world builds an air with one access point, the station, an IPv4 host
 * and an IPv6 host on the LAN. It also builds a socket pair whose first end the tap owns and whose
 * second end is drained here. Each call sorts every frame as junk, for another host or taken in,
 * which gives the counts the tap must add. After 1 ms it compares those with the tap's count
 * differences, and compares the frames the station heard, leaving out those from the hosts.
 */
#include "net_tap_frames_harness.h"

#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "board/net_tap.h"
#include "core/check.h"
#include "core/kernel.h"
#include "nwp/air.h"
#include "nwp/ipv4_host.h"
#include "nwp/ipv6_host.h"

namespace fuzz {
namespace {

using sim::nwp::Frame;
using sim::nwp::Mac;

// The little-endian length is taken modulo 1600, e.g. 0xFFFF gives 1535, just over 1514, so the
// input can reach lengths on both sides of the limit.
constexpr size_t kSizeModulus = 1600;
constexpr Mac kStation{0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
constexpr Mac kIpv6HostMac{0x02, 0x4B, 0x36, 0x36, 0x00, 0x01};

// heard is filled by the station's callback and cleared at the start of each call.
struct World {
    sim::board::NetTap* tap = nullptr;
    int host_end = -1;
    std::vector<Frame> heard;  // by the station
};

World& world() {
    static World* w = nullptr;
    if (w != nullptr) return *w;
    w = new World;
    sim::nwp::Air& air = sim::nwp::air();
    sim::nwp::AccessPoint home;
    home.ssid = "KovaHome";
    air.add_access_point(home);
    air.set_station_mac(kStation);
    air.set_station_network(0);
    air.set_station([](const Frame& frame) { w->heard.push_back(frame); });
    sim::nwp::add_lan_ipv4_host();
    new sim::nwp::Ipv6Host(sim::nwp::Air::kLan, kIpv6HostMac);
    int fds[2];
    // Nonblocking, so the recv loop in drain returns once the socket is empty.
    vexo_check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0);
    w->host_end = fds[1];
    w->tap = new sim::board::NetTap(fds[0], "kvtap0", nullptr);
    w->tap->attach();
    return *w;
}

// Compares the destination address, the frame's first six bytes.
bool to(const Frame& frame, const Mac& mac) { return std::memcmp(frame.data(), mac.data(), 6) == 0; }

// The frames not sent from one of the hosts' addresses (what the hosts send the station
// themselves, their answers and solicitations, is theirs).
std::vector<Frame> not_from_the_hosts(const std::vector<Frame>& frames) {
    std::vector<Frame> kept;
    for (const Frame& frame : frames) {
        // Bytes 6 to 11 are the source address.
        const bool from_host = std::memcmp(&frame[6], sim::nwp::kLanIpv4HostMac.data(), 6) == 0 ||
                               std::memcmp(&frame[6], kIpv6HostMac.data(), 6) == 0;
        if (!from_host) kept.push_back(frame);
    }
    return kept;
}

// What the hosts answered, out on the TAP: read and dropped, so the socket never fills.
void drain(int fd) {
    uint8_t buffer[2048];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace

void net_tap_frames_feed(const uint8_t* data, size_t size) {
    World& w = world();
    const sim::board::NetTap::Counts before = w.tap->counts();
    w.heard.clear();
    uint64_t junk = 0, others = 0, in = 0;
    std::vector<Frame> for_station;

    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = (size_t{data[at]} | size_t{data[at + 1]} << 8) % kSizeModulus;
        at += 2;
        // A length past the input's end is cut to what is left.
        if (length > size - at) length = size - at;
        const Frame frame(data + at, data + at + length);
        at += length;
        w.tap->from_tap(frame);
        // Under 14 bytes there is no full header, over 1514 is too long, and a set low bit in the
        // first source byte marks a group source; all of these count as junk.
        if (frame.size() < 14 || frame.size() > 1514 || (frame[6] & 1u) != 0) {
            ++junk;
        } else if (sim::nwp::is_group(frame) || to(frame, kStation)) {
            ++in;
            for_station.push_back(frame);
        } else if (to(frame, sim::nwp::kLanIpv4HostMac) || to(frame, kIpv6HostMac)) {
            ++in;
        } else {
            ++others;
        }
    }
    // The air delivers, and the hosts answer.
    vexo_delay_ms(1);
    drain(w.host_end);

    const sim::board::NetTap::Counts after = w.tap->counts();
    vexo_check(after.junk - before.junk == junk, "junk miscounted");
    vexo_check(after.for_other_hosts - before.for_other_hosts == others, "frames for other hosts miscounted");
    vexo_check(after.in - before.in == in, "frames taken in miscounted");
    // Vectors compare in order, so the station must hear its frames in the order they were fed.
    vexo_check(not_from_the_hosts(w.heard) == not_from_the_hosts(for_station),
               "the station heard other frames than those for it");
}

}  // namespace fuzz
