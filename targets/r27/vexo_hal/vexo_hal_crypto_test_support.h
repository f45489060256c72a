// Shared by the crypto engine and key storage tests: the network processor booted, and
// mbedTLS results computed directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "flash/flash.h"
#include "sl_wifi.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

// Boots the network processor, as the Wi-Fi service does before anything uses its engine.
inline void boot_network_processor() {
    const sl_wifi_device_configuration_t configuration{};
    ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
}

// Runs `body` with the network processor booted and the log collected at Debug.
inline simtest::Outcome run_booted(const std::function<void()>& body) {
    return simtest::run([&body] {
        simtest::collect_log();
        vexo_log_set_level(VexoLogLevelDebug);
        boot_network_processor();
        body();
    });
}

// The same on a fresh flash image, or on the image as the last run left it.
inline simtest::Outcome run_storage(const std::function<void()>& body, bool fresh_image = true) {
    if (fresh_image) sim::flash::use_fresh_image();
    return run_booted(body);
}

inline bool log_has(const std::string& line) { return simtest::collected_log().find(line) != std::string::npos; }

// A record buffer of `partition` holding a record not stored yet.
inline VexoHalCryptoKey* make_key(VexoHalCryptoPartition partition, VexoHalCryptoKeyType type, uint32_t id,
                                  const std::vector<uint8_t>& data, uint32_t flags = 0) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = static_cast<VexoHalCryptoKeyFlag>(flags);
    key->header.size = static_cast<uint16_t>(data.size());
    if (!data.empty()) memcpy(key->data, data.data(), data.size());
    return key;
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
