// The libFuzzer target of the link's receive path. libFuzzer's driver runs on the
// simulated CPU, on a thread "Init" as the firmware's start creates it, and hands each
// input to the harness there.
#include <climits>

#include "FreeRTOS.h"
#include "core/log.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "intercom_rx_harness.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::intercom_rx_feed(data, size);
    return 0;
}

namespace {

int fuzz_argc;
char** fuzz_argv;

int32_t init_entry(void*) {
    const int result = LLVMFuzzerRunDriver(&fuzz_argc, &fuzz_argv, LLVMFuzzerTestOneInput);
    sim::host_flush();
    sim::cpu::finish(result);
}

}  // namespace

int main(int argc, char** argv) {
    fuzz_argc = argc;
    fuzz_argv = argv;
    sim::cpu::Config config;
    // Simulated time stands still while inputs are judged: nothing here waits.
    config.watchdog_wall_seconds = UINT_MAX;
    return sim::cpu::run(
        [] {
            vexo_thread_init();
            vexo_log_init();
            vexo_hal_cortex_init_early();
            VexoThread* init = vexo_thread_alloc_ex("Init", 1024, init_entry, nullptr);
            vexo_thread_set_priority(init, VexoThreadPriorityNormal);
            vexo_thread_start(init);
            vTaskStartScheduler();
        },
        config);
}
