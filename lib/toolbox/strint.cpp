// Strict integer parsers: one routine on an unsigned 64-bit magnitude and a sign,
// given the largest positive value and the largest negative magnitude of the type.
#include "toolbox/strint.h"

#include <stdbool.h>
#include <stdint.h>

#include "core/check.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool is_sign(char c) { return c == '+' || c == '-'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a digit character, or a value above every base for any other.
uint8_t digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    return UINT8_MAX;
}

// `negative_limit` 0: an unsigned type, on which any '-' is a sign error. On success
// `*value` is the value, negated in two's complement for a negative number.
[[nodiscard]] StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* value, uint8_t base,
                                           uint64_t positive_limit, uint64_t negative_limit) {
    vexo_check(str);
    const char* p = str;

    while (is_space(*p)) ++p;

    bool negative = false;
    if (is_sign(*p)) {
        negative = *p == '-';
        ++p;
        if (is_sign(*p)) return StrintParseSignError;
    }
    if (negative && negative_limit == 0) return StrintParseSignError;

    uint8_t detected = 10;
    bool lone_zero = false;
    if (p[0] == '0' && lower(p[1]) == 'x') {
        detected = 16;
        p += 2;
    } else if (p[0] == '0' && lower(p[1]) == 'b' && base != 16) {
        // In base 16 "0b" are two digits, not a prefix.
        detected = 2;
        p += 2;
    } else if (p[0] == '0') {
        detected = 8;
        lone_zero = true;
        ++p;
    }
    if (base == 0) base = detected;

    const uint64_t limit = negative ? negative_limit : positive_limit;
    const uint64_t limit_per_base = limit / base;
    uint64_t magnitude = 0;
    bool any_digit = false;
    for (;; ++p) {
        const uint8_t digit = digit_value(*p);
        if (digit >= base) break;
        if (magnitude > limit_per_base || magnitude * base > limit - digit) return StrintParseOverflowError;
        magnitude = magnitude * base + digit;
        any_digit = true;
    }
    if (!any_digit && !lone_zero) return StrintParseAbsentError;

    *value = negative ? 0 - magnitude : magnitude;
    if (end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

template <typename T>
[[nodiscard]] StrintParseError strint_to(const char* str, char** end, T* out, uint8_t base, uint64_t positive_limit,
                           uint64_t negative_limit) {
    uint64_t value = 0;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &value, base, positive_limit, negative_limit);
    if (error == StrintParseNoError && out) *out = static_cast<T>(value);
    return error;
}

}  // namespace

extern "C" {

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return strint_to(str, end, out, base, UINT32_MAX, 0);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return strint_to(str, end, out, base, INT32_MAX, static_cast<uint64_t>(INT32_MAX) + 1);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return strint_to(str, end, out, base, UINT16_MAX, 0);
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    return strint_to(str, end, out, base, UINT8_MAX, 0);
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    return strint_to(str, end, out, base, INT8_MAX, static_cast<uint64_t>(INT8_MAX) + 1);
}

}  // extern "C"
