// Strict integer parsers for shell and factory commands.
//
// Leading white space (space, 9 to 13) is skipped, then one optional sign, then a
// prefix matched without regard to case: "0x" (base 16), "0b" (base 2) or a lone '0'
// (base 8); otherwise base 10. A non-zero `base` is used instead of the detected
// one, but a prefix is still skipped ("0x10" in base 10 is 10), except that in base 16
// "0b" is read as digits ("0b12" is 0xB12). Digits '0'-'9', then 'a'-'z' or 'A'-'Z'
// for 10 to 35; the first character that is not a digit of the base ends the number,
// and the text after it does not make the parse fail: `*end` (when given) points at
// it. On success `*out` (when given) gets the value; on any error nothing is stored.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    StrintParseNoError = 0,
    // A second sign, or '-' for an unsigned type (also "-0").
    StrintParseSignError = 1,
    // No digit (empty text, "-", "0x", "abc").
    StrintParseAbsentError = 2,
    // The value does not fit the type.
    StrintParseOverflowError = 3,
} StrintParseError;

[[nodiscard]] StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
[[nodiscard]] StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
[[nodiscard]] StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
[[nodiscard]] StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
[[nodiscard]] StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
