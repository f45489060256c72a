// The crypto platform layer's private helpers.
#pragma once

#include "matter/core/error.h"

namespace chip {
namespace Crypto {
namespace Internal {

// TinyCrypt's result for success.
constexpr int kTinyCryptSuccess = 205;

// The one check after every library call: nothing for 0 (mbedTLS) and 205 (TinyCrypt);
// any other result is logged as "mbedTLS error: %s" with the library's text for it.
// Returns true when the result is a success.
bool library_call_succeeded(int result);

}  // namespace Internal
}  // namespace Crypto
}  // namespace chip
