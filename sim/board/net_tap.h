// The run command's TAP bridge: a Linux TAP device joined to the LAN behind the
// simulated access points (the air's bridge, nwp/air.h), so that programs on the host
// (in a network namespace of their own) share one Ethernet segment with the device's
// station and the air's hosts. Frames cross unchanged both ways:
//
// - Out: every frame the air hands its bridge (group frames, and frames for an address
//   that nothing on the air has, from the station and from the air's hosts) is written
//   to the TAP as it is.
// - In: each frame read from the TAP goes onto the LAN as the air's bridge delivers it:
//   to the station when addressed to it or to a group, to the air's hosts it is addressed
//   to. What happens to it on the device is the firmware's business (IPv6 to its own
//   stack, everything else to the main processor on link channel 2).
// - Dropped and counted, never a stop: a read that is no Ethernet frame of 14 to 1514
//   bytes, or whose source is a group address (junk); a unicast frame for an address
//   that nothing on the air has (a frame for another host); frames read while 64 are
//   still on their way to the CPU (the simulation is behind); a frame the TAP does not
//   take. The first drop of each kind is noted; later ones are only counted.
//
// Two halves, as the outside link's bridge has:
// - Host side: open() makes the device (it takes root or CAP_NET_ADMIN) and serve(), on
//   a host thread of its own for the rest of the run, reads frames and hands each to the
//   CPU as outside input (sim::cpu::post_external). Nothing of it is a firmware task.
// - CPU side (run token held): attach() joins the air; from_tap() and to_tap() are the
//   two directions. Writing never blocks the CPU: a frame the TAP cannot take at once is
//   dropped and counted.
//
// The TAP is made new by the run (a device of that name that exists already is refused)
// and is not persistent: it goes away with the process, however the run ends. A TAP
// that goes away under the run (deleted by hand) ends serve() with a note; the run goes
// on without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "nwp/air.h"

namespace sim::board {

class NetTap {
public:
    // Frames read from the TAP that may wait for the CPU at once.
    static constexpr uint32_t kInFlight = 64;
    // An Ethernet frame without its check sequence: a header of 14 bytes and at most
    // 1500 of payload.
    static constexpr size_t kMinFrame = 14;
    static constexpr size_t kMaxFrame = 1514;

    struct Counts {
        uint64_t out = 0;              // written to the TAP
        uint64_t in = 0;               // read from the TAP and taken by the air
        uint64_t junk = 0;             // no Ethernet frame
        uint64_t for_other_hosts = 0;  // unicast, for an address nothing on the air has
        uint64_t behind = 0;           // read while kInFlight frames were on their way
        uint64_t not_taken = 0;        // the TAP refused a frame written to it
    };

    // Makes the TAP device `name` (Ethernet frames without a packet header) and brings
    // it up; its file descriptor (non-blocking), or -1 with `error` set to why not.
    static int open(const std::string& name, std::string& error);

    // `fd` carries one frame per read and per write: a TAP from open(), or for tests a
    // socket of datagrams; non-blocking. `note` takes a line without its "sim: " and its
    // end (on the CPU).
    NetTap(int fd, std::string name, std::function<void(const std::string&)> note);
    NetTap(const NetTap&) = delete;
    NetTap& operator=(const NetTap&) = delete;

    // ---- CPU side
    // Joins the air's LAN as its bridge; serve() hands frames in from then on.
    void attach();
    // A frame read from the TAP.
    void from_tap(const nwp::Frame& frame);
    // A frame the air hands its bridge.
    void to_tap(const nwp::Frame& frame);

    // ---- Host side: reads the TAP, once attach() has run, until the descriptor ends or
    // fails (a TAP does neither while the run has it).
    void serve();

    // Any thread.
    Counts counts() const;
    // "N frames out, N in; dropped: ..." (the kinds that happened).
    std::string summary() const;
    const std::string& name() const { return name_; }

private:
    enum class Drop : uint8_t { Junk, ForOtherHost, Behind, NotTaken };
    void dropped(Drop kind, const std::string& why);

    const int fd_;
    const std::string name_;
    std::function<void(const std::string&)> note_;
    std::mutex attach_mutex_;
    std::condition_variable attach_cv_;
    bool attached_ = false;
    std::atomic<uint32_t> in_flight_{0};
    std::atomic<bool> behind_noted_{false};
    std::atomic<uint64_t> out_{0}, in_{0}, junk_{0}, for_other_hosts_{0}, behind_{0}, not_taken_{0};
    bool noted_[4] = {};
};

}  // namespace sim::board
