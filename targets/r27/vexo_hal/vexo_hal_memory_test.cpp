// The board's memory hooks: one region (the linker's heap section), no separate
// pool, heap tracing off.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "core/memmgr.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_memory.h"

extern "C" uint8_t __HeapBase[];
extern "C" uint8_t __HeapLimit[];

namespace {

template <typename T>
T opaque(T value) {
    asm volatile("" : "+r"(value));
    return value;
}

TEST(BoardMemory, RegionZeroIsTheHeapSection) {
    EXPECT_SIM_OK(simtest::run([] {
        const VexoHalMemoryRegion* region = vexo_hal_memory_get_region(0);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->start, static_cast<void*>(__HeapBase));
        EXPECT_EQ(region->size_bytes, static_cast<size_t>(__HeapLimit - __HeapBase));
        EXPECT_EQ(region->size_bytes, 204940u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(region->start) % 8u, 4u);
        // The same descriptor every time.
        EXPECT_EQ(vexo_hal_memory_get_region(0), region);
    }));
}

TEST(BoardMemory, NoSeparatePoolAndNoTracing) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_memory_init();
        EXPECT_EQ(vexo_hal_memory_alloc(16), nullptr);
        EXPECT_EQ(vexo_hal_memory_get_free(), 0u);
        EXPECT_EQ(vexo_hal_memory_max_pool_block(), 0u);
        EXPECT_EQ(vexo_hal_memory_get_heap_track_mode(), VexoHalMemoryHeapTrackModeNone);
    }));
}

TEST(BoardMemory, PoolAllocationFallsThroughToTheHeap) {
    EXPECT_SIM_OK(simtest::run([] {
        free(opaque(malloc(opaque(size_t{1}))));  // the heap is set up
        const size_t before = memmgr_get_free_heap();
        uint8_t* p = static_cast<uint8_t*>(opaque(memmgr_alloc_from_pool(opaque(size_t{20}))));
        ASSERT_NE(p, nullptr);
        // A 32-byte block, or up to 16 bytes more when it fills a free block that is not split.
        const size_t taken = before - memmgr_get_free_heap();
        EXPECT_GE(taken, 32u);
        EXPECT_LE(taken, 48u);
        EXPECT_GE(p, __HeapBase);
        EXPECT_LT(p, __HeapLimit);
        free(opaque(p));
        EXPECT_EQ(memmgr_get_free_heap(), before);
    }));
}

TEST(BoardMemory, OtherRegionIndexStops) {
    static const uint32_t indices[] = {1, 2, UINT32_MAX};
    for (const uint32_t index : indices) {
        SCOPED_TRACE(index);
        static uint32_t current;
        current = index;
        EXPECT_SIM_HALTED(simtest::run([] { opaque(vexo_hal_memory_get_region(opaque(current))); }),
                          "vexo_check failed");
    }
}

}  // namespace
