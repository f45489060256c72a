// The remote shell's receive path fed with an arbitrary byte stream, as a sequence of
// link channel-4 payloads from the main processor: each payload is dispatched as the
// link's receive thread dispatches a frame, into the receive callback of the running
// remote shell service, whose event loop, shell and sender threads then do what the
// messages ask.
//
// The input, payload after payload: one header byte, bits 6-0 the payload's size (0 to
// 127; every size beyond 64 is as wrong as any other), bit 7 set when the chip gets a
// tick to itself before the next frame (without it the next frame follows at once, as
// when the chip's other threads are slower than the line). Then the payload's bytes; the
// last payload is what is left of the input.
//
// What must hold for every input: each malformed message is dropped with a warning, and
// the chip sends nothing but well-formed Data and Disconnect messages on channel 4.
// After the input the service takes a Disconnect within a second (a full queue drops it
// with a warning, and it is sent again) and the chip falls quiet; then a Spawn still
// opens a shell that greets with its prompt, a Disconnect still ends it with the chip's
// own Disconnect, and the heap is back where it was. Any of these failing stops the
// system.
//
// Runs on the simulated CPU, on a VexoThread, with the record registry set up and a
// thread scrubber running. The first call starts the link's stand-in and the service;
// they live for the rest of the run, and every call starts with no connection open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void cli_intercom_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
