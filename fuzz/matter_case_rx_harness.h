// What an initiator's bytes reach in the CASE responder through the message layer: a
// device's message layer with the responder on its fabrics (two, one shared with a real
// controller), a controller's message layer with a real initiator, and a peer whose
// messages the input writes. Each input gets fresh message layers and responder.
//
// An input is a list of records: an opcode byte, a length byte and that many bytes.
//   0x00..0x7f  an unsecured message from the peer to the device, as the initiator of its
//               exchange and reliable: the secure channel's opcode by the two low bits
//               (Sigma1, Sigma3, StatusReport, Sigma2), its exchange and ephemeral node id
//               by the next three (so up to eight attempts), the bytes as the payload
//   0x80        the real controller starts its attempt when it has none, then the
//               datagrams waiting on both sides are carried
//   0x81        the same, with the bytes XORed over the payload of the controller's first
//               waiting datagram
//   0x82        (first byte + 1) x 100 ms of simulated time pass
//   0x83        the bytes as a raw datagram from the peer
// What must hold for every input: no stop; everything the device sends is a message whose
// header decodes; never more attempts than the responder's slots; a session the device
// establishes with the controller is on both ends with the same ids; and once the
// responder's timeout has passed, no attempt is left.
//
// Runs on the simulated CPU, on a VexoThread. The first call starts the stand-in's
// platform (the stack's thread and its system layer); it lives for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_case_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
