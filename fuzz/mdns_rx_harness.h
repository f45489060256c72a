// UDP datagrams for the Multicast DNS port, as they reach the device from its network: each
// is put into an IPv6 frame from a peer on the link, handed to the interface's driver
// side, and goes through lwIP (IPv6, the group's membership, UDP) and the port's hand-off
// to the stack's thread into the running responder, which advertises the commissionable
// node while a window is open and the operational instances of two committed fabrics.
//
// The input, datagram after datagram: a header byte, two bytes of length (big-endian, up
// to 2047: longer than one message is allowed, as a driver might hand it over), then that
// many bytes of the datagram's payload (fewer when the input ends). Header bit 0: to the
// device's own address rather than the group; bit 1: from port 49152 rather than 5353;
// bit 2: a little more than a second passes first; bit 3: the commissioning window closes
// and opens again first.
//
// What must hold for every input: no stop; every datagram the device sends back is a
// well-formed response message from port 5353 that fits one Ethernet frame; each datagram
// the responder got is counted once among its outcomes; and afterwards a query for the
// commissionable and the operational service (asking for a unicast response) is still
// answered, once for the commissionable node and once for each fabric.
//
// Runs on the simulated CPU, on a VexoThread. The first call starts the stand-in's stack
// with its server on the test network, with two fabrics and the window open; they live for
// the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void mdns_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
