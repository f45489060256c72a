// Register access on the simulated board: each access is a call into the model of the
// peripheral at that address (the simulator's register bus implements these).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t mmio_read32(uint32_t address);
uint16_t mmio_read16(uint32_t address);
uint8_t mmio_read8(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);
void mmio_write16(uint32_t address, uint16_t value);
void mmio_write8(uint32_t address, uint8_t value);

#ifdef __cplusplus
}
#endif
