// Shared by the crypto engine and key storage tests: the network processor booted, and
// mbedTLS results computed directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sl_wifi.h"

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

// Boots the network processor, as the Wi-Fi service does before anything uses its engine.
inline void boot_network_processor() {
    const sl_wifi_device_configuration_t configuration{};
    ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
}

// `count` bytes counting up from `first`.
inline Bytes counting(size_t count, uint8_t first = 0) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

inline std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace cryptotest
