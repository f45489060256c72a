// The heap on the simulated CPU: block sizes, splitting, coalescing, zero fill,
// realloc, the figures, the trace, and the stops. Bodies that look at addresses or
// exact figures run bare (before any set-up), where the heap's first allocation is
// theirs and the whole region is one free block.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "FreeRTOS.h"
#include "core/memmgr.h"
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kRegionSize = 204940;
constexpr size_t kInitialFree = 204928;

// Hides where a value came from, so that the compiler neither drops nor folds the
// heap calls whose effects the tests look at.
template <typename T>
T opaque(T value) {
    asm volatile("" : "+r"(value));
    return value;
}

uint8_t* alloc(size_t size) {
    return static_cast<uint8_t*>(opaque(malloc(opaque(size))));
}

void release(void* pointer) {
    free(opaque(pointer));
}

bool all_zero(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; i++) {
        if (opaque(bytes)[i] != 0) return false;
    }
    return true;
}

size_t free_heap() {
    return memmgr_get_free_heap();
}

// The heap's first block starts at the region's start rounded up to 8 bytes.
uintptr_t first_payload() {
    const uintptr_t start = reinterpret_cast<uintptr_t>(vexo_hal_memory_get_region(0)->start);
    return ((start + 7u) & ~static_cast<uintptr_t>(7u)) + 8u;
}

uintptr_t address(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// Writes a block header {next, size} at `where`.
void plant_header(uint8_t* where, uint32_t next, uint32_t size) {
    memcpy(where, &next, sizeof next);
    memcpy(where + 4, &size, sizeof size);
}

// ---------------------------------------------------------------------------------

TEST(HeapFigures, FirstAllocationSetsUpTheRegion) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        EXPECT_FALSE(memmgr_heap_is_initialized());
        const VexoHalMemoryRegion* region = vexo_hal_memory_get_region(0);
        EXPECT_EQ(address(region->start) % 8u, 4u);
        EXPECT_EQ(region->size_bytes, kRegionSize);

        uint8_t* p = alloc(1);
        EXPECT_TRUE(memmgr_heap_is_initialized());
        EXPECT_EQ(address(p), first_payload());
        EXPECT_EQ(memmgr_get_total_heap(), kRegionSize);
        EXPECT_EQ(xPortGetTotalHeapSize(), kRegionSize);
        EXPECT_EQ(free_heap(), kInitialFree - 16);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), kInitialFree - 16);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree - 16);

        release(p);
        EXPECT_EQ(free_heap(), kInitialFree);
        EXPECT_EQ(xPortGetFreeHeapSize(), kInitialFree);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), kInitialFree - 16);
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), kInitialFree - 16);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
    }));
}

TEST(HeapFigures, LargestFreeBlockFollowsTheList) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        uint8_t* a = alloc(1000);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree - 1008);
        // One request that takes the whole heap: nothing free, no free block.
        release(a);
        uint8_t* all = alloc(kInitialFree - 16);
        EXPECT_EQ(address(all), first_payload());
        EXPECT_EQ(free_heap(), 0u);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), 0u);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), 0u);
        release(all);
        EXPECT_EQ(free_heap(), kInitialFree);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
    }));
}

TEST(HeapFigures, PoolFiguresAreZero) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
    }));
}

// ---------------------------------------------------------------------------------

TEST(HeapBlocks, RequestsRoundUpToEightBytesPlusHeader) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        struct Case {
            size_t request;
            size_t block;
        };
        static const Case cases[] = {
            {1, 16}, {7, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}, {1000, 1008},
        };
        release(alloc(1));  // sets up the heap
        uintptr_t expected = first_payload();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.request);
            const size_t before = free_heap();
            uint8_t* p = alloc(c.request);
            EXPECT_EQ(before - free_heap(), c.block);
            EXPECT_EQ(address(p) % 8u, 0u);
            EXPECT_EQ(address(p), expected);
            EXPECT_TRUE(all_zero(p, c.request));
            expected += c.block;
        }
    }));
}

// A free block of a known size between two allocated ones serves a request of 16
// (a wanted block of 24): it is split only when more than 16 bytes would remain.
TEST(HeapBlocks, SplitOnlyWhenMoreThanSixteenBytesRemain) {
    struct Case {
        size_t hole_request;  // the request that shaped the free block
        size_t hole_block;
        size_t taken;         // what serving the wanted 24 takes from it
    };
    static const Case cases[] = {
        {24, 32, 32},  // remainder 8: kept
        {32, 40, 40},  // remainder 16: kept
        {40, 48, 24},  // remainder 24: split
        {48, 56, 24},  // remainder 32: split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hole_block);
        static Case current;
        current = c;
        EXPECT_SIM_OK(simtest::run_bare([] {
            uint8_t* hole = alloc(current.hole_request);
            uint8_t* guard = alloc(1);
            release(hole);
            const size_t before = free_heap();
            uint8_t* p = alloc(16);
            EXPECT_EQ(p, hole);
            EXPECT_EQ(before - free_heap(), current.taken);
            // The next small request lands in the split-off rest, or else past the guard.
            uint8_t* next = alloc(1);
            if (current.taken < current.hole_block) {
                EXPECT_EQ(next, hole + current.taken);
            } else {
                EXPECT_EQ(next, guard + 16);
            }
        }));
    }
}

// Three neighbouring blocks of 32 bytes (a, b, c) and a guard; the freed ones merge
// into one free block, whatever the order of the frees.
TEST(HeapBlocks, NeighboursCoalesceInAnyOrder) {
    struct Case {
        const char* order;     // indices into a, b, c, freed in this order
        int merged_start;      // the index where the merged block starts, -1: none
        size_t merged_block;
    };
    static const Case cases[] = {
        {"01", 0, 64}, {"10", 0, 64}, {"12", 1, 64}, {"21", 1, 64}, {"021", 0, 96},
        {"201", 0, 96}, {"102", 0, 96}, {"210", 0, 96}, {"02", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        static Case current;
        current = c;
        EXPECT_SIM_OK(simtest::run_bare([] {
            uint8_t* blocks[3];
            uint8_t* first = alloc(1);  // sets up the heap
            const size_t start_free = free_heap();
            for (uint8_t*& block : blocks) block = alloc(24);
            uint8_t* guard = alloc(1);
            bool released[3] = {};
            size_t freed = 0;
            for (const char* i = current.order; *i != '\0'; i++) {
                release(blocks[*i - '0']);
                released[*i - '0'] = true;
                freed += 32;
            }
            EXPECT_EQ(free_heap(), start_free - 3 * 32 - 16 + freed);

            if (current.merged_start >= 0) {
                // Exactly the merged block's capacity: first fit finds it, nothing splits.
                const size_t before = free_heap();
                uint8_t* whole = alloc(current.merged_block - 8);
                EXPECT_EQ(whole, blocks[current.merged_start]);
                EXPECT_EQ(before - free_heap(), current.merged_block);
                release(whole);
            } else {
                uint8_t* p = alloc(56);
                EXPECT_GT(p, guard);
                release(p);
            }
            // Freeing everything else merges back into the one block of the start.
            for (int i = 0; i < 3; i++) {
                if (!released[i]) release(blocks[i]);
            }
            release(guard);
            release(first);
            EXPECT_EQ(free_heap(), kInitialFree);
            EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
        }));
    }
}

// ---------------------------------------------------------------------------------

TEST(HeapZeroFill, MemoryComesBackZeroAfterUse) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        uint8_t* p = alloc(64);
        memset(p, 0xA5, 64);
        release(p);
        uint8_t* q = alloc(64);
        EXPECT_EQ(q, p);
        EXPECT_TRUE(all_zero(q, 64));

        // A block of two dirty neighbours, merged.
        uint8_t* a = alloc(40);
        uint8_t* b = alloc(40);
        uint8_t* guard = alloc(1);
        memset(a, 0x5A, 40);
        memset(b, 0x5A, 40);
        release(a);
        release(b);
        const size_t before = free_heap();
        uint8_t* merged = alloc(88);
        EXPECT_EQ(merged, a);
        EXPECT_EQ(before - free_heap(), 96u);
        EXPECT_TRUE(all_zero(merged, 88));
        EXPECT_GT(guard, merged);

        uint8_t* c = static_cast<uint8_t*>(opaque(calloc(opaque(size_t{8}), opaque(size_t{12}))));
        EXPECT_TRUE(all_zero(c, 96));
    }));
}

// A stray write into a freed block (a library that kept a pointer) reaches no later
// owner: an allocation clears what it hands out, whatever the free block holds.
TEST(HeapZeroFill, AStrayWriteIntoAFreedBlockIsClearedByItsNextAllocation) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        for (const size_t size : {size_t{1}, size_t{13}, size_t{64}}) {
            uint8_t* p = alloc(size);
            release(p);
            uint8_t* stale = opaque(p);
#if defined(__SANITIZE_ADDRESS__)
            // Behind the sanitizer's back, as an unchecked library would write.
            __asan_unpoison_memory_region(stale, size);
#endif
            memset(stale, 0xA5, size);
            uint8_t* q = alloc(size);
            EXPECT_EQ(q, p);
            EXPECT_TRUE(all_zero(q, size)) << size;
            release(q);
        }
    }));
}

// Free memory is kept zero too: splits put a tail's header inside the old payload and
// merges absorb headers; none may show later.
TEST(HeapZeroFill, HeadersOfSplitsAndMergesNeverShowInALaterBlock) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        uint8_t* big = alloc(400);
        uint8_t* guard = alloc(8);
        memset(big, 0xC3, 400);
        release(big);
        // Three splits of the 408-byte hole: three tail headers written inside it.
        uint8_t* parts[] = {alloc(40), alloc(100), alloc(24)};
        EXPECT_EQ(parts[0], big);
        for (uint8_t* part : parts) memset(part, 0x3C, 24);
        // Freed in an order that merges each one both ways.
        release(parts[1]);
        release(parts[0]);
        release(parts[2]);
        uint8_t* again = alloc(400);
        EXPECT_EQ(again, big);
        EXPECT_TRUE(all_zero(again, 400));
        EXPECT_GT(guard, again);
    }));
}

TEST(HeapRealloc, KeepsContentUpToTheSmallerSizeAndZeroesTheRest) {
    struct Case {
        size_t old_size;
        size_t new_size;
    };
    static const Case cases[] = {{10, 100}, {100, 10}, {24, 24}, {5, 8}, {13, 200}};
    EXPECT_SIM_OK(simtest::run_bare([] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.new_size);
            uint8_t* p = alloc(c.old_size);
            for (size_t i = 0; i < c.old_size; i++) p[i] = static_cast<uint8_t>(i + 1);
            const size_t before = free_heap();
            uint8_t* q = static_cast<uint8_t*>(opaque(realloc(opaque(p), opaque(c.new_size))));
            ASSERT_NE(q, nullptr);
            const size_t kept = c.old_size < c.new_size ? c.old_size : c.new_size;
            for (size_t i = 0; i < kept; i++) EXPECT_EQ(q[i], i + 1) << i;
            EXPECT_TRUE(all_zero(q + kept, c.new_size - kept));
            // The old block went back: only the size difference of the blocks counts.
            const size_t old_block = ((c.old_size + 7) & ~size_t{7}) + 8;
            const size_t new_block = ((c.new_size + 7) & ~size_t{7}) + 8;
            EXPECT_EQ(before + old_block - free_heap(), new_block);
            release(q);
        }
    }));
}

TEST(HeapRealloc, NullAllocatesAndZeroFrees) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        release(alloc(1));  // sets up the heap
        const size_t before = free_heap();
        uint8_t* p = static_cast<uint8_t*>(opaque(realloc(opaque<void*>(nullptr), opaque(size_t{20}))));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(before - free_heap(), 32u);
        EXPECT_TRUE(all_zero(p, 20));
        EXPECT_EQ(opaque(realloc(opaque<void*>(p), opaque(size_t{0}))), nullptr);
        EXPECT_EQ(free_heap(), before);
        EXPECT_EQ(opaque(realloc(opaque<void*>(nullptr), opaque(size_t{0}))), nullptr);
        EXPECT_EQ(free_heap(), before);
    }));
}

// A block that took a whole merged free block holds the absorbed header inside its
// capacity; growing it copies that capacity, and the copy must still be zero past
// the old content.
TEST(HeapRealloc, BytesPastTheOldContentAreZeroAfterMerges) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        uint8_t* a = alloc(8);
        uint8_t* b = alloc(8);
        uint8_t* guard = alloc(1);
        memset(a, 0xFF, 8);
        memset(b, 0xFF, 8);
        release(a);
        release(b);  // merges into a: a block of 32 with b's header inside
        uint8_t* p = alloc(3);  // wanted 16; a remainder of 16 stays with the block
        EXPECT_EQ(p, a);
        memcpy(p, "abc", 3);
        uint8_t* q = static_cast<uint8_t*>(opaque(realloc(opaque(p), opaque(size_t{24}))));
        EXPECT_GT(q, guard);
        EXPECT_EQ(memcmp(q, "abc", 3), 0);
        EXPECT_TRUE(all_zero(q + 3, 21));
    }));
}

TEST(HeapStrings, StrdupCopiesWithTheTerminator) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        release(alloc(1));  // sets up the heap
        const size_t before = free_heap();
        char* copy = opaque(strdup(opaque("kovalume")));
        EXPECT_STREQ(copy, "kovalume");
        EXPECT_EQ(before - free_heap(), 24u);  // 9 bytes
        release(copy);
        EXPECT_EQ(free_heap(), before);
    }));
}

// ---------------------------------------------------------------------------------

// Every allocation entry point serves from the same heap.
TEST(HeapInterfaces, EveryEntryPointUsesTheSameHeap) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        release(alloc(1));  // sets up the heap
        struct Case {
            const char* name;
            void* (*allocate)(size_t);
            void (*release)(void*);
        };
        static const Case cases[] = {
            {"malloc", [](size_t size) { return malloc(size); }, [](void* p) { free(p); }},
            {"kernel", pvPortMalloc, vPortFree},
            {"reentrant", [](size_t size) { return __wrap__malloc_r(nullptr, size); },
             [](void* p) { __wrap__free_r(nullptr, p); }},
            {"pool", memmgr_alloc_from_pool, [](void* p) { free(p); }},
        };
        const uintptr_t start = reinterpret_cast<uintptr_t>(vexo_hal_memory_get_region(0)->start);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const size_t before = free_heap();
            uint8_t* p = static_cast<uint8_t*>(opaque(c.allocate(opaque(size_t{24}))));
            EXPECT_EQ(before - free_heap(), 32u);
            EXPECT_GE(address(p), start);
            EXPECT_LT(address(p), start + kRegionSize);
            EXPECT_TRUE(all_zero(p, 24));
            c.release(opaque<void*>(p));
            EXPECT_EQ(free_heap(), before);
        }
        EXPECT_EQ(xPortGetFreeHeapSize(), memmgr_get_free_heap());
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), memmgr_get_minimum_free_heap());
        EXPECT_EQ(xPortGetTotalHeapSize(), memmgr_get_total_heap());
    }));
}

// A random sequence of allocations and frees against a model of the counters: the
// free count moves by each block's size (the wanted size, or up to 16 more when a
// block is not split), the minimum follows the lowest free count and never rises,
// live blocks never overlap, and everything merges back at the end.
TEST(HeapFigures, MinimumEverFollowsTheLowestFreeCount) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        constexpr int kSlots = 32;
        uint8_t* slots[kSlots] = {};
        size_t sizes[kSlots] = {};
        size_t blocks[kSlots] = {};
        uint32_t seed = 12345;
        auto next_random = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };

        release(alloc(1));  // sets up the heap
        size_t model_free = free_heap();
        size_t model_minimum = memmgr_get_minimum_free_heap();
        for (int step = 0; step < 3000 && !testing::Test::HasFailure(); step++) {
            const int slot = static_cast<int>(next_random() % kSlots);
            if (slots[slot] == nullptr) {
                const size_t size = 1 + next_random() % 1500;
                const size_t wanted = ((size + 7) & ~size_t{7}) + 8;
                const size_t before = free_heap();
                slots[slot] = alloc(size);
                EXPECT_TRUE(all_zero(slots[slot], size));
                memset(slots[slot], slot + 1, size);
                sizes[slot] = size;
                blocks[slot] = before - free_heap();
                EXPECT_GE(blocks[slot], wanted);
                EXPECT_LE(blocks[slot], wanted + 16);
                model_free -= blocks[slot];
            } else {
                for (size_t i = 0; i < sizes[slot]; i++) {
                    if (slots[slot][i] != slot + 1) {
                        ADD_FAILURE() << "slot " << slot << " overwritten at " << i;
                        break;
                    }
                }
                release(slots[slot]);
                slots[slot] = nullptr;
                model_free += blocks[slot];
            }
            const size_t previous_minimum = model_minimum;
            if (model_free < model_minimum) model_minimum = model_free;
            EXPECT_EQ(free_heap(), model_free);
            EXPECT_EQ(memmgr_get_minimum_free_heap(), model_minimum);
            EXPECT_LE(memmgr_get_minimum_free_heap(), previous_minimum);
        }
        for (uint8_t* p : slots) release(p);
        EXPECT_EQ(free_heap(), kInitialFree);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
    }));
}

// ---------------------------------------------------------------------------------

TEST(HeapTrace, CountsTheLiveAllocationsOfATracedThread) {
    EXPECT_SIM_OK(simtest::run([] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        // Enough blocks to make the trace's own tables grow and shrink again.
        constexpr int kCount = 100;
        uint8_t* blocks[kCount];
        size_t expected = 0;
        for (int i = 0; i < kCount; i++) {
            blocks[i] = alloc(static_cast<size_t>(i) + 1);
            expected += ((static_cast<size_t>(i) + 8) & ~size_t{7}) + 8;
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        for (int i = 0; i < kCount; i += 2) {
            release(blocks[i]);
            expected -= ((static_cast<size_t>(i) + 8) & ~size_t{7}) + 8;
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        for (int i = 1; i < kCount; i += 2) release(blocks[i]);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        // Untraced again: nothing is recorded.
        release(alloc(8));
    }));
}

// ---------------------------------------------------------------------------------

struct StopCase {
    const char* name;
    bool bare;  // run before any set-up, where the heap's first allocation is the body's
    void (*body)();
    const char* message;
};

const StopCase kStopCases[] = {
    {"malloc 0", false, [] { alloc(0); }, "malloc(0)"},
    {"calloc zero count", false, [] { opaque(calloc(opaque(size_t{0}), opaque(size_t{8}))); }, "malloc(0)"},
    {"calloc zero size", false, [] { opaque(calloc(opaque(size_t{8}), opaque(size_t{0}))); }, "malloc(0)"},
    {"size with bit 31", false, [] { alloc(0x80000000u); }, "out of memory"},
    {"larger than the heap", true, [] { alloc(kInitialFree - 7); }, "out of memory"},
    {"heap exhausted",
     true,
     [] {
         alloc(kInitialFree - 16);
         alloc(1);
     },
     "out of memory"},
    {"calloc product beyond 32 bits", false,
     [] { opaque(calloc(opaque(size_t{0x10000}), opaque(size_t{0x10000}))); }, "out of memory"},
    {"realloc too large", false, [] { opaque(realloc(alloc(8), opaque(size_t{0x80000000u}))); }, "out of memory"},
    {"double free",
     false,
     [] {
         uint8_t* p = alloc(16);
         release(p);
         release(p);
     },
     "FreeRTOS Assert"},
    {"pointer into a block", false, [] { release(alloc(64) + 16); }, "FreeRTOS Assert"},
    {"stack address",
     false,
     [] {
         uint8_t buffer[16] = {};
         release(opaque(buffer) + 8);
     },
     "FreeRTOS Assert"},
    {"allocated header outside the region",
     false,
     [] {
         release(alloc(1));  // the heap is set up
         alignas(8) uint8_t buffer[16] = {};
         plant_header(opaque(buffer), 0, 0x80000010u);
         release(buffer + 8);
     },
     "vexo_assert failed"},
    {"block size below a header",
     false,
     [] {
         uint8_t* p = alloc(64);
         plant_header(p + 16, 0, 0x80000004u);
         release(p + 24);
     },
     "vexo_assert failed"},
    {"block size beyond the region",
     false,
     [] {
         uint8_t* p = alloc(64);
         plant_header(p + 16, 0, 0x80000000u | static_cast<uint32_t>(kRegionSize + 8));
         release(p + 24);
     },
     "vexo_assert failed"},
    // Called through a plain pointer: the C library declares the argument non-null.
    {"strdup NULL", false, [] { opaque(opaque<char* (*)(const char*)>(strdup)(nullptr)); }, "vexo_check failed"},
    {"total before the first allocation", true, [] { opaque(memmgr_get_total_heap()); }, "vexo_assert failed"},
    {"trace enabled twice",
     false,
     [] {
         memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
         memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
     },
     "vexo_check failed"},
    {"trace disabled untraced", false, [] { memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle()); },
     "vexo_check failed"},
};

TEST(HeapStops, MisuseAndExhaustionStopTheSystem) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        const simtest::Outcome outcome = c.bare ? simtest::run_bare(c.body) : simtest::run(c.body);
        EXPECT_SIM_HALTED(outcome, c.message);
    }
}

// The heap is for threads only.
TEST(HeapStops, AllocationOrFreeInAnInterruptStops) {
    constexpr IRQn_Type kLine = 20;
    static uint8_t* allocated = nullptr;
    static void (*const handlers[])() = {
        [] { alloc(8); },
        [] { release(allocated); },
        [] { release(nullptr); },
        [] { opaque(calloc(opaque(size_t{1}), opaque(size_t{1}))); },
        [] { opaque(realloc(allocated, opaque(size_t{8}))); },
    };
    for (void (*handler)() : handlers) {
        static void (*current)();
        current = handler;
        EXPECT_SIM_HALTED(simtest::run([] {
                              allocated = alloc(8);
                              simtest::set_vector(static_cast<uint32_t>(kLine) + 16u, current);
                              NVIC_SetPriority(kLine, 5);
                              NVIC_EnableIRQ(kLine);
                              NVIC_SetPendingIRQ(kLine);
                              vTaskDelay(1);
                          }),
                          "memmgt in ISR");
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// With AddressSanitizer, the bytes past a request and every free block are poisoned.
TEST(HeapSanitizer, TouchingBytesTheHeapDidNotHandOutIsReported) {
    if (!kSanitized) GTEST_SKIP() << "built without AddressSanitizer";
    static void (*const bodies[])() = {
        [] {
            volatile uint8_t* p = alloc(13);
            p[13] = 1;
        },
        [] {
            uint8_t* p = alloc(16);
            release(p);
            volatile uint8_t* stale = opaque(p);
            stale[0] = 1;
        },
        [] {
            volatile uint8_t* p = alloc(16);
            (void)p[-4];  // the block's header
        },
    };
    for (void (*body)() : bodies) {
        const simtest::Outcome outcome = simtest::run(body);
        EXPECT_TRUE(outcome.exited);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.status, simtest::kExitHalted);
        EXPECT_NE(outcome.err.find("AddressSanitizer"), std::string::npos) << outcome.err;
    }
}

}  // namespace

namespace {

// The free-block listing goes to the calling thread's standard output, one line a block.
TEST(HeapListing, EveryFreeBlockIsOneLineWithItsHeaderAddressAndSize) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        void* a = malloc(40);
        void* hole = malloc(100);
        void* b = malloc(40);
        // The blocks must really be taken, also when the compiler could see through them.
        for (void* p : {a, hole, b}) asm volatile("" : : "g"(p) : "memory");
        const uintptr_t header = reinterpret_cast<uintptr_t>(hole) - 8;
        free(hole);
        simtest::capture("hole " + std::to_string(header) + "\n");
        memmgr_heap_printf_free_blocks();
        free(a);
        free(b);
    });
    EXPECT_SIM_OK(outcome);
    const std::string& text = outcome.capture;
    const size_t first_line = text.find('\n') + 1;
    const uintptr_t hole = std::stoull(text.substr(5, first_line - 6));
    // The listing's own array (two free blocks, one spare: 3 pairs, a 56-byte block) takes
    // the front of the 112-byte hole, first fit.
    char expected[64];
    snprintf(expected, sizeof expected, "A %p S 56\r\n", reinterpret_cast<void*>(hole + 56));
    EXPECT_NE(text.find(expected, first_line), std::string::npos) << text;
    // Every line has the listing's form.
    std::string rest = text.substr(first_line);
    size_t lines = 0;
    for (size_t at = 0; at < rest.size(); ++lines) {
        const size_t end = rest.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = rest.substr(at, end - at);
        EXPECT_EQ(line.rfind("A 0x", 0), 0u) << line;
        EXPECT_NE(line.find(" S "), std::string::npos) << line;
        at = end + 2;
    }
    EXPECT_GE(lines, 2u);
}

}  // namespace
