// The hardware random-number generator.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ungates the generator's clock.
void vexo_hal_random_init(void);
// Fills `buf` with `len` bytes from the generator. May be called from any thread; calls
// are not serialised.
void vexo_hal_random_fill_buf(uint8_t* buf, uint32_t len);

#ifdef __cplusplus
}
#endif
