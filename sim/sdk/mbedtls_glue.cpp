// The crypto library here is the system's shared library, built with its own host locks;
// there is nothing to install. Firmware code that calls it from several threads holds
// a kernel lock of its own around the calls.
#include "sl_mbedtls.h"

#include "sdk/mbedtls_glue.h"

#include "cpu/cpu.h"

namespace {

bool initialized = false;  // each run is a process of its own

}  // namespace

bool sim::sdk::mbedtls_initialized() { return initialized; }

extern "C" void sl_mbedtls_init(void) {
    sim::cpu::require_token("sl_mbedtls_init");
    initialized = true;
}
