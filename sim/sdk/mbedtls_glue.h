// For tests: whether the board has set up the crypto library's threading.
#pragma once

namespace sim::sdk {

// sl_mbedtls_init has run since the run began.
bool mbedtls_initialized();

}  // namespace sim::sdk
