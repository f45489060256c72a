/*
 * Reads bytes from the hardware random-number generator. Init ungates its bus clock. Each fill
 * sets the enable bit, reads one 32-bit output word per four bytes and stores that word's bytes
 * low first. It then writes 0 to the control word, so the generator is off between fills.
 */
#include "vexo_hal/vexo_hal_random.h"

#include <stddef.h>

#include "core/check.h"
#include "core/log.h"
#include "mmio.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

constexpr const char* TAG = "RNG";

constexpr uint32_t HWRNG_BASE = 0x45090000u;
constexpr uint32_t HWRNG_CTRL_REG = HWRNG_BASE + 0x0u;
constexpr uint32_t HWRNG_RAND_NUM_REG = HWRNG_BASE + 0x4u;
constexpr uint32_t HWRNG_ENABLE = 1u << 0;

}  // namespace

extern "C" {

void vexo_hal_random_init(void) {
    vexo_log_print_format(VexoLogLevelDebug, TAG, "Initializing RNG");
    vexo_hal_bus_enable(VexoHalBusHWRNG_PCLK);
}

void vexo_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    vexo_check(buf != NULL);
    // Sets only the enable bit and keeps the rest of the control word.
    mmio_write32(HWRNG_CTRL_REG, mmio_read32(HWRNG_CTRL_REG) | HWRNG_ENABLE);
    for (uint32_t offset = 0; offset < len; offset += 4u) {
        const uint32_t word = mmio_read32(HWRNG_RAND_NUM_REG);
        // This is the number of bytes still to fill, capped at 4. For len 6, the word read at
        // offset 4 gives only its two low bytes, so nothing past len is written. A len of 0 reads
        // no word at all.
        const uint32_t take = len - offset < 4u ? len - offset : 4u;
        for (uint32_t i = 0; i < take; ++i) buf[offset + i] = static_cast<uint8_t>(word >> (8u * i));
    }
    // Writes 0 to the whole control word, not just the enable bit.
    mmio_write32(HWRNG_CTRL_REG, 0u);
}

}  // extern "C"
