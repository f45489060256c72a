// The object store opened on an NVM3 area as the input leaves it (the input's bytes from
// the area's start, erased flash after them): whatever the flash holds, the store opens,
// every object it lists reads back whole, opening it again finds the same and changes
// nothing, and it takes a new object and keeps it with the others across another
// opening; it never programs a bit that would have to be set. A broken rule is a fatal
// stop.
//
// Runs on the simulated CPU, on a VexoThread with the record registry; the first input
// starts the object store service (its lock is the store's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void nvm3_open_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
