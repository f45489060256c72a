// Random bytes, secret wiping, constant-time comparison and the library-result check.
#include <mbedtls/error.h>

#include "core/wipe.h"
#include "crypto_i.h"
#include "matter/core/logging.h"
#include "matter/crypto/crypto.h"
#include "vexo_hal/vexo_hal_random.h"

namespace chip {
namespace Crypto {

namespace Internal {

// Returns true for 0 and for kTinyCryptSuccess, so one check serves both libraries. Any other code
// is turned into text by mbedtls_strerror in a 128-byte buffer and logged as one "mbedTLS error: "
// line, which the tests look for.
bool library_call_succeeded(int result) {
    if (result == 0 || result == kTinyCryptSuccess) return true;
    char text[128];
    mbedtls_strerror(result, text, sizeof(text));
    ChipLogError(Crypto, "mbedTLS error: %s", text);
    return false;
}

}  // namespace Internal

CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length) {
    // A null buffer or a zero length is refused. The upper bound exists because the HAL takes a
    // uint32_t length, so the cast below cannot cut the request short.
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0 && out_length <= UINT32_MAX,
                        CHIP_ERROR_INVALID_ARGUMENT);
    vexo_hal_random_fill_buf(out_buffer, static_cast<uint32_t>(out_length));
    return CHIP_NO_ERROR;
}

void ClearSecretData(void* buf, size_t len) { vexo_wipe(buf, len); }

bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n) {
    const uint8_t* left = static_cast<const uint8_t*>(a);
    const uint8_t* right = static_cast<const uint8_t*>(b);
    uint8_t difference = 0;
    // The differences of all n bytes are ORed together, so the loop always runs to n and never
    // stops at the first mismatch. For n = 0 the result is true.
    for (size_t i = 0; i < n; ++i) difference = static_cast<uint8_t>(difference | (left[i] ^ right[i]));
    return difference == 0;
}

}  // namespace Crypto
}  // namespace chip
