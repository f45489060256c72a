// The TAP bridge: which frames of the simulated LAN go out and which frames from outside
// reach what on the air, byte for byte, and what is dropped and counted, first on a
// datagram socket that stands in for the TAP (in simulated time), then through the host
// thread that reads it, then on a real TAP device in a network namespace of the test's
// own, with a packet socket as the host's side.
#include "board/net_tap.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FreeRTOS.h"
#include "nwp/air.h"
#include "nwp/ipv4_frames.h"
#include "nwp/ipv4_host.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using sim::board::NetTap;
using sim::nwp::Frame;
using sim::nwp::Mac;

sim::nwp::Air& air() { return sim::nwp::air(); }

constexpr Mac kStation{0x02, 0x4B, 0x53, 0x54, 0x00, 0x01};
// A host on the TAP's side, and an address nobody has.
constexpr Mac kOutside{0x02, 0x4B, 0x4F, 0x55, 0x54, 0x01};
constexpr Mac kNobody{0x02, 0x4B, 0x00, 0x00, 0x00, 0x99};
constexpr Mac kAllNodes{0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
constexpr sim::nwp::Ipv4Address kOutsideIp{192, 0, 2, 77};

// An Ethernet frame of `size` bytes, its payload counting up from `first`.
Frame frame_of(const Mac& to, const Mac& from, uint16_t type, size_t size, uint8_t first = 0) {
    Frame f(size, 0);
    std::memcpy(&f[0], to.data(), 6);
    std::memcpy(&f[6], from.data(), 6);
    f[12] = static_cast<uint8_t>(type >> 8);
    f[13] = static_cast<uint8_t>(type);
    for (size_t i = 14; i < size; ++i) f[i] = static_cast<uint8_t>(first + i);
    return f;
}

// The IPv4 host's reply to the outside host's ARP request, as Ethernet pads it.
Frame arp_reply_to_outside() {
    Frame reply = sim::nwp::arp_frame(sim::nwp::kArpReply, kOutside, sim::nwp::kLanIpv4HostMac,
                                      sim::nwp::kLanIpv4HostAddress, kOutside, kOutsideIp);
    reply.resize(60, 0);
    return reply;
}

Frame arp_request_from_outside() {
    return sim::nwp::arp_frame(sim::nwp::kArpRequest, sim::nwp::kBroadcastMac, kOutside, kOutsideIp, Mac{},
                               sim::nwp::kLanIpv4HostAddress);
}

// The device's station, associated with the first access point: what it hears.
std::vector<Frame>& station_heard() {
    static std::vector<Frame> heard;
    return heard;
}

void associate_station() {
    sim::nwp::AccessPoint ap;
    ap.ssid = "Lan";
    air().add_access_point(ap);
    air().set_station_mac(kStation);
    air().set_station_network(0);
    air().set_station([](const Frame& f) { station_heard().push_back(f); });
}

bool heard(const std::vector<Frame>& frames, const Frame& frame) {
    for (const Frame& f : frames) {
        if (f == frame) return true;
    }
    return false;
}

// The notes the bridge made.
std::vector<std::string>& notes() {
    static std::vector<std::string> lines;
    return lines;
}

void note(const std::string& line) { notes().push_back(line); }

// A socket pair of datagrams in place of a TAP: the bridge's end and the host's.
struct Pair {
    int bridge = -1;
    int host = -1;
};

Pair datagram_pair() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return {};
    return {fds[0], fds[1]};
}

// Frames waiting at a non-blocking descriptor.
std::vector<Frame> read_all(int fd) {
    std::vector<Frame> frames;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return frames;
        frames.emplace_back(buffer, buffer + n);
    }
}

// ---------------------------------------------------------------- On the air

TEST(NetTapOnTheAir, FramesThatNothingOnTheAirTakesGoOutUnchangedAndOthersStay) {
    EXPECT_SIM_OK(simtest::run([] {
        static Pair pair = datagram_pair();
        ASSERT_GE(pair.bridge, 0);
        static NetTap tap(pair.bridge, "tap0", note);
        associate_station();
        sim::nwp::add_lan_ipv4_host();
        tap.attach();
        const struct {
            const char* what;
            Frame frame;
            bool out;
        } cases[] = {
            {"a group frame", frame_of(kAllNodes, kStation, 0x86DD, 90), true},
            {"a broadcast", frame_of(sim::nwp::kBroadcastMac, kStation, 0x0806, 60), true},
            {"a frame for an address nobody on the air has", frame_of(kNobody, kStation, 0x0800, 1514), true},
            {"a frame for the network's IPv4 host", frame_of(sim::nwp::kLanIpv4HostMac, kStation, 0x0800, 64), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            air().station_send(c.frame);
            vTaskDelay(1);
            const std::vector<Frame> out = read_all(pair.host);
            if (c.out) {
                ASSERT_EQ(out.size(), 1u);
                EXPECT_EQ(out[0], c.frame);
            } else {
                EXPECT_TRUE(out.empty());
            }
        }
        // The air's hosts are heard as the station is: the IPv4 host's reply to a host on
        // the TAP's side goes out.
        tap.from_tap(arp_request_from_outside());
        vTaskDelay(1);
        const std::vector<Frame> out = read_all(pair.host);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], arp_reply_to_outside());
        EXPECT_EQ(tap.counts().out, 4u);
        EXPECT_TRUE(notes().empty());
    }));
}

TEST(NetTapOnTheAir, FramesFromTheTapReachTheStationAndTheHostsTheyAreFor) {
    EXPECT_SIM_OK(simtest::run([] {
        static Pair pair = datagram_pair();
        static NetTap tap(pair.bridge, "tap0", note);
        associate_station();
        sim::nwp::Ipv4Host& host = sim::nwp::add_lan_ipv4_host();
        tap.attach();

        const Frame to_station = frame_of(kStation, kOutside, 0x86DD, 1514, 7);
        tap.from_tap(to_station);
        vTaskDelay(1);
        ASSERT_EQ(station_heard().size(), 1u);
        EXPECT_EQ(station_heard()[0], to_station);

        // A broadcast reaches both; the host answers it.
        const Frame request = arp_request_from_outside();
        tap.from_tap(request);
        vTaskDelay(1);
        ASSERT_EQ(station_heard().size(), 2u);
        EXPECT_EQ(station_heard()[1], request);
        EXPECT_EQ(host.arp_requests_answered(), 1u);
        // A frame for the host alone does not reach the station.
        tap.from_tap(frame_of(sim::nwp::kLanIpv4HostMac, kOutside, 0x0800, 60));
        vTaskDelay(1);
        EXPECT_EQ(station_heard().size(), 2u);
        // Nothing the bridge sent comes back to it.
        EXPECT_EQ(read_all(pair.host), std::vector<Frame>{arp_reply_to_outside()});
        EXPECT_EQ(tap.counts().in, 3u);
        EXPECT_EQ(tap.counts().for_other_hosts, 0u);
    }));
}

TEST(NetTapOnTheAir, JunkAndFramesForOtherHostsAreDroppedCountedAndNotedOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        static Pair pair = datagram_pair();
        static NetTap tap(pair.bridge, "tap0", note);
        associate_station();
        tap.attach();
        Frame group_source = frame_of(kStation, kOutside, 0x0800, 60);
        group_source[6] |= 1u;
        const struct {
            const char* what;
            Frame frame;
        } junk[] = {
            {"nothing", Frame{}},
            {"less than a header", Frame(13, 0x11)},
            {"more than the largest frame", frame_of(kStation, kOutside, 0x0800, 1515)},
            {"a group's source address", group_source},
        };
        for (const auto& c : junk) {
            SCOPED_TRACE(c.what);
            tap.from_tap(c.frame);
        }
        tap.from_tap(frame_of(kNobody, kOutside, 0x86DD, 60));
        tap.from_tap(frame_of(kOutside, kStation, 0x86DD, 60));
        // A station that left its network is no longer on it.
        air().set_station_network(-1);
        tap.from_tap(frame_of(kStation, kOutside, 0x86DD, 60));
        vTaskDelay(1);
        EXPECT_TRUE(station_heard().empty());
        const NetTap::Counts counts = tap.counts();
        EXPECT_EQ(counts.junk, 4u);
        EXPECT_EQ(counts.for_other_hosts, 3u);
        EXPECT_EQ(counts.in, 0u);
        EXPECT_EQ(tap.summary(), "0 frames out, 0 in; dropped: 4 junk, 3 for other hosts");
        EXPECT_EQ(notes(), (std::vector<std::string>{
                               "net-tap: a read of 0 bytes from tap0 dropped: not an Ethernet frame of 14 to 1514 "
                               "bytes from a unicast source (later ones are only counted)",
                               "net-tap: a frame from tap0 for 02:4b:00:00:00:99 dropped: nothing on the simulated "
                               "network has that address (later ones are only counted)",
                           }));
    }));
}

// ---------------------------------------------------------------- The host thread

// How long a test on real descriptors waits for the host thread: wall time, since a busy
// host lets the real-time CPU lag behind the wall clock.
bool patience_left(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(30);
}

// Waits a tick at a time until `done`; whether it came.
bool eventually(const std::function<bool()>& done) {
    for (const auto start = std::chrono::steady_clock::now(); patience_left(start);) {
        if (done()) return true;
        vTaskDelay(1);
    }
    return done();
}

simtest::Options real_time() {
    simtest::Options options;
    options.realtime = true;
    return options;
}

TEST(NetTapReader, HandsFramesInAsOutsideInputAndDropsWhatComesWhileTheCpuIsBehind) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            static Pair pair = datagram_pair();
            static NetTap tap(pair.bridge, "tap0", note);
            associate_station();
            sim::cpu::set_external_source(true);
            tap.attach();
            std::thread([] { tap.serve(); }).detach();

            const Frame first = frame_of(kStation, kOutside, 0x0800, 1514, 3);
            ASSERT_EQ(send(pair.host, first.data(), first.size(), 0), 1514);
            ASSERT_TRUE(eventually([] { return station_heard().size() == 1; }));
            EXPECT_EQ(station_heard()[0], first);

            // While the CPU takes nothing in (no preemption point here), the reader hands
            // in as many frames as may wait and counts the rest.
            for (uint8_t i = 0; i < 100; ++i) {
                const Frame f = frame_of(kStation, kOutside, 0x0800, 60, i);
                ASSERT_EQ(send(pair.host, f.data(), f.size(), 0), 60);
            }
            for (const auto start = std::chrono::steady_clock::now();
                 tap.counts().behind < 100 - NetTap::kInFlight && patience_left(start);) {
            }
            EXPECT_EQ(tap.counts().behind, 100 - NetTap::kInFlight);
            ASSERT_TRUE(eventually([] { return station_heard().size() == 1 + NetTap::kInFlight; }));
            for (uint8_t i = 0; i < NetTap::kInFlight; ++i) {
                EXPECT_EQ(station_heard()[1 + i], frame_of(kStation, kOutside, 0x0800, 60, i));
            }
            // The note is handed in after the frames that were in flight: it may come later.
            ASSERT_TRUE(eventually([] { return !notes().empty(); }));
            EXPECT_EQ(notes(), std::vector<std::string>{"net-tap: frames from tap0 dropped: the simulated network "
                                                        "is behind (later ones are only counted)"});
            // And it goes on.
            const Frame last = frame_of(kStation, kOutside, 0x0800, 60, 0xEE);
            ASSERT_EQ(send(pair.host, last.data(), last.size(), 0), 60);
            ASSERT_TRUE(eventually([] { return station_heard().size() == 2 + NetTap::kInFlight; }));
            EXPECT_EQ(station_heard().back(), last);
            EXPECT_EQ(tap.summary(), "0 frames out, 66 in; dropped: 36 while behind");

            // Until its descriptor ends, which it says.
            close(pair.host);
            ASSERT_TRUE(eventually([] { return notes().size() == 2; }));
            EXPECT_EQ(notes()[1], "net-tap: reading tap0 stopped (it ended): frames from it no longer reach the "
                                  "simulated network");
        },
        real_time()));
}

// ---------------------------------------------------------------- A real TAP device

// A network namespace of the test process's own (it ends with the process), with no
// IPv6 on new devices, so the host's stack sends nothing on the TAP by itself; false
// when this process may not make one.
bool own_network_namespace() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = open("/proc/sys/net/ipv6/conf/default/disable_ipv6", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "1", 1), 1);
        close(fd);
    }
    return true;
}

constexpr const char* kNoNamespace =
    "a network namespace and a TAP device take root (or CAP_SYS_ADMIN and CAP_NET_ADMIN)";

short interface_flags(const char* name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const int control = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int result = ioctl(control, SIOCGIFFLAGS, &request);
    close(control);
    return result == 0 ? request.ifr_flags : 0;
}

TEST(NetTapDevice, IsMadeUpAndGoesAwayWithItsDescriptor) {
    if (!own_network_namespace()) GTEST_SKIP() << kNoNamespace;
    std::string error;
    const int fd = NetTap::open("kvtap0", error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_NE(if_nametoindex("kvtap0"), 0u);
    EXPECT_NE(interface_flags("kvtap0") & IFF_UP, 0);

    EXPECT_EQ(NetTap::open("kvtap0", error), -1);
    EXPECT_EQ(error, "Device or resource busy (a device of that name exists)");
    for (const char* name : {"", "sixteen-letters!", "a/b", "tap%d", "a:b", "a b", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NetTap::open(name, error), -1);
        EXPECT_EQ(error, "a device name has 1 to 15 characters, none of them '/', ':', '%' or a space");
    }
    close(fd);
    EXPECT_EQ(if_nametoindex("kvtap0"), 0u);
}

// The host's side of the TAP: a packet socket on the device.
struct HostSide {
    int fd = -1;
    int index = 0;
    bool send(const Frame& frame) const {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = index;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, frame.data(), 6);
        return sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(frame.size());
    }
    // Frames that came in on the device (not those this side sent).
    std::vector<Frame> received() const {
        std::vector<Frame> frames;
        uint8_t buffer[4096];
        for (;;) {
            sockaddr_ll from{};
            socklen_t size = sizeof from;
            const ssize_t n =
                recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) return frames;
            if (from.sll_pkttype != PACKET_OUTGOING) frames.emplace_back(buffer, buffer + n);
        }
    }
};

HostSide host_side(const char* name) {
    HostSide side;
    side.index = static_cast<int>(if_nametoindex(name));
    side.fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = side.index;
    if (side.fd >= 0 && bind(side.fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        close(side.fd);
        side.fd = -1;
    }
    return side;
}

bool set_mtu(const char* name, int mtu) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_mtu = mtu;
    const int control = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool ok = ioctl(control, SIOCSIFMTU, &request) == 0;
    close(control);
    return ok;
}

TEST(NetTapDevice, FramesCrossUnchangedBetweenTheHostAndTheAirAndJunkIsCounted) {
    if (!own_network_namespace()) GTEST_SKIP() << kNoNamespace;
    EXPECT_SIM_OK(simtest::run(
        [] {
            std::string error;
            const int fd = NetTap::open("kvtap0", error);
            ASSERT_GE(fd, 0) << error;
            static NetTap tap(fd, "kvtap0", note);
            static HostSide host = host_side("kvtap0");
            ASSERT_GE(host.fd, 0);
            associate_station();
            sim::nwp::add_lan_ipv4_host();
            sim::cpu::set_external_source(true);
            tap.attach();
            std::thread([] { tap.serve(); }).detach();

            // In: a frame for the station, a broadcast that the IPv4 host answers.
            const Frame to_station = frame_of(kStation, kOutside, 0x0800, 1514, 9);
            ASSERT_TRUE(host.send(to_station));
            ASSERT_TRUE(eventually([] { return station_heard().size() == 1; }));
            EXPECT_EQ(station_heard()[0], to_station);
            ASSERT_TRUE(host.send(arp_request_from_outside()));
            std::vector<Frame> got;
            ASSERT_TRUE(eventually([&got] {
                for (Frame& f : host.received()) got.push_back(std::move(f));
                return !got.empty();
            }));
            EXPECT_EQ(got, std::vector<Frame>{arp_reply_to_outside()});
            EXPECT_TRUE(heard(station_heard(), arp_request_from_outside()));

            // Out: the station's frame for a host beyond the air.
            const Frame from_station = frame_of(kOutside, kStation, 0x86DD, 1514, 5);
            air().station_send(from_station);
            got.clear();
            ASSERT_TRUE(eventually([&got] {
                for (Frame& f : host.received()) got.push_back(std::move(f));
                return !got.empty();
            }));
            EXPECT_EQ(got, std::vector<Frame>{from_station});

            // Junk and frames for other hosts: counted, and the bridge goes on.
            Frame group_source = frame_of(kStation, kOutside, 0x0800, 60);
            group_source[6] |= 1u;
            ASSERT_TRUE(host.send(group_source));
            ASSERT_TRUE(set_mtu("kvtap0", 9000));
            ASSERT_TRUE(host.send(frame_of(kStation, kOutside, 0x0800, 2000)));
            ASSERT_TRUE(host.send(frame_of(kNobody, kOutside, 0x0800, 60)));
            ASSERT_TRUE(eventually([] { return tap.counts().junk == 2 && tap.counts().for_other_hosts == 1; }));
            ASSERT_TRUE(host.send(to_station));
            ASSERT_TRUE(eventually([] { return station_heard().size() == 3; }));
            EXPECT_EQ(station_heard()[2], to_station);
            EXPECT_EQ(tap.counts().in, 3u);
            EXPECT_EQ(tap.counts().out, 2u);
        },
        real_time()));
}

}  // namespace
