// Byte order and the Internet checksum, for the hosts on the simulated network
// (ipv4_host.h, ipv6_host.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::nwp {

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline void put_be16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// The ones' complement sum of `data` as 16-bit big-endian words (an odd last byte as
// the high byte of a word), added to `sum`; not yet folded.
inline uint32_t ones_sum(const uint8_t* data, size_t size, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < size; i += 2) sum += be16(data + i);
    if (size % 2 != 0) sum += uint32_t{data[size - 1]} << 8;
    return sum;
}

// The checksum of a sum: folded to 16 bits and complemented. A message that carries its
// checksum sums to 0 this way.
inline uint16_t inet_checksum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace sim::nwp
