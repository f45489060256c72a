// Ethernet frames on link channel 2 and from the radio fed with arbitrary bytes into the
// real frame bridge and local stack (the link is a stand-in, wifi_world.h).
//
// wifi_data_feed: the input, frame after frame, is one header byte (bit 7: from the
// radio, else from the main processor; bit 6: a tick to the chip afterwards), two bytes
// of size (little-endian, taken modulo 1600), then the bytes. The station is
// associated. A frame from the main processor goes to the radio whole when it holds an
// Ethernet header, and is refused and counted otherwise. A frame from the radio arrives
// as the network processor hands it over (its first two bytes claim its length): one
// whose claim exceeds its bytes or 1514 is dropped and counted; an IPv6 one goes to the
// local stack; any other reaches the main processor whole, padded to 60 bytes, in
// order. Any of these failing stops the system.
// Runs on the simulated CPU, on a VexoThread, with the record registry set up and a
// thread scrubber running. The first call builds the world, which lives for the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void wifi_data_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
