// Firmware addresses in 32-bit fields (heap headers, descriptors, wire and flash
// formats). Firmware memory lies below 4 GiB; these are the only conversions.
#pragma once

#include <stdint.h>

#include "check.h"

static inline uint32_t vexo_address_to_u32(const void* pointer) {
    const uintptr_t value = (uintptr_t)pointer;
    vexo_check(value <= UINT32_MAX, "address above 4 GiB");
    return (uint32_t)value;
}

static inline void* vexo_address_from_u32(uint32_t value) {
    return (void*)(uintptr_t)value;
}
