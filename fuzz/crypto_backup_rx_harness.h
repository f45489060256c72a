// The key backup server's channel 6 fed with arbitrary bytes, into the real server, its
// command threads and the network processor's model with its common flash (the link is
// a stand-in, link_stand_in.h). Each input starts on the same key storage area, which
// holds a few records.
//
// The input, payload after payload: one header byte h, then the payload's bytes (zeros
// once the input has run out). h below 0xF0 gives a payload of h bytes; 0xF0 to 0xFF one
// of 524 + (h - 0xF8) bytes, so 0xF8 is exactly one message. Each payload goes into the
// channel's receive callback as the link's receive thread hands it over; the next follows
// once the previous command has been answered in full.
//
// What must hold: every message the chip sends is 524 bytes; a Read is answered by an
// acknowledgement and the area's 40 blocks in order; a Write by an acknowledgement when
// its bytes fit the data field and the area (address plus size within 0x5000), after
// which the flash holds them there and nothing else changed, else by a Nack with the
// flash untouched; a Wipe by an acknowledgement and an erased area; commands 2 and 3 by
// an acknowledgement; any other command by Error; other sizes get nothing. Afterwards the
// server still answers, and the heap is back where it was. Any of these failing stops
// the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void crypto_backup_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
