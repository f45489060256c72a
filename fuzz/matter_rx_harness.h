// The Matter channel fed with an arbitrary byte stream, as a sequence of link channel-8
// payloads from the main processor: the main processor's stand-in sends each payload as a
// frame on the wire, the link's receive thread hands it to the running Matter service's
// receive callback, and the service does what the frames ask.
//
// The input, payload after payload: one header byte. Bit 7 set: a payload of the wrong
// size, the next byte its size (0 is taken as 1), then that many bytes. Bit 7 clear: a
// whole 538-byte frame of type (header & 0x0F), its first body byte from the next input
// byte, and for an Initialization the declaration's length field from the two bytes after
// it (little-endian) and the version text from up to 20 more; the rest of the frame zero.
// Bit 6 set: the service gets 20 ms to itself before the next payload. An input's
// Commissions after the third are not sent (their gaps still are kept).
//
// What must hold for every input: no stop; afterwards the service still answers a
// Commission with the pairing codes and a switch state with its echo, and the
// declaration it holds lies within the 512 bytes a frame can carry.
//
// Runs on the simulated CPU, on a VexoThread. The first call starts the link with the
// main processor's stand-in, the status light service and the Matter service (on the
// stand-in's platform, with the factory's records in key storage) and initialises it;
// they live for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
