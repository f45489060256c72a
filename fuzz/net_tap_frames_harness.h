// Frames from the run command's TAP device fed with arbitrary bytes into the real TAP
// bridge (sim/board/net_tap.h), which puts them on the simulated LAN, where the network's
// IPv4 host and an IPv6 host read them and the device's station hears its own.
//
// net_tap_frames_feed: the input, frame after frame, is two bytes of size (little-endian,
// taken modulo 1600), then the bytes. Each frame is counted once: as junk when it is no
// Ethernet frame of 14 to 1514 bytes from a unicast source, as for other hosts when it is
// unicast to an address nothing on the air has, else as taken in; the station hears
// exactly the taken frames for its address or a group, unchanged and in order; nothing
// else reaches it. Any of these failing stops the system.
// Runs on the simulated CPU, on a VexoThread. The first call builds the world, which
// lives for the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void net_tap_frames_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
