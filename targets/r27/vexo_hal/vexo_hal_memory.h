// Board memory: the heap's region, the separate memory pool (none on this board) and
// the heap-tracing mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} VexoHalMemoryRegion;

typedef enum {
    VexoHalMemoryHeapTrackModeNone = 0,
    VexoHalMemoryHeapTrackModeMain = 1,
    VexoHalMemoryHeapTrackModeTree = 2,
    VexoHalMemoryHeapTrackModeAll = 3,
} VexoHalMemoryHeapTrackMode;

void vexo_hal_memory_init(void);

// Allocates from the separate pool; NULL, since this board has none.
void* vexo_hal_memory_alloc(size_t size);

// The pool's free bytes and largest block: 0.
size_t vexo_hal_memory_get_free(void);
size_t vexo_hal_memory_max_pool_block(void);

// The descriptor of region `index`. The board has one region, 0 (the linker's heap
// section); any other index stops the system.
const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index);

VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
