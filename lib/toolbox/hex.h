// Hexadecimal text to numbers and bytes, for shell arguments.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// '0'-'9', 'A'-'F' and 'a'-'f' give 0 to 15 in `*nibble` and true; any other
// character gives false and leaves `*nibble` as it was.
[[nodiscard]] bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// Two hexadecimal digits, high first, in `*value` and true; otherwise false and
// `*value` as it was.
[[nodiscard]] bool hex_char_to_uint8(char hi, char low, uint8_t* value);

// Converts the text two characters at a time from its start into `bytes`, at most
// `bytes_count` of them; a trailing odd character is ignored. `*bytes_written`
// (when given) counts the bytes converted. The first pair that is not two
// hexadecimal digits ends the conversion with false, the bytes before it kept.
// True when at least one byte was converted and none failed.
[[nodiscard]] bool hex_string_to_bytes(const VexoString* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written);

#ifdef __cplusplus
}
#endif
