// A phone's writes fed with arbitrary bytes, through the network processor's BLE
// controller into the real worker, the GATT mirror and channel 5, where the main
// processor's side accepts every value the device forwards (ble_world.h).
//
// ble_phone_writes_feed: the input is a series of operations of the phone connected to
// the initialised and enabled device; each starts with a byte whose value modulo 6 picks
// it: 0 a write request (then a handle byte, from 0x000A to 0x002B, a length byte and that
// many value bytes), 1 a write command (the same fields), 2 a client configuration write
// (a byte choosing the descriptor, a byte of value), 3 an MTU exchange (two bytes), 4 a
// disconnection and a new connection, 5 a value pushed by the main processor to "Uart
// Tx" or "HM10 Tx" (a byte choosing it, a length byte). What must hold: no stop; every
// channel-5 frame of the device is of the channel's layout; every write request is
// answered; afterwards a write to "Uart Rx" is forwarded and completes.
//
// An operation other than a write command that repeats the one just before it (the same
// kind and bytes; a pushed value differs only in its sequence number) is left out: each
// of those is answered or given its time until the device is quiet again, so a repeat
// would run the same code on the same data once more. What is lost is the count of a run
// of equal operations. Write commands are not waited for and go out back to back, so
// each counts. The waits sleep until the chip sends a frame or the phone hears something.
// Runs on the simulated CPU, on a VexoThread, with a thread scrubber running. The first
// call builds the world, which lives for the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void ble_phone_writes_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
