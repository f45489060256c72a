// For peripheral models that move a run of bytes in one event (runs of events,
// cpu/event_runs.h): the micro-DMA controller's request lines as the peripheral reports
// them, and its channels as byte streams.
#pragma once

#include <cstdint>

#include "soc/udma_model.h"

namespace sim::udma {

// For a peripheral that reports its request line on `channel` whenever it changes (from
// then on the controller no longer asks it): whether it requests now. Reporting only
// saves the controller asking; it serves at the same moments.
void report_request(uint32_t channel, bool requesting);

// ---- Byte streams, for a peripheral model that moves a run of bytes in one event
// A channel as the controller would serve it now, when it moves byte items between the
// data register at `data_address` and memory: it may move (the clock, the master enable,
// the channel enabled, served and unmasked), its primary descriptor is a basic or auto
// cycle of 1-byte items, one side the data register without increment, the other
// memory. Anything else is left to the controller's own serving.
struct ByteStream {
    bool to_memory = false;   // from the data register into memory
    uint32_t remaining = 0;   // items left, the next one included
    uint32_t memory = 0;      // the memory address of the next item
    uint32_t step = 0;        // bytes from one item's memory address to the next
    uint32_t memory_first = 0;  // the memory the items left cover, lowest address
    uint32_t memory_last = 0;   // and highest
};
bool byte_stream(uint32_t channel, uint32_t data_address, ByteStream* stream);
// Whether `channel` may move now (the clock, the master enable, the channel enabled,
// served and unmasked, a peripheral on it), whatever its descriptor.
bool may_move(uint32_t channel);
// Moves the next `count` items of such a stream (fewer than it has left) as serving it
// would, one after the other: into memory from `bytes`, or from memory into `bytes`.
void stream_move(uint32_t channel, ByteStream* stream, uint8_t* bytes, uint32_t count);
// Some channel outside `channels` (a mask) would move if served now.
bool others_request(uint32_t channels);
// Whether [first, last] overlaps the descriptors of `channels` (a mask).
bool overlaps_descriptors(uint32_t channels, uint32_t first, uint32_t last);

}  // namespace sim::udma
