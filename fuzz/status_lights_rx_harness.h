// The status light's channel fed with an arbitrary byte stream, as a sequence of link
// channel-3 payloads from the main processor: the main processor's stand-in sends each
// payload as a frame on the wire, the link's receive thread hands it to the running
// light service's receive callback, and the service does what the commands ask on the
// light's PWM.
//
// The input, payload after payload: one header byte, bits 6-0 the payload's size (0 to
// 127; every size but 6 is as wrong as any other), bit 7 set when the light gets 25 ms
// to itself before the next frame (its animations run on). Then the payload's bytes; the
// last payload is what is left of the input.
//
// What must hold for every input: each payload that is not a command the service can
// run (a size other than 6, an id above 1, a preset above 4, a brightness above 100) is
// dropped with one Error line, and the others are run; afterwards the service still
// takes commands in order (full brightness, then a static colour, shows exactly that
// colour on the light; Off darkens it and releases the light's pads), and the heap is
// back where it was. Any of these failing stops the system. The light is looked at once
// the service has run every command sent: after each step the harness sends a command of
// an unknown id, whose Error line the service writes only when it takes it from its
// queue, behind all commands before it.
//
// Runs on the simulated CPU, on a VexoThread, with the record registry set up and a
// thread scrubber running. The first call starts the link with the main processor's
// stand-in and the light service; they live for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void status_lights_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
