// Register access. On the chip every access is a volatile load or store at the
// register's address; here it reaches the model of the peripheral at that address.
// Drivers use the chip's addresses and bit fields through these calls only.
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

// A register at a fixed address, for register-block structures in the CMSIS style:
// `SysTick->LOAD = x`, `DWT->CYCCNT`, `REG->CTRL |= bit`.
template <uint32_t Address>
struct MmioReg32 {
    operator uint32_t() const { return mmio_read32(Address); }
    MmioReg32& operator=(uint32_t value) {
        mmio_write32(Address, value);
        return *this;
    }
    MmioReg32& operator|=(uint32_t value) { return *this = mmio_read32(Address) | value; }
    MmioReg32& operator&=(uint32_t value) { return *this = mmio_read32(Address) & value; }
    MmioReg32& operator^=(uint32_t value) { return *this = mmio_read32(Address) ^ value; }
    MmioReg32(const MmioReg32&) = delete;
    MmioReg32() = default;
};

template <uint32_t Address>
struct MmioReg8 {
    operator uint8_t() const { return mmio_read8(Address); }
    MmioReg8& operator=(uint8_t value) {
        mmio_write8(Address, value);
        return *this;
    }
    MmioReg8(const MmioReg8&) = delete;
    MmioReg8() = default;
};
#endif
