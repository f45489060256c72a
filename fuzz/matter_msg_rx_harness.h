// UDP datagrams for the operational port, as they reach the device from its network: each
// is put into an IPv6 frame from a peer on the link, handed to the interface's driver
// side, and goes through lwIP and the port's hand-off to the stack's thread into the
// message layer (headers, sessions, decryption, counters, acknowledgements, exchanges)
// and the protocol handlers registered there: the server's own PASE responder on the
// secure channel, on a commissioning window that is open for every input, with a fresh
// attempt each time (PBKDFParamRequest, Pake1, Pake3 and StatusReports, in any order and
// with any values), and the harness's handler of a vendor protocol: by the opcode's two
// low bits it answers reliably and closes (0), answers without asking for an
// acknowledgement (1), sends a StatusReport and closes (2) or stays silent (3). The
// device also has one secure session the harness knows the keys of.
//
// The input, datagram after datagram: a header byte, two bytes of length (big-endian, up
// to 2047), then that many bytes (fewer when the input ends). Header bit 0: the bytes are
// sealed as a message of the secure session (the first four are its counter, the rest
// the plain payload from the protocol header on); bit 1: from a second port of the peer;
// bit 2: 250 ms pass first; bit 3: 5 s pass first.
//
// What must hold for every input: no stop; everything the device sends from the port is
// a message whose header decodes and, on the secure session, authenticates; each datagram
// the port handed over reaches the message layer; and afterwards a fresh request of the
// vendor protocol is still answered.
//
// Runs on the simulated CPU, on a VexoThread. The first call starts the stand-in's stack
// with its server on the test network; it lives for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_msg_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
