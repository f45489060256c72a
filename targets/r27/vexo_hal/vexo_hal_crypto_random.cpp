// Random bytes from the network processor's true random number generator.
#include "core/check.h"
#include "core/log.h"
#include "sl_si91x_crypto.h"
#include "vexo_hal/vexo_hal_crypto_i.h"
#include "vexo_hal/vexo_hal_crypto_storage_i.h"

namespace {

// Upper bound of a request. The size is passed to the engine as a 16-bit count, and 1024 fits in
// it.
constexpr size_t kMaxRandomSize = 1024;
// Reads of random numbers, the first one included, while the engine asks to retry.
constexpr uint32_t kMaxRandomReads = 10;

}  // namespace

// Runs three engine steps in order: entropy check, program key, read. The first failing step is
// logged with its status and returns Fail, and the later steps never run.
extern "C" VexoHalCryptoStatus vexo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    vexo_check(buf != NULL);
    vexo_check(size >= 1 && size <= kMaxRandomSize);
    sl_status_t status = sl_si91x_trng_entropy();
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_STORAGE_TAG, "Failed to check TRNG entropy: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return VexoHalCryptoStatusFail;
    }
    uint32_t key[4];
    vexo_hal_crypto_trng_key(key);
    status = sl_si91x_trng_program_key(key, 4);
    // Clears the local copy as soon as it has been handed to the engine, on success and on failure
    // alike, so the program key does not stay on the stack.
    key[0] = key[1] = key[2] = key[3] = 0;
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_STORAGE_TAG, "Failed to program TRNG key: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return VexoHalCryptoStatusFail;
    }
    // `reads` counts every call, the first included. The loop ends on any status other than retry,
    // or after kMaxRandomReads calls. Ten retries in a row leave the status at retry, and the
    // check below reports that as Fail.
    uint32_t reads = 0;
    do {
        status = sl_si91x_trng_get_random_num(buf, static_cast<uint16_t>(size));
        ++reads;
    } while (status == SL_STATUS_TRNG_RETRY && reads < kMaxRandomReads);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, VEXO_HAL_CRYPTO_STORAGE_TAG, "Failed to get random numbers: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return VexoHalCryptoStatusFail;
    }
    return VexoHalCryptoStatusOk;
}
