// Byte strings for tests: from and to hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "matter_testing/printers.h"

namespace matter_testing {

// The low n bytes of a value, least significant first.
inline std::vector<uint8_t> le(uint64_t value, size_t n) {
    std::vector<uint8_t> bytes;
    // Each step shifts the next byte down into the low eight bits, so le(0x1234, 2) gives {0x34,
    // 0x12}.
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// Byte strings one after another.
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    // Parts are appended in list order, so cat({{1}, {2, 3}}) gives {1, 2, 3}.
    for (const std::vector<uint8_t>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Hexadecimal digits to bytes; spaces are skipped.
inline std::vector<uint8_t> from_hex(std::string_view text) {
    std::vector<uint8_t> bytes;
    // Holds the pending high nibble, or -1 when none is pending, so a trailing odd digit never
    // produces a byte.
    int high = -1;
    for (char c : text) {
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            // Any character that is not a hexadecimal digit is skipped, not only spaces.
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            // For "A5" the high nibble 10 is shifted to 0xA0 and or-ed with 5, giving 0xA5.
            bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

inline std::string to_hex(const uint8_t* data, size_t size) {
    // Output is lowercase, two digits per byte with the high nibble first, so 0x0F becomes "0f".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0xF]);
    }
    return text;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes) { return to_hex(bytes.data(), bytes.size()); }

}  // namespace matter_testing
