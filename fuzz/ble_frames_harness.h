// The BLE service's channel 5 fed with arbitrary frames from the main processor, into
// the real service, mirror, worker, SDK stand-in and network processor model (the link
// is a stand-in, ble_world.h).
//
// ble_frames_feed: the input, payload after payload, is a two-byte header (little-endian:
// bits 0-9 the payload's size, cut to what is left; bit 15 set when the chip gets 20 ms
// to itself before the next payload), then the payload's bytes, each dispatched into
// channel 5's receive callback as the link's receive thread does. What must hold: no
// stop; every frame the chip sends on channel 5 is a frame of the channel's layout
// (checked by the world); afterwards a GetStatus is still answered.
// Runs on the simulated CPU, on a VexoThread, with the record registry set up and a
// thread scrubber running. The first call builds the world, which lives for the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void ble_frames_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
