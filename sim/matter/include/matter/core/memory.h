// The stack's heap: the platform's allocator, zero-filled blocks. On this device an
// allocation never fails: exhaustion stops the system.
#pragma once

#include <stddef.h>

#include <new>
#include <utility>

#include "matter/core/error.h"

namespace chip {
namespace Platform {

// Readies the heap layer; the platform's heap needs no set-up, so this only succeeds.
CHIP_ERROR MemoryInit(void* buffer = nullptr, size_t size = 0);
void MemoryShutdown();

// A block of `size` bytes (at least one byte is allocated).
void* MemoryAlloc(size_t size);
void* MemoryCalloc(size_t count, size_t size);
void* MemoryRealloc(void* block, size_t size);
void MemoryFree(void* block);

template <class T, class... Args>
T* New(Args&&... args) {
    void* block = MemoryAlloc(sizeof(T));
    return new (block) T(std::forward<Args>(args)...);
}

template <class T>
void Delete(T* object) {
    if (object == nullptr) return;
    object->~T();
    MemoryFree(object);
}

}  // namespace Platform
}  // namespace chip
