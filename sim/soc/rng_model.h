// The random-number generator at 0x45090000: the control word (bit 0 enables it) and the
// output word at +4. While enabled, each read of the output gives the next word of a
// deterministic sequence; while disabled the output holds the last word given (0 before
// the first). The sequence starts from seed 0 and restarts on seed(). Its clock gate is
// HWRNG_PCLK: while it is closed its registers read 0 and ignore writes.
//
// Calls from the simulated CPU (a test body).
#pragma once

#include <cstdint>

namespace sim::rng {

// Restarts the sequence from `seed`.
void seed(uint64_t seed);
// Word `index` (from 0) of the sequence that `seed` starts.
uint32_t sequence_word(uint64_t seed, uint64_t index);

bool enabled();
// Reads of the output word so far that the generator answered.
uint64_t output_reads();

}  // namespace sim::rng
