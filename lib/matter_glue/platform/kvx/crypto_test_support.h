// What the crypto platform tests share: a body on the simulated CPU with the random
// generator running and TinyCrypt drawing from it, as the platform runtime sets it up.
#pragma once

#include <tinycrypt/ecc.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "matter/crypto/crypto.h"
#include "matter_testing/bytes.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace crypto_test {

using namespace chip;
using namespace chip::Crypto;
using matter_testing::from_hex;
using matter_testing::to_hex;

inline int tinycrypt_rng(uint8_t* dest, unsigned size) {
    return chip::Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Runs `body` on the simulated CPU; the log is collected (simtest::collected_log()).
inline simtest::Outcome run(const std::function<void()>& body) {
    static std::function<void()> saved;
    saved = body;
    return simtest::run([] {
        vexo_hal_random_init();
        uECC_set_rng(tinycrypt_rng);
        simtest::collect_log();
        saved();
    });
}

inline const uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The error line the layer logs after a failed library call.
inline bool logged_library_error() {
    const std::string& log = simtest::collected_log();
    return log.find("[E][Matter]") != std::string::npos && log.find("\x08[CRY] mbedTLS error: ") != std::string::npos;
}

}  // namespace crypto_test
