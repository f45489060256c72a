// For peripheral models that move a run of bytes in one event (runs of events,
// cpu/event_runs.h): the micro-DMA controller's request lines as the peripheral reports
// them, and its channels as byte streams.
#pragma once

#include <cstdint>
#include <cstring>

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
// A peripheral model that moves the items of such a stream itself does what serving the
// channel would do, one item after the other (never the stream's last: remaining stays
// above 0), and then writes the count left into the descriptor with stream_moved(), as
// the controller does after each item (nothing can read it in between). Firmware memory
// lies below 4 GiB, so its addresses are host addresses.
inline uint8_t* stream_host(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
// Item `i` from the next one on.
inline uint8_t* stream_item(const ByteStream& stream, uint64_t i) {
    return stream_host(static_cast<uint32_t>(stream.memory + i * stream.step));
}
// Items `first` to `first + count - 1` from the next one on, out of memory or into it.
inline void stream_read(const ByteStream& stream, uint64_t first, uint64_t count, uint8_t* into) {
    if (stream.step == 1) {
        std::memcpy(into, stream_item(stream, first), count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) into[i] = *stream_item(stream, first + i);
}
inline void stream_write(const ByteStream& stream, uint64_t first, const uint8_t* from, uint64_t count) {
    if (stream.step == 1) {
        std::memcpy(stream_item(stream, first), from, count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) *stream_item(stream, first + i) = from[i];
}
// Past `count` items.
inline void stream_skip(ByteStream* stream, uint32_t count) {
    stream->memory += count * stream->step;
    stream->remaining -= count;
}
// One item into memory, or out of it.
inline void stream_store(ByteStream* stream, uint8_t byte) {
    *stream_item(*stream, 0) = byte;
    stream_skip(stream, 1);
}
inline uint8_t stream_next(ByteStream* stream) {
    const uint8_t byte = *stream_item(*stream, 0);
    stream_skip(stream, 1);
    return byte;
}
// The count left into `channel`'s descriptor.
void stream_moved(uint32_t channel, const ByteStream& stream);
// Some channel outside `channels` (a mask) would move if served now.
bool others_request(uint32_t channels);
// Whether [first, last] overlaps the descriptors of `channels` (a mask).
bool overlaps_descriptors(uint32_t channels, uint32_t first, uint32_t last);

}  // namespace sim::udma
