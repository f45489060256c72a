// A phone's writes to the BLE serial echo demonstration fed with arbitrary bytes, through
// the network processor's BLE controller into the real demonstration (its nested shell on
// a pipe whose far end is read as the user's terminal would).
//
// usart_echo_writes_feed: the input is a series of operations of a phone connected to the
// demonstration; each starts with a byte whose value modulo 5 picks it: 0 a write request
// and 1 a write command (then a byte choosing the attribute: the receive value, the
// transmit value, its client configuration or the device name; a length byte; that many
// value bytes), 2 a write record as the controller would hand it to the host (then up to
// 251 bytes, zero-filled, the phone's address put in), 3 an MTU exchange (two bytes), 4 a
// disconnection and a new connection. What must hold: no stop; every write request is
// answered; a write to the receive value that the controller takes comes back to the
// phone as a notification of the same bytes; a record for the receive value comes back as
// its first value bytes, as many as its length says and at most 240; afterwards a write
// "ok" comes back.
//
// An operation that repeats the one just before it (the same kind, attribute and bytes)
// is left out: each operation is waited for until the device is idle again, and none of
// them depends on what the one before left behind but the link's MTU, which a repeat
// leaves as it was; so a repeat would run the same code on the same data once more (a
// reconnection differs only in the phone's new private address). For the same reason a
// write, a record or an MTU exchange that the connection has already run under the same
// MTU is left out wherever it comes (the last write is always made), and so is a
// reconnection where the input's last one has had nothing run since. An MTU exchange
// asks for at most the controller's own MTU of 247: the controller agrees to no more and
// tells the device only what it agreed, so a greater request is the same exchange. What
// is lost is the count of equal operations.
//
// Every input starts from the same link: connected, with the MTU of the first exchange
// (put back directly when an input changed it; the demonstration only reports the MTU).
// The operations run in the simulation's events and the phone's callbacks while the
// harness's thread sleeps, which wakes only to read the terminal after every few of them.
// Runs on the simulated CPU, on a VexoThread, with a thread scrubber running. The first
// call builds the world, which lives for the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void usart_echo_writes_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
