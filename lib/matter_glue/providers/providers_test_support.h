// For the providers' tests: Matter records written into the key storage on the simulated
// network processor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "matter_testing/printers.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"
#include "vexo_hal/vexo_hal_crypto_test_support.h"

namespace providerstest {

using Bytes = std::vector<uint8_t>;

// Stores a record in partition Main; its address.
inline uint32_t put(VexoHalCryptoKeyType type, uint32_t id, const Bytes& data, uint32_t flags = 0) {
    VexoHalCryptoKey* key = cryptotest::make_key(VexoHalCryptoPartitionMain, type, id, data, flags);
    EXPECT_EQ(vexo_hal_crypto_storage_write(key), VexoHalCryptoStatusOk);
    const uint32_t address = key->address;
    vexo_hal_crypto_storage_free(key);
    return address;
}

inline uint32_t put_text(VexoHalCryptoKeyType type, uint32_t id, const std::string& text) {
    return put(type, id, Bytes(text.begin(), text.end()));
}

inline Bytes le(uint32_t value, size_t width) {
    Bytes bytes;
    for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// Runs `body` with the network processor booted on a fresh flash image.
inline simtest::Outcome run(const std::function<void()>& body) { return cryptotest::run_storage(body); }

}  // namespace providerstest
