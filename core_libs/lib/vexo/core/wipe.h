// Wiping memory that held secrets: keys, key-storage bytes, bonds, passphrases.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the `size` bytes at `memory` to zero with stores the compiler keeps wherever the
// call stands, also just before the memory is freed or goes out of scope, where a plain
// memset is dropped as a dead store. `memory` may be NULL only when `size` is 0.
void vexo_wipe(void* memory, size_t size);

#ifdef __cplusplus
}
#endif
