// The heap: first fit over an address-ordered free list with coalescing, on the
// board's single memory region. It is the C library's allocator, the kernel's
// and the standard library's (through the _malloc_r/_free_r wrappers).
//
// Contract for callers: an allocation never returns NULL (exhaustion stops the
// system), memory comes back zero-filled, nothing is allocated or freed in an
// interrupt. Every walk or change of the free list runs with the scheduler
// suspended.
//
// The C library's allocation functions are defined here under the names that
// libc_names.h gives them.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "FreeRTOS.h"
#include "core/address.h"
#include "core/board_port.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/libc_names.h"
#include "core/memmgr.h"
#include "task.h"

// With AddressSanitizer, free blocks and every block header are poisoned and an
// allocated block exposes exactly the bytes asked for, so an overrun inside the
// region is reported. The heap's own code reads and writes poisoned headers, so it
// is not instrumented; the C library's memset and memcpy are checked whoever calls
// them, so the heap unpoisons a range before it hands it to them.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MEMMGR_UNCHECKED __attribute__((no_sanitize_address))
static void memmgr_poison(const void* start, size_t size) {
    __asan_poison_memory_region(start, size);
}
static void memmgr_unpoison(const void* start, size_t size) {
    __asan_unpoison_memory_region(start, size);
}
#else
#define MEMMGR_UNCHECKED
static inline void memmgr_poison(const void* start, size_t size) {
    (void)start;
    (void)size;
}
static inline void memmgr_unpoison(const void* start, size_t size) {
    (void)start;
    (void)size;
}
#endif

// Every block, free or allocated, starts with this header. `next` is the address of
// the next free block in address order (0 for NULL, and always 0 in an allocated
// block); `size` counts the header too, and bit 31 marks an allocated block. The
// address is kept in 32 bits so that the header is 8 bytes on any host.
typedef struct __attribute__((packed)) {
    uint32_t next;
    uint32_t size;
} HeapBlock;

static_assert(sizeof(HeapBlock) == 8, "the block header is 8 bytes");

#define HEAP_ALIGNMENT ((uintptr_t)8)
#define HEAP_ALIGNMENT_MASK (HEAP_ALIGNMENT - 1)
#define HEAP_HEADER_SIZE ((uint32_t)sizeof(HeapBlock))
// A block is split only when what remains beyond the wanted size exceeds this.
#define HEAP_MINIMUM_SPLIT_REMAINDER ((uint32_t)16)
// Largest request the heap can serve: bit 31 of a block size is the allocated flag.
#define HEAP_MAXIMUM_REQUEST ((size_t)0x7FFFFFFF)

static const VexoHalMemoryRegion* heap_region = NULL;
static HeapBlock xStart;
static HeapBlock* pxEnd = NULL;
static uint32_t xFreeBytesRemaining = 0;
static uint32_t xMinimumEverFreeBytesRemaining = 0;
static uint32_t xBlockAllocatedBit = 0;
// The region's bounds as free checks them, set with the region.
static uintptr_t heap_region_start = 0;
static uintptr_t heap_region_end = 0;

// ---------------------------------------------------------------------------------
// Allocation trace: per traced thread, a dictionary of its live allocations
// (address -> wanted block size). Off unless a thread asks for it.

typedef struct {
    uintptr_t key;  // 0 marks an empty slot
    uintptr_t value;
} TraceEntry;

typedef struct {
    TraceEntry* entries;
    uint32_t capacity;  // a power of two, or 0 before the first insertion
    uint32_t count;
} TraceMap;

#define TRACE_MAP_MINIMUM_CAPACITY 8u

// Thread id -> TraceMap* of that thread's allocations.
static TraceMap memmgr_heap_thread_dict;
// Non-zero while the trace allocates or frees for its own dictionaries.
static uint32_t memmgr_heap_thread_trace_depth = 0;

static uint32_t trace_map_home(const TraceMap* map, uintptr_t key) {
    const uint64_t mixed = ((uint64_t)key >> 3) * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(mixed >> 32) & (map->capacity - 1u);
}

static TraceEntry* trace_map_find(const TraceMap* map, uintptr_t key) {
    if (map->capacity == 0) return NULL;
    for (uint32_t i = trace_map_home(map, key);; i = (i + 1u) & (map->capacity - 1u)) {
        TraceEntry* entry = &map->entries[i];
        if (entry->key == key) return entry;
        if (entry->key == 0) return NULL;
    }
}

static void trace_map_place(TraceMap* map, uintptr_t key, uintptr_t value) {
    uint32_t i = trace_map_home(map, key);
    while (map->entries[i].key != 0 && map->entries[i].key != key) i = (i + 1u) & (map->capacity - 1u);
    if (map->entries[i].key == 0) map->count++;
    map->entries[i].key = key;
    map->entries[i].value = value;
}

static void trace_map_resize(TraceMap* map, uint32_t capacity) {
    TraceEntry* old_entries = map->entries;
    const uint32_t old_capacity = map->capacity;
    map->entries = (TraceEntry*)pvPortMalloc(capacity * sizeof(TraceEntry));
    map->capacity = capacity;
    map->count = 0;
    for (uint32_t i = 0; i < old_capacity; i++) {
        if (old_entries[i].key != 0) trace_map_place(map, old_entries[i].key, old_entries[i].value);
    }
    vPortFree(old_entries);
}

static void trace_map_put(TraceMap* map, uintptr_t key, uintptr_t value) {
    if ((map->count + 1u) * 2u > map->capacity) {
        trace_map_resize(map, map->capacity == 0 ? TRACE_MAP_MINIMUM_CAPACITY : map->capacity * 2u);
    }
    trace_map_place(map, key, value);
}

static void trace_map_erase(TraceMap* map, uintptr_t key) {
    TraceEntry* entry = trace_map_find(map, key);
    if (entry == NULL) return;
    const uint32_t mask = map->capacity - 1u;
    uint32_t hole = (uint32_t)(entry - map->entries);
    map->entries[hole].key = 0;
    map->count--;
    // Close the gap: move back every later entry of the run whose home slot does not
    // lie cyclically between the hole and its own slot.
    for (uint32_t i = (hole + 1u) & mask; map->entries[i].key != 0; i = (i + 1u) & mask) {
        const uint32_t home = trace_map_home(map, map->entries[i].key);
        const bool stays = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!stays) {
            map->entries[hole] = map->entries[i];
            map->entries[i].key = 0;
            hole = i;
        }
    }
    if (map->capacity > TRACE_MAP_MINIMUM_CAPACITY && map->count * 8u < map->capacity) {
        trace_map_resize(map, map->capacity / 2u);
    }
}

static void trace_map_release(TraceMap* map) {
    vPortFree(map->entries);
    map->entries = NULL;
    map->capacity = 0;
    map->count = 0;
}

// The trace starts empty. Its depth counter is left alone: the heap's first
// allocation may be the trace's own.
static void heap_trace_init(void) {
    memmgr_heap_thread_dict.entries = NULL;
    memmgr_heap_thread_dict.capacity = 0;
    memmgr_heap_thread_dict.count = 0;
}

// Whether some thread is traced (the trace is off in this system): the allocation
// paths ask this first and call nothing more while it is false.
static inline bool heap_trace_is_on(void) {
    return memmgr_heap_thread_dict.count != 0;
}

// The allocation dictionary of the running thread, or NULL when it is not traced
// (or there is no running thread, or the trace is working on its own memory).
static TraceMap* heap_trace_current(void) {
    if (memmgr_heap_thread_trace_depth != 0 || !heap_trace_is_on()) return NULL;
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return NULL;
    const TraceEntry* entry = trace_map_find(&memmgr_heap_thread_dict, (uintptr_t)xTaskGetCurrentTaskHandle());
    return entry == NULL ? NULL : (TraceMap*)entry->value;
}

static void heap_trace_record(void* address, uint32_t block_size) {
    TraceMap* map = heap_trace_current();
    if (map == NULL) return;
    memmgr_heap_thread_trace_depth++;
    trace_map_put(map, (uintptr_t)address, block_size);
    memmgr_heap_thread_trace_depth--;
}

static void heap_trace_forget(void* address) {
    TraceMap* map = heap_trace_current();
    if (map == NULL) return;
    memmgr_heap_thread_trace_depth++;
    trace_map_erase(map, (uintptr_t)address);
    memmgr_heap_thread_trace_depth--;
}

// ---------------------------------------------------------------------------------
// Free list.

static inline HeapBlock* heap_block_at(void* address) {
    return (HeapBlock*)address;
}

MEMMGR_UNCHECKED static HeapBlock* heap_next(const HeapBlock* block) {
    return heap_block_at(vexo_address_from_u32(block->next));
}

MEMMGR_UNCHECKED static void heap_set_next(HeapBlock* block, const HeapBlock* next) {
    block->next = next == NULL ? 0u : vexo_address_to_u32(next);
}

static inline uint8_t* heap_bytes(const HeapBlock* block) {
    return (uint8_t*)block;
}

MEMMGR_UNCHECKED static void heap_init(void) {
    const VexoHalMemoryRegion* region = vexo_hal_memory_get_region(0);
    vexo_check(region != NULL);

    uintptr_t start = (uintptr_t)region->start;
    size_t size = region->size_bytes;
    if ((start & HEAP_ALIGNMENT_MASK) != 0) {
        const uintptr_t aligned = (start + HEAP_ALIGNMENT_MASK) & ~HEAP_ALIGNMENT_MASK;
        size -= aligned - start;
        start = aligned;
    }

    const uintptr_t end = (start + size - HEAP_HEADER_SIZE) & ~HEAP_ALIGNMENT_MASK;
    // Free payloads are kept zero from the start, so that the bytes an allocation
    // does not ask for (up to its 8-byte rounding) are zero as well.
    memmgr_unpoison((void*)start, end + HEAP_HEADER_SIZE - start);
    memset((void*)start, 0, end + HEAP_HEADER_SIZE - start);

    pxEnd = heap_block_at((void*)end);
    pxEnd->size = 0;
    pxEnd->next = 0;

    HeapBlock* first = heap_block_at((void*)start);
    first->size = (uint32_t)(end - start);
    heap_set_next(first, pxEnd);

    xStart.size = 0;
    heap_set_next(&xStart, first);

    xFreeBytesRemaining = first->size;
    xMinimumEverFreeBytesRemaining = first->size;
    xBlockAllocatedBit = 0x80000000u;

    heap_trace_init();
    memmgr_poison((void*)start, end + HEAP_HEADER_SIZE - start);
    heap_region_start = (uintptr_t)region->start;
    heap_region_end = heap_region_start + region->size_bytes;
    heap_region = region;
}

// Links a free block into the list in address order, merging it with the free
// blocks right before and after it. An absorbed header becomes payload of the
// merged block and is zeroed, like the rest of a free payload.
MEMMGR_UNCHECKED static void heap_insert_free_block(HeapBlock* block) {
    HeapBlock* before = &xStart;
    while ((uintptr_t)heap_next(before) < (uintptr_t)block) before = heap_next(before);

    if (heap_bytes(before) + before->size == heap_bytes(block)) {
        before->size += block->size;
        block->next = 0;
        block->size = 0;
        block = before;
    }

    HeapBlock* after = heap_next(before);
    if (heap_bytes(block) + block->size == heap_bytes(after) && after != pxEnd) {
        block->size += after->size;
        block->next = after->next;
        after->next = 0;
        after->size = 0;
    } else {
        heap_set_next(block, after);
    }

    if (before != block) heap_set_next(before, block);
}

// Takes the first free block that can hold `wanted` bytes (header included), or
// returns NULL. Runs with the scheduler suspended.
MEMMGR_UNCHECKED static HeapBlock* heap_take_block(uint32_t wanted) {
    if (wanted > xFreeBytesRemaining) return NULL;

    HeapBlock* before = &xStart;
    HeapBlock* block = heap_next(before);
    while (block->size < wanted && block->next != 0) {
        before = block;
        block = heap_next(block);
    }
    if (block == pxEnd) return NULL;

    if (block->size - wanted > HEAP_MINIMUM_SPLIT_REMAINDER) {
        // The tail takes the block's place in the list: it lies between the same two
        // free blocks, and touches neither (free blocks never touch: they merge), so
        // this is where inserting it would put it, unmerged.
        HeapBlock* rest = heap_block_at(heap_bytes(block) + wanted);
        configASSERT(((uintptr_t)rest & HEAP_ALIGNMENT_MASK) == 0);
        rest->size = block->size - wanted;
        rest->next = block->next;
        block->size = wanted;
        heap_set_next(before, rest);
    } else {
        before->next = block->next;
    }

    xFreeBytesRemaining -= block->size;
    if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    }
    block->size |= xBlockAllocatedBit;
    block->next = 0;
    return block;
}

MEMMGR_UNCHECKED static void heap_check_context(void) {
    if (vexo_kernel_is_isr()) vexo_crash("memmgt in ISR");
}

// ---------------------------------------------------------------------------------
// Allocation interface.

extern "C" {

MEMMGR_UNCHECKED void* pvPortMalloc(size_t size) {
    heap_check_context();

    vTaskSuspendAll();
    if (heap_region == NULL) heap_init();

    HeapBlock* block = NULL;
    if (size != 0 && size <= HEAP_MAXIMUM_REQUEST) {
        const uint32_t wanted =
            (uint32_t)((size + HEAP_ALIGNMENT_MASK) & ~(size_t)HEAP_ALIGNMENT_MASK) + HEAP_HEADER_SIZE;
        block = heap_take_block(wanted);
        if (block != NULL && heap_trace_is_on()) heap_trace_record(heap_bytes(block) + HEAP_HEADER_SIZE, wanted);
    }
    (void)xTaskResumeAll();

    if (block == NULL) vexo_crash(size == 0 ? "malloc(0)" : "out of memory");

    void* result = heap_bytes(block) + HEAP_HEADER_SIZE;
    configASSERT(((uintptr_t)result & HEAP_ALIGNMENT_MASK) == 0);
    // Free payloads are kept zero as well, but a stray write into freed memory would
    // reach the new owner: what it asked for is cleared here.
    memmgr_unpoison(result, size);
    memset(result, 0, size);
    return result;
}

MEMMGR_UNCHECKED void vPortFree(void* pointer) {
    heap_check_context();
    if (pointer == NULL) return;

    HeapBlock* block = heap_block_at((uint8_t*)pointer - HEAP_HEADER_SIZE);
    configASSERT((block->size & xBlockAllocatedBit) != 0);
    configASSERT(block->next == 0);
    block->size &= ~xBlockAllocatedBit;

    vTaskSuspendAll();
    const uintptr_t address = (uintptr_t)pointer;
    vexo_assert(address >= heap_region_start && address < heap_region_end && block->size >= HEAP_HEADER_SIZE &&
                block->size - HEAP_HEADER_SIZE < heap_region_end - heap_region_start);

    xFreeBytesRemaining += block->size;
    if (heap_trace_is_on()) heap_trace_forget(pointer);
    memmgr_unpoison(pointer, block->size - HEAP_HEADER_SIZE);
    memset(pointer, 0, block->size - HEAP_HEADER_SIZE);
    memmgr_poison(block, block->size);
    heap_insert_free_block(block);
    (void)xTaskResumeAll();
}

size_t xPortGetTotalHeapSize(void) {
    vexo_assert(heap_region != NULL);
    return heap_region->size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return xMinimumEverFreeBytesRemaining;
}

void* VEXO_LIBC(malloc)(size_t size) {
    return pvPortMalloc(size);
}

void VEXO_LIBC(free)(void* pointer) {
    vPortFree(pointer);
}

void* VEXO_LIBC(calloc)(size_t count, size_t size) {
    uint32_t total;
    if (__builtin_mul_overflow(count, size, &total)) vexo_crash("out of memory");
    return pvPortMalloc(total);
}

MEMMGR_UNCHECKED void* VEXO_LIBC(realloc)(void* pointer, size_t size) {
    if (size == 0) {
        vPortFree(pointer);
        return NULL;
    }

    void* result = pvPortMalloc(size);
    if (pointer != NULL) {
        const HeapBlock* old_block = heap_block_at((uint8_t*)pointer - HEAP_HEADER_SIZE);
        const size_t old_capacity = (old_block->size & ~xBlockAllocatedBit) - HEAP_HEADER_SIZE;
        const size_t kept = size < old_capacity ? size : old_capacity;
        // The old block's bytes past what was asked for are poisoned, but zero.
        memmgr_unpoison(pointer, kept);
        memcpy(result, pointer, kept);
        vPortFree(pointer);
    }
    return result;
}

char* memmgr_strdup(const char* text) {
    vexo_check(text != NULL);
    const size_t size = strlen(text) + 1;
    char* copy = (char*)pvPortMalloc(size);
    memcpy(copy, text, size);
    return copy;
}

char* VEXO_LIBC(strdup)(const char* text) { return memmgr_strdup(text); }

void* __wrap__malloc_r(void* reent, size_t size) {
    (void)reent;
    return pvPortMalloc(size);
}

void __wrap__free_r(void* reent, void* pointer) {
    (void)reent;
    vPortFree(pointer);
}

// ---------------------------------------------------------------------------------
// Figures and the free-block listing.

bool memmgr_heap_is_initialized(void) {
    return heap_region != NULL;
}

size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}

size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

MEMMGR_UNCHECKED size_t memmgr_heap_get_max_free_block(void) {
    size_t largest = 0;
    vTaskSuspendAll();
    for (const HeapBlock* block = heap_next(&xStart); block != NULL && block != pxEnd; block = heap_next(block)) {
        if (block->size > largest) largest = block->size;
    }
    (void)xTaskResumeAll();
    return largest;
}

typedef struct {
    void* address;
    size_t size;
} HeapFreeBlockEntry;

MEMMGR_UNCHECKED void memmgr_heap_printf_free_blocks(void) {
    vTaskSuspendAll();
    size_t count = 0;
    for (const HeapBlock* block = heap_next(&xStart); block != NULL && block != pxEnd; block = heap_next(block)) {
        count++;
    }
    // Taking the array may split a free block: room for one more.
    const size_t room = count + 1;
    HeapFreeBlockEntry* entries = (HeapFreeBlockEntry*)pvPortMalloc(room * sizeof(HeapFreeBlockEntry));
    size_t copied = 0;
    for (HeapBlock* block = heap_next(&xStart); block != pxEnd && copied < room; block = heap_next(block)) {
        entries[copied].address = block;
        entries[copied].size = block->size;
        copied++;
    }
    (void)xTaskResumeAll();

    for (size_t i = 0; i < copied; i++) {
        printf("A %p S %lu\r\n", entries[i].address, (unsigned long)entries[i].size);
    }
    vPortFree(entries);
}

void* memmgr_alloc_from_pool(size_t size) {
    void* pointer = vexo_hal_memory_alloc(size);
    if (pointer == NULL) pointer = pvPortMalloc(size);
    return pointer;
}

size_t memmgr_pool_get_free(void) {
    return vexo_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return vexo_hal_memory_max_pool_block();
}

// ---------------------------------------------------------------------------------
// Allocation trace control.

void memmgr_heap_enable_thread_trace(TaskHandle_t thread_id) {
    vTaskSuspendAll();
    vexo_check(trace_map_find(&memmgr_heap_thread_dict, (uintptr_t)thread_id) == NULL);
    memmgr_heap_thread_trace_depth++;
    TraceMap* map = (TraceMap*)pvPortMalloc(sizeof(TraceMap));
    trace_map_put(&memmgr_heap_thread_dict, (uintptr_t)thread_id, (uintptr_t)map);
    memmgr_heap_thread_trace_depth--;
    (void)xTaskResumeAll();
}

void memmgr_heap_disable_thread_trace(TaskHandle_t thread_id) {
    vTaskSuspendAll();
    const TraceEntry* entry = trace_map_find(&memmgr_heap_thread_dict, (uintptr_t)thread_id);
    vexo_check(entry != NULL);
    TraceMap* map = (TraceMap*)entry->value;
    memmgr_heap_thread_trace_depth++;
    trace_map_erase(&memmgr_heap_thread_dict, (uintptr_t)thread_id);
    trace_map_release(map);
    vPortFree(map);
    memmgr_heap_thread_trace_depth--;
    (void)xTaskResumeAll();
}

MEMMGR_UNCHECKED size_t memmgr_heap_get_thread_memory(TaskHandle_t thread_id) {
    size_t total = SIZE_MAX;
    vTaskSuspendAll();
    const TraceEntry* entry = trace_map_find(&memmgr_heap_thread_dict, (uintptr_t)thread_id);
    if (entry != NULL) {
        const TraceMap* map = (const TraceMap*)entry->value;
        total = 0;
        for (uint32_t i = 0; i < map->capacity; i++) {
            if (map->entries[i].key == 0) continue;
            const HeapBlock* block = heap_block_at((uint8_t*)map->entries[i].key - HEAP_HEADER_SIZE);
            if ((block->size & xBlockAllocatedBit) != 0) total += map->entries[i].value;
        }
    }
    (void)xTaskResumeAll();
    return total;
}

}  // extern "C"
