// The board functions the core runtime calls: the heap's memory region, the separate
// pool, heap tracing, the microsecond delay, the debug hook and the interrupt names and
// times of the crash report and the thread list. The board's hardware layer implements
// them (targets/r27/vexo_hal); the core knows nothing else of the board.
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

// The descriptor of region `index`. The board has one region, 0 (the linker's heap
// section); any other index stops the system.
const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index);

// Allocates from the separate pool; NULL when the board has none.
void* vexo_hal_memory_alloc(size_t size);

// The pool's free bytes and largest block: 0 without a pool.
size_t vexo_hal_memory_get_free(void);
size_t vexo_hal_memory_max_pool_block(void);

VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void);

// Busy-waits on the processor's cycle counter.
void vexo_hal_cortex_delay_us(uint32_t microseconds);

// The board's debug hook, called by the fatal stop.
void vexo_hal_debug_enable(void);

// The name of an exception or interrupt by exception number (line + 16), or null.
const char* vexo_hal_interrupt_get_name(uint8_t exception_number);

// Cycle-counter ticks spent in dispatched handlers and the tick handler, wrapping.
uint32_t vexo_hal_interrupt_get_time_in_isr_total(void);

#ifdef __cplusplus
}
#endif
