// The link's check: CRC-16 with the generator x^16 + x^2 + x + 1, most significant bit
// first, initial value 0, no reflection and no final XOR.
//
// Both forms fold a whole machine word into the running value with shifts and
// exclusive-ors, without a table; `intercom_crc16` takes the one that suits the
// machine's registers. Both are built everywhere so that both are tested.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The check over `size` bytes.
uint16_t intercom_crc16(const uint8_t* bytes, size_t size);

// For 32-bit registers: four bytes at a time into the 16-bit check.
uint16_t intercom_crc16_fold32(const uint8_t* bytes, size_t size);

// For 64-bit registers: eight bytes at a time into a 64-bit remainder.
uint16_t intercom_crc16_fold64(const uint8_t* bytes, size_t size);

#ifdef __cplusplus
}
#endif
