// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), as it protects stored records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The CRC continued from `crc` over `size` bytes: a first call passes 0, a
// continuation the previous result. `size` 0 returns `crc` unchanged.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
