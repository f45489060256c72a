// Register access on the chip: each access is one volatile load or store of the given
// width at the register's address, inlined at every optimisation level (so that it runs
// where its caller runs: code in RAM reaches no accessor in flash).
#pragma once

#include <stdint.h>

#define MMIO_ACCESSOR __attribute__((always_inline)) static inline

#ifdef __cplusplus
extern "C" {
#endif

MMIO_ACCESSOR uint32_t mmio_read32(uint32_t address) { return *(volatile const uint32_t*)(uintptr_t)address; }
MMIO_ACCESSOR uint16_t mmio_read16(uint32_t address) { return *(volatile const uint16_t*)(uintptr_t)address; }
MMIO_ACCESSOR uint8_t mmio_read8(uint32_t address) { return *(volatile const uint8_t*)(uintptr_t)address; }
MMIO_ACCESSOR void mmio_write32(uint32_t address, uint32_t value) { *(volatile uint32_t*)(uintptr_t)address = value; }
MMIO_ACCESSOR void mmio_write16(uint32_t address, uint16_t value) { *(volatile uint16_t*)(uintptr_t)address = value; }
MMIO_ACCESSOR void mmio_write8(uint32_t address, uint8_t value) { *(volatile uint8_t*)(uintptr_t)address = value; }

#ifdef __cplusplus
}
#endif
