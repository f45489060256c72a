// Costs of the simulated CPU and the firmware heap, each scenario in its own process
// (the simulated CPU runs once per process).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench_support.h"

#include "FreeRTOS.h"
#include "core/log.h"
#include "core_cm4.h"
#include "cpu/cpu.h"
#include "libc/host_stdio.h"
#include "mmio.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

namespace {

using bench::Clock;
using bench::scenario;
using bench::seconds_since;

// The control block and the 1024-byte stack both come from malloc, which inside a scenario is the
// firmware heap.
TaskHandle_t make_task(const char* name, UBaseType_t priority, TaskFunction_t entry, void* parameter) {
    auto* block = static_cast<StaticTask_t*>(malloc(sizeof(StaticTask_t)));
    auto* stack = static_cast<StackType_t*>(malloc(1024));
    return xTaskCreateStatic(entry, name, 256, parameter, priority, stack, block);
}

// Each round is two switches, ping to pong and back, so the time per switch divides by twice this
// count.
constexpr int kSwitchRounds = 100000;
TaskHandle_t ping_task;
TaskHandle_t pong_task;

void bench_task_switch() {
    scenario("task switch", [] {
        // Both tasks use notification index 1, and taking with pdTRUE clears the count, so each
        // give releases the other side once.
        pong_task = make_task(
            "pong", 17,
            [](void*) {
                for (;;) {
                    ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
                    xTaskNotifyGiveIndexed(ping_task, 1);
                }
            },
            nullptr);
        // The scenario's own task plays ping; its handle is set before the loop's first give,
        // since pong answers this handle.
        ping_task = xTaskGetCurrentTaskHandle();
        auto start = Clock::now();
        for (int i = 0; i < kSwitchRounds; ++i) {
            xTaskNotifyGiveIndexed(pong_task, 1);  // switches to pong, which switches back
            ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
        }
        double elapsed = seconds_since(start);
        sim::host_fprintf(stdout, "| one task switch through the run token | %.0f ns |\n",
                          elapsed / (2.0 * kSwitchRounds) * 1e9);
    });
}

void bench_idle() {
    scenario("idle", [] {
        // Simulated time comes from the CPU's clock and wall time from the host; their ratio is
        // how fast a sleeping device runs.
        const uint64_t sim_start = sim::cpu::now_us();
        auto start = Clock::now();
        vTaskDelay(600000);
        double wall = seconds_since(start);
        double simulated = static_cast<double>(sim::cpu::now_us() - sim_start) / 1e6;
        sim::host_fprintf(stdout, "| simulated seconds per wall second, idle device | %.0f |\n", simulated / wall);
    });
}

void bench_long_wait() {
    scenario("120 s wait", [] {
        auto start = Clock::now();
        // 120000 ticks is the 120 s of the printed row; the wall time shows what a long sleep
        // costs the host.
        vTaskDelay(120000);
        sim::host_fprintf(stdout, "| a task waiting 120 s of simulated time, wall time | %.3f ms |\n",
                          seconds_since(start) * 1e3);
    });
}

// A busy-wait like the link's handshake: a status register polled until a deadline in
// ticks, with nothing arriving.
void bench_polled_wait() {
    scenario("polled wait", [] {
        constexpr uint32_t kUsart0Status = 0x4400007Cu;
        // The deadline is 2000 ticks ahead, and the loop ends only once the tick count reaches it,
        // so simulated time has to advance while the task only polls.
        const TickType_t deadline = xTaskGetTickCount() + 2000;
        const uint64_t sim_start = sim::cpu::now_us();
        auto start = Clock::now();
        uint64_t polls = 0;
        while (xTaskGetTickCount() < deadline) {
            (void)mmio_read32(kUsart0Status);
            ++polls;
        }
        const double wall = seconds_since(start);
        const double simulated = static_cast<double>(sim::cpu::now_us() - sim_start) / 1e6;
        // Wall milliseconds per simulated second: wall divided by simulated, times 1000.
        sim::host_fprintf(stdout,
                          "| a polled wait (a status register until a tick deadline), wall time per simulated second | "
                          "%.2f ms (%llu polls) |\n",
                          wall / simulated * 1e3, static_cast<unsigned long long>(polls));
    });
}

void bench_switch_every_tick() {
    scenario("every tick", [] {
        // At priority 20 with a one-tick delay, the ticker wakes on every tick, so each tick of
        // the 60000 brings a switch into it and back out.
        make_task(
            "ticker", 20,
            [](void*) {
                for (;;) vTaskDelay(1);
            },
            nullptr);
        const uint64_t sim_start = sim::cpu::now_us();
        auto start = Clock::now();
        vTaskDelay(60000);
        double wall = seconds_since(start);
        double simulated = static_cast<double>(sim::cpu::now_us() - sim_start) / 1e6;
        sim::host_fprintf(stdout, "| simulated seconds per wall second, a task switch every tick | %.0f |\n",
                          simulated / wall);
    });
}

// The same pattern on both allocators: 64 live blocks of 16 to 256 bytes, replaced in turn.
template <typename Alloc, typename Free>
double heap_pattern(Alloc alloc, Free release, int rounds) {
    // The slots start null, so the first 64 rounds only allocate.
    void* live[64] = {};
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        int slot = i % 64;
        if (live[slot] != nullptr) release(live[slot]);
        // Sizes run from 16 to 256 bytes; round 7, for example, asks for 16 + 259 % 241 = 34
        // bytes.
        live[slot] = alloc(static_cast<size_t>(16 + (i * 37) % 241));
    }
    double elapsed = seconds_since(start);
    // The blocks still live are released after the clock has stopped, so only the paired work is
    // timed.
    for (void* p : live) release(p);
    // The result is nanoseconds per round: one free and one allocation, once the first 64 rounds
    // are past.
    return elapsed / rounds * 1e9;
}

constexpr int kHeapRounds = 200000;

void bench_heap() {
    // glibc's allocator: called off the simulated CPU, the C library answers.
    double glibc = heap_pattern([](size_t n) { return malloc(n); }, [](void* p) { free(p); }, kHeapRounds);
    // The glibc figure is measured in the parent before the fork and captured by value, so the
    // child process can print it in its row.
    scenario("heap", [glibc] {
        // Inside the scenario, the same malloc and free reach the firmware heap.
        double firmware = heap_pattern([](size_t n) { return malloc(n); }, [](void* p) { free(p); }, kHeapRounds);
        sim::host_fprintf(stdout,
                          "| heap allocate-and-free pair, firmware heap (64 live blocks, 16-256 bytes) | %.0f ns |\n",
                          firmware);
        sim::host_fprintf(stdout, "| the same pattern on glibc's allocator | %.0f ns |\n", glibc);
    });
}

}  // namespace

int main() {
    // The table header goes out once; each bench then adds its row from its own process, in this
    // order.
    sim::host_fprintf(stdout, "| measurement | result |\n|---|---|\n");
    bench_task_switch();
    bench_idle();
    bench_long_wait();
    bench_polled_wait();
    bench_switch_every_tick();
    bench_heap();
    return 0;
}
