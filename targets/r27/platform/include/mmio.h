// Register access: the firmware's one way to reach a peripheral register. Drivers use
// the chip's addresses and bit fields through these calls only. The backend that the
// build puts beside this header gives the six accessors: on the chip an inline volatile
// load or store at the register's address (platform/chip), on the host a call into the
// model of the peripheral at that address (platform/host, implemented by the simulator).
#pragma once

#include <stdint.h>

#include "mmio_backend.h"

#ifdef __cplusplus

// A register at a fixed address, for register-block structures in the CMSIS style:
// `SysTick->LOAD = x`, `DWT->CYCCNT`, `REG->CTRL |= bit`; always inlined, as the
// accessors are on the chip.
template <uint32_t Address>
struct MmioReg32 {
    [[gnu::always_inline]] operator uint32_t() const { return mmio_read32(Address); }
    [[gnu::always_inline]] MmioReg32& operator=(uint32_t value) {
        mmio_write32(Address, value);
        return *this;
    }
    [[gnu::always_inline]] MmioReg32& operator|=(uint32_t value) { return *this = mmio_read32(Address) | value; }
    [[gnu::always_inline]] MmioReg32& operator&=(uint32_t value) { return *this = mmio_read32(Address) & value; }
    [[gnu::always_inline]] MmioReg32& operator^=(uint32_t value) { return *this = mmio_read32(Address) ^ value; }
    MmioReg32(const MmioReg32&) = delete;
    MmioReg32() = default;
};

template <uint32_t Address>
struct MmioReg8 {
    [[gnu::always_inline]] operator uint8_t() const { return mmio_read8(Address); }
    [[gnu::always_inline]] MmioReg8& operator=(uint8_t value) {
        mmio_write8(Address, value);
        return *this;
    }
    MmioReg8(const MmioReg8&) = delete;
    MmioReg8() = default;
};
#endif
