/*
 * Thin wrappers over the C heap: init and shutdown do nothing, and a zero size is raised to one
 * byte, so zero-size allocations and reallocs become one-byte requests.
 */
#include "matter/core/memory.h"

#include <stdlib.h>

namespace chip {
namespace Platform {

CHIP_ERROR MemoryInit(void*, size_t) { return CHIP_NO_ERROR; }

void MemoryShutdown() {}

void* MemoryAlloc(size_t size) { return malloc(size ? size : 1); }

void* MemoryCalloc(size_t count, size_t size) {
    const size_t total = count * size;
    // Dies when count * size overflowed, detected by dividing the product back by size.
    VerifyOrDie(size == 0 || total / size == count);
    return calloc(1, total ? total : 1);
}

void* MemoryRealloc(void* block, size_t size) { return realloc(block, size ? size : 1); }

void MemoryFree(void* block) { free(block); }

}  // namespace Platform
}  // namespace chip
