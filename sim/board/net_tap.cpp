/*
 * Makes a TAP device and moves Ethernet frames between it and the simulated air's bridge. A host
 * thread in serve() reads the descriptor and posts each frame to the CPU, where from_tap() checks
 * it and hands it to the air. The air calls to_tap() through the bridge that attach() sets, and
 * to_tap() writes the frame to the TAP. serve() blocks on attach_mutex_ until attach() has run.
 * in_flight_ bounds how many posted frames wait at once, and every drop is counted in an atomic
 * and noted once through dropped(), which always runs on the CPU side.
 */
#include "board/net_tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "cpu/cpu.h"

namespace sim::board {

namespace {

// Formats the first six bytes, which is the destination address when given frame.data(): 17
// characters plus the terminator fill the 18.
std::string mac_text(const uint8_t* mac) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Why a step of making the device failed; `step` empty for the making itself.
std::string why_not(const char* step, int error) {
    // With an empty step only the error text is given, e.g. EBUSY yields "Device or resource busy
    // (a device of that name exists)"; with a step it is prefixed, as in "bringing it up: ...".
    std::string why = (*step != '\0' ? std::string(step) + ": " : std::string()) + std::strerror(error);
    if (error == EPERM || error == EACCES) why += " (it takes root or CAP_NET_ADMIN)";
    if (error == EBUSY) why += " (a device of that name exists)";
    return why;
}

}  // namespace

int NetTap::open(const std::string& name, std::string& error) {
    // The kernel's own rules for a device name, and no '%' (which asks it to choose one).
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == ".." ||
        name.find_first_of("/:% \t\n") != std::string::npos) {
        error = "a device name has 1 to " + std::to_string(IFNAMSIZ - 1) +
                " characters, none of them '/', ':', '%' or a space";
        return -1;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = why_not("opening /dev/net/tun", errno);
        return -1;
    }
    ifreq request{};
    // No terminator is copied; the zeroed request and a name shorter than IFNAMSIZ leave one in
    // place.
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    // A new device of the run's own: one of that name that exists already is refused.
    // The field is a short; the flags are its 16 bits (the exclusive flag is the top one).
    request.ifr_flags = static_cast<short>(static_cast<uint16_t>(IFF_TAP | IFF_NO_PI | IFF_TUN_EXCL));
    // With the exclusive flag, an existing device of that name makes this fail with EBUSY rather
    // than attach to it.
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        error = why_not("", errno);
        ::close(fd);
        return -1;
    }
    // Up, so that the host's side can use it at once.
    const int control = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The request still carries the name from TUNSETIFF; reading the flags first lets IFF_UP be
    // added to them rather than replace them.
    bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    }
    // Taken before close() can change errno; if socket() failed, this is its error.
    const int up_error = errno;
    if (control >= 0) ::close(control);
    if (!up) {
        error = why_not("bringing it up", up_error);
        ::close(fd);
        return -1;
    }
    return fd;
}

NetTap::NetTap(int fd, std::string name, std::function<void(const std::string&)> note)
    : fd_(fd), name_(std::move(name)), note_(std::move(note)) {}

void NetTap::attach() {
    // The bridge is set before serve() is released, so frames are read only once this tap is the
    // air's bridge.
    nwp::air().set_bridge([this](const nwp::Frame& frame) { to_tap(frame); });
    std::lock_guard<std::mutex> lock(attach_mutex_);
    attached_ = true;
    attach_cv_.notify_all();
}

void NetTap::dropped(Drop kind, const std::string& why) {
    // One flag per Drop kind, indexed by its order. Plain bools suffice because dropped() runs
    // only on the CPU.
    bool& noted = noted_[static_cast<size_t>(kind)];
    if (noted || !note_) return;
    noted = true;
    note_("net-tap: " + why + " (later ones are only counted)");
}

void NetTap::from_tap(const nwp::Frame& frame) {
    // A source address is never a group's.
    if (frame.size() < kMinFrame || frame.size() > kMaxFrame || (frame[6] & 1u) != 0) {
        ++junk_;
        dropped(Drop::Junk, "a read of " + std::to_string(frame.size()) + " bytes from " + name_ +
                                " dropped: not an Ethernet frame of " + std::to_string(kMinFrame) + " to " +
                                std::to_string(kMaxFrame) + " bytes from a unicast source");
        return;
    }
    // A false result means no station or air host takes a unicast frame for that address.
    if (!nwp::air().bridge_send(frame)) {
        ++for_other_hosts_;
        dropped(Drop::ForOtherHost, "a frame from " + name_ + " for " + mac_text(frame.data()) +
                                        " dropped: nothing on the simulated network has that address");
        return;
    }
    ++in_;
}

void NetTap::to_tap(const nwp::Frame& frame) {
    const ssize_t written = ::write(fd_, frame.data(), frame.size());
    // A short write counts as not taken, and so does EAGAIN on the non-blocking descriptor, so the
    // CPU never waits on the TAP.
    if (written == static_cast<ssize_t>(frame.size())) {
        ++out_;
        return;
    }
    ++not_taken_;
    dropped(Drop::NotTaken, "a frame of " + std::to_string(frame.size()) + " bytes for " + name_ +
                                " dropped: " + (written < 0 ? std::strerror(errno) : "written in part"));
}

void NetTap::serve() {
    {
        std::unique_lock<std::mutex> lock(attach_mutex_);
        attach_cv_.wait(lock, [this] { return attached_; });
    }
    // Room for more than the largest frame, so that a larger one reads as junk whole.
    static constexpr size_t kRoom = 65536;
    std::vector<uint8_t> buffer(kRoom);
    for (;;) {
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        // The descriptor is non-blocking. poll() parks this host thread until a frame is readable,
        // and then the read is retried.
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd watch{fd_, POLLIN, 0};
            (void)::poll(&watch, 1, -1);
            continue;
        }
        if (count <= 0) {
            // The descriptor ended, or the device went away under the run.
            const std::string why = count == 0 ? std::string("it ended") : std::strerror(errno);
            // The note is posted because note_ must run on the CPU, not on this host thread.
            sim::cpu::post_external([this, why] {
                if (note_) note_("net-tap: reading " + name_ + " stopped (" + why + "): frames from it no longer "
                                 "reach the simulated network");
            });
            return;
        }
        // in_flight_ rises here and falls when the posted event runs. With 100 frames sent while
        // the CPU is busy, 64 go in and 36 count as behind. The exchange posts only one note.
        if (in_flight_.load() >= kInFlight) {
            ++behind_;
            if (!behind_noted_.exchange(true)) {
                sim::cpu::post_external([this] {
                    dropped(Drop::Behind, "frames from " + name_ + " dropped: the simulated network is behind");
                });
            }
            continue;
        }
        ++in_flight_;
        // Only the bytes read are copied, so an oversized read of 2000 bytes stays whole and
        // from_tap() drops it as junk.
        nwp::Frame frame(buffer.begin(), buffer.begin() + count);
        sim::cpu::post_external([this, frame = std::move(frame)] {
            --in_flight_;
            from_tap(frame);
        });
    }
}

NetTap::Counts NetTap::counts() const {
    Counts counts;
    counts.out = out_.load();
    counts.in = in_.load();
    counts.junk = junk_.load();
    counts.for_other_hosts = for_other_hosts_.load();
    counts.behind = behind_.load();
    counts.not_taken = not_taken_.load();
    return counts;
}

std::string NetTap::summary() const {
    const Counts c = counts();
    std::string text = std::to_string(c.out) + " frames out, " + std::to_string(c.in) + " in";
    const struct {
        uint64_t count;
        const char* what;
    } drops[] = {{c.junk, "junk"},
                 {c.for_other_hosts, "for other hosts"},
                 {c.behind, "while behind"},
                 {c.not_taken, "refused by the TAP"}};
    std::string dropped;
    // Kinds with a zero count are left out, giving e.g. "0 frames out, 0 in; dropped: 4 junk, 3
    // for other hosts".
    for (const auto& drop : drops) {
        if (drop.count == 0) continue;
        dropped += (dropped.empty() ? "" : ", ") + std::to_string(drop.count) + " " + drop.what;
    }
    return dropped.empty() ? text : text + "; dropped: " + dropped;
}

}  // namespace sim::board
