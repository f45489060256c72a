// The crypto engine's calls: each one is a command of the network processor's engine and
// needs the driver running. A command is one synchronous step of the engine that no
// other task can interrupt (it makes no kernel call), so the commands of each kind are
// serialised as the SDK promises.
#include "sl_si91x_crypto.h"

#include "cpu/cpu.h"
#include "nwp/crypto_engine.h"
#include "sdk/driver.h"

namespace {

sim::nwp::CryptoEngine& engine() { return sim::nwp::crypto_engine(); }

// SL_STATUS_OK when the engine can take a command.
sl_status_t ready(const char* call, bool arguments_present) {
    sim::cpu::require_token(call);
    if (!arguments_present) return SL_STATUS_NULL_POINTER;
    if (!sim::sdk::driver_up()) return SL_STATUS_NOT_INITIALIZED;
    return SL_STATUS_OK;
}

}  // namespace

extern "C" {

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output) {
    if (sl_status_t status = ready("sl_si91x_aes", config != nullptr && output != nullptr)) return status;
    return engine().aes(*config, output);
}

sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    if (sl_status_t status = ready("sl_si91x_ecdsa", config != nullptr && output != nullptr)) return status;
    return engine().ecdsa(*config, output);
}

sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output) {
    if (sl_status_t status = ready("sl_si91x_hmac", config != nullptr && output != nullptr)) return status;
    return engine().hmac(*config, output);
}

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
    if (sl_status_t status = ready("sl_si91x_sha", msg != nullptr && digest != nullptr)) return status;
    return engine().sha(sha_mode, msg, msg_length, digest);
}

sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
    if (sl_status_t status = ready("sl_si91x_wrap", config != nullptr && output != nullptr)) return status;
    return engine().wrap(*config, output);
}

sl_status_t sl_si91x_trng_entropy(void) {
    if (sl_status_t status = ready("sl_si91x_trng_entropy", true)) return status;
    return engine().trng_entropy();
}

sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_length) {
    if (sl_status_t status = ready("sl_si91x_trng_program_key", key != nullptr)) return status;
    return engine().trng_program_key(key, key_length);
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length) {
    if (sl_status_t status = ready("sl_si91x_trng_get_random_num", random_number != nullptr)) return status;
    return engine().trng_random(random_number, length);
}

}  // extern "C"
