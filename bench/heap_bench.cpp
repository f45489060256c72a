// The firmware heap measured alone: the heap's own source built into this program on the
// host, on a region of the board's size (204,940 bytes, 4 bytes past an 8-byte boundary,
// below 4 GiB), with the kernel's scheduler suspension replaced by a counter and no
// simulated CPU. Three patterns of allocate-and-free pairs:
//
//   heap_bench one N       one 64-byte block allocated and freed, N times
//   heap_bench turn N      64 live blocks of 16 to 512 bytes, each replaced in turn, N times
//   heap_bench holes N     512 blocks of 16 to 512 bytes, every other one freed, then N
//                          random live blocks replaced by blocks of random size
//
// The instructions of a pair: callgrind collecting inside pvPortMalloc and vPortFree
// only, run with N and 2N, the difference divided by N (bench/hot_paths.sh). The sizes
// come from a fixed sequence, so every run does the same work. The run checks the heap's
// figures at the end.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "core/board_port.h"
#include "core/memmgr.h"
#include "task.h"

namespace {

constexpr size_t kRegionSize = 204940;
uint32_t suspended = 0;
VexoHalMemoryRegion region;

uint32_t random_state = 0x2545F491u;
uint32_t next_random() {
    random_state ^= random_state << 13;
    random_state ^= random_state >> 17;
    random_state ^= random_state << 5;
    return random_state;
}

size_t random_size() { return 16 + next_random() % (512 - 16 + 1); }

}  // namespace

// The few kernel and board functions the heap calls.
extern "C" {
void vTaskSuspendAll(void) { ++suspended; }
BaseType_t xTaskResumeAll(void) {
    --suspended;
    return pdFALSE;
}
BaseType_t xTaskGetSchedulerState(void) { return taskSCHEDULER_RUNNING; }
TaskHandle_t xTaskGetCurrentTaskHandle(void) { return nullptr; }
bool vexo_kernel_is_isr(void) { return false; }
void vAssertCalled(const char* file, int line) {
    fprintf(stderr, "FreeRTOS Assert at %s:%d\n", file, line);
    abort();
}
[[noreturn]] void __vexo_crash_implementation(const char* message) {
    fprintf(stderr, "stop: %s\n", message != nullptr && reinterpret_cast<uintptr_t>(message) > 0xFFFF ? message : "?");
    abort();
}
const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index) { return index == 0 ? &region : nullptr; }
void* vexo_hal_memory_alloc(size_t) { return nullptr; }
size_t vexo_hal_memory_get_free(void) { return 0; }
size_t vexo_hal_memory_max_pool_block(void) { return 0; }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s one|turn|holes N\n", argv[0]);
        return 2;
    }
    const unsigned long count = strtoul(argv[2], nullptr, 10);
    void* memory = mmap(nullptr, kRegionSize + 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (memory == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    region.start = static_cast<uint8_t*>(memory) + 4;
    region.size_bytes = kRegionSize;

    if (strcmp(argv[1], "one") == 0) {
        for (unsigned long i = 0; i < count; ++i) vPortFree(pvPortMalloc(64));
    } else if (strcmp(argv[1], "turn") == 0) {
        std::vector<void*> live(64);
        for (void*& block : live) block = pvPortMalloc(random_size());
        for (unsigned long i = 0; i < count; ++i) {
            void*& block = live[i % live.size()];
            vPortFree(block);
            block = pvPortMalloc(random_size());
        }
        for (void* block : live) vPortFree(block);
    } else if (strcmp(argv[1], "holes") == 0) {
        std::vector<void*> all(512);
        for (void*& block : all) block = pvPortMalloc(random_size());
        std::vector<void*> live;
        for (size_t i = 0; i < all.size(); ++i) {
            if (i % 2 == 0) {
                vPortFree(all[i]);
            } else {
                live.push_back(all[i]);
            }
        }
        for (unsigned long i = 0; i < count; ++i) {
            void*& block = live[next_random() % live.size()];
            vPortFree(block);
            block = pvPortMalloc(random_size());
        }
        for (void* block : live) vPortFree(block);
    } else {
        fprintf(stderr, "unknown pattern %s\n", argv[1]);
        return 2;
    }
    // Everything was given back: one free block of the whole heap again.
    if (xPortGetFreeHeapSize() != 204928 || memmgr_heap_get_max_free_block() != 204928 || suspended != 0) {
        fprintf(stderr, "heap left in a wrong state: %zu free\n", xPortGetFreeHeapSize());
        return 1;
    }
    printf("%s %lu: minimum free %zu\n", argv[1], count, xPortGetMinimumEverFreeHeapSize());
    return 0;
}
