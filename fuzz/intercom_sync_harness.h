// The link's start-up sync fed with an arbitrary script of the main processor's side:
// the level of the chip's CTS over the first milliseconds, and the bytes it sends back
// for each byte of the hash the chip sends, stray bytes before each echo. The real sync
// runs on USART0 of the simulated board against it.
//
// The input: byte 0, its low 4 bits the number n of CTS bytes that follow; those n bytes
// give the CTS level for one millisecond a bit (bit 0 first, 1 asserted: ready), after
// which CTS stays asserted. Then, for each byte the chip sends, one header byte (its
// low 3 bits the number of stray bytes, taken from the input, sent before the echo of
// the chip's byte); without input left the echo comes alone.
//
// What must hold for every input: presence is found once CTS stays asserted, the sync
// succeeds within its budget, and the chip sent its git hash once, character by
// character, and nothing else. Any of these failing stops the system.
//
// Runs on the simulated CPU, on a VexoThread. The first call claims USART0 and
// plugs the main processor's stand-in onto its line for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void intercom_sync_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
