// Interaction model messages from a controller, as they reach the device on a secure
// session: each is sent by a message layer of the controller's own on one of four
// exchanges of the session (sealed, carried to the device's message layer, opened) and
// goes to the real interaction model engine over the device's data model (the test
// tables): reads with their chunks, writes, invokes, timed requests, status responses,
// subscriptions and anything else, in any order and with any values. The controller
// answers every ReportData that says more chunks follow with StatusResponse Success.
//
// The input, message after message: a header byte, the opcode, two bytes of length
// (big-endian, up to 2047), then that many bytes of payload (fewer when the input ends).
// Header bits 0-1: the exchange; bit 2: a new exchange in that place; bit 3: 300 ms pass
// first; bit 4: 5 s pass first.
//
// What must hold for every input: no stop; everything the device sends opens on the
// controller's side and is an interaction model message (an anonymous structure), no
// longer than a message may be; the engine ends every exchange in time; and afterwards,
// with a handler free, a fresh read is still answered with its value.
//
// Runs on the simulated CPU, on a VexoThread. The first call starts the stand-in's stack;
// each input gets a secure pair and an engine of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_im_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
