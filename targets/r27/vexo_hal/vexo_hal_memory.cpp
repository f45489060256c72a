// Board memory: one region, the linker's heap section; no separate pool; heap tracing off.
#include "vexo_hal/vexo_hal_memory.h"

#include "core/check.h"

// Bounds of the heap section, placed by the linker after the static data.
extern "C" uint8_t __HeapBase[];
extern "C" uint8_t __HeapLimit[];

namespace {
VexoHalMemoryRegion heap_section;
}  // namespace

void vexo_hal_memory_init(void) {}

void* vexo_hal_memory_alloc(size_t size) {
    (void)size;
    return NULL;
}

size_t vexo_hal_memory_get_free(void) {
    return 0;
}

size_t vexo_hal_memory_max_pool_block(void) {
    return 0;
}

const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index) {
    vexo_check(index == 0);
    heap_section.start = __HeapBase;
    heap_section.size_bytes = (size_t)(__HeapLimit - __HeapBase);
    return &heap_section;
}

VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void) {
    return VexoHalMemoryHeapTrackModeNone;
}
