// The heap: one first-fit allocator on the board's heap region, shared by the
// firmware, the standard library and the kernel.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t memmgr_get_total_heap(void);
size_t memmgr_get_free_heap(void);
size_t memmgr_get_minimum_free_heap(void);
size_t memmgr_heap_get_max_free_block(void);
void memmgr_heap_printf_free_blocks(void);
void* memmgr_alloc_from_pool(size_t size);
// A heap copy of `text`, which must not be NULL: the heap's strdup, under a name that
// strict C++ on every C library declares (newlib's declares strdup only for POSIX).
char* memmgr_strdup(const char* text);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

void memmgr_heap_enable_thread_trace(TaskHandle_t thread_id);
void memmgr_heap_disable_thread_trace(TaskHandle_t thread_id);
size_t memmgr_heap_get_thread_memory(TaskHandle_t thread_id);

// True once the heap has been set up by its first allocation.
bool memmgr_heap_is_initialized(void);

void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

void* __wrap__malloc_r(void* reent, size_t size);
void __wrap__free_r(void* reent, void* pointer);

#ifdef __cplusplus
}

// One T from the heap, released with free. The firmware's heap hands out zero-filled
// blocks and never NULL (out of memory stops the system), so a new object needs
// neither a null check nor clearing: every member starts at zero, false or NULL. A T
// with constructors is built in place on it (`new (vexo_alloc<T>()) T`).
template <typename T>
inline T* vexo_alloc() {
    return static_cast<T*>(malloc(sizeof(T)));
}
#endif
