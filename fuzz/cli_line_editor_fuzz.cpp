// The libFuzzer target of the shell's input path. libFuzzer's driver runs on the
// simulated CPU, on a thread "Init" as the firmware's start creates it, and hands each
// input to the harness there; a second thread scrubs the threads that end.
#include <climits>

#include "FreeRTOS.h"
#include "cli_line_editor_harness.h"
#include "core/log.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

// The kernel stand-in keeps the host side of every task it ever created; the shell
// creates a thread per command, so that is not a finding of this target.
extern "C" const char* __lsan_default_suppressions() { return "leak:xTaskCreateStatic\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::cli_line_editor_feed(data, size);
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

int32_t scrubber_entry(void*) { vexo_thread_scrub(); }

}  // namespace

int main(int argc, char** argv) {
    fuzz_argc = argc;
    fuzz_argv = argv;
    sim::cpu::Config config;
    // The shell waits in simulated time only; the wall clock is libFuzzer's business.
    config.watchdog_wall_seconds = UINT_MAX;
    return sim::cpu::run(
        [] {
            vexo_thread_init();
            vexo_log_init();
            vexo_hal_cortex_init_early();
            VexoThread* scrubber = vexo_thread_alloc_ex("Scrubber", 1024, scrubber_entry, nullptr);
            vexo_thread_start(scrubber);
            VexoThread* init = vexo_thread_alloc_ex("Init", 1024, init_entry, nullptr);
            vexo_thread_set_priority(init, VexoThreadPriorityNormal);
            vexo_thread_start(init);
            vTaskStartScheduler();
        },
        config);
}
