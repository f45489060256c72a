// The remote shell service on a stand-in of the link, for the fuzz targets that feed it:
// the shell's registry, the link's channels and receive buffer on which the main
// processor has announced channel 4, and its transmit side, which takes every frame
// the chip sends at once and judges it (channel 4 carries one well-formed Data or
// Disconnect message a frame, and nothing else is sent but the link's own meta frames).
//
// Runs on the simulated CPU, on a VexoThread, with the record registry set up and a
// thread scrubber running. The board lives for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "intercom/intercom_i.h"

namespace fuzz::remote_shell {

// Starts the link's stand-in and the service, and runs one connection (which allocates
// what lives on after it); the link stand-in.
Intercom* board_up();

// The thread whose log warnings count as the receive callback's: the feeding thread.
void set_feeder();

// One payload on channel 4, judged and dispatched as the link's receive thread does: a
// malformed one must be dropped with a warning.
void deliver(const uint8_t* payload, size_t size);

// Frames the chip has sent so far.
uint32_t frames_sent();

// Whatever an input left open or queued is ended; then a whole connection, from Spawn to
// the chip's Disconnect, still works, and afterwards none is open. Stops the system when
// it does not.
void expect_a_working_shell();

}  // namespace fuzz::remote_shell
