#include "fuzz_driver.h"

#include "input_judge.h"

#include <stdlib.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/thread.h"
#include "core/vexo.h"
#include "cpu/cpu.h"
#include "libc/host_stdio.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

// The kernel stand-in keeps the host side of every task it ever created; the targets
// create threads per input, so that is not a finding.
extern "C" const char* __lsan_default_suppressions() { return "leak:xTaskCreateStatic\n"; }

// The firmware's heap poisons its own free blocks; ASan's quarantine holds back only what
// host code frees (the simulator, mbedTLS, lwIP), where a small one still catches a use
// soon after a free. The default quarantine (256 MB) hands out fresh pages for every
// allocation until it is full, page faults and zeroing that were most of a signing
// target's time.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }

namespace {

using namespace fuzz;

int fuzz_argc;
char** fuzz_argv;
int (*fuzz_test_one)(const uint8_t* data, size_t size);

// libFuzzer's -artifact_prefix and -timeout (its default when not given: 1200 s).
uint32_t read_flags(int argc, char** argv) {
    constexpr char kPrefix[] = "-artifact_prefix=";
    constexpr char kTimeout[] = "-timeout=";
    uint32_t timeout = 1200;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], kPrefix, sizeof kPrefix - 1) == 0) set_artifact_prefix(argv[i] + sizeof kPrefix - 1);
        if (strncmp(argv[i], kTimeout, sizeof kTimeout - 1) == 0) {
            timeout = static_cast<uint32_t>(strtoul(argv[i] + sizeof kTimeout - 1, nullptr, 10));
        }
    }
    return timeout;
}

// Any other end of the simulated CPU while an input is judged (the simulator's watchdog,
// a fault of the simulation) keeps the input too.
void stopped() { (void)save_judged_input("crash-stop"); }

int32_t init_entry(void*) {
    const int result = LLVMFuzzerRunDriver(&fuzz_argc, &fuzz_argv, fuzz_test_one);
    sim::host_flush();
    sim::cpu::finish(result);
}

int32_t scrubber_entry(void*) { vexo_thread_scrub(); }

}  // namespace

extern "C" void vexo_crash_handler(void) { (void)fuzz::save_judged_input("crash-halt"); }

// libFuzzer's exit() (renamed in its archive by the build). On the chip the firmware never
// exits, so its static objects are never destroyed, and some check that they are not
// destroyed while in use: the process ends here with libFuzzer's status, its output
// flushed, without running them (they would run on the simulated CPU, on "Init").
extern "C" [[noreturn]] void fuzz_driver_exit(int status) {
    sim::host_flush();
    _exit(status);
}

namespace fuzz {

int judge(const uint8_t* data, size_t size, Feed feed) {
    judge_input(data, size, feed);
    return 0;
}

int run_driver(int argc, char** argv, int (*test_one)(const uint8_t* data, size_t size)) {
    // Every harness checks the firmware heap's balance after each input, which is where
    // the firmware's leaks show. libFuzzer's own leak check would scan the host's memory
    // after every input that started a task (the simulator allocates host memory per
    // task) and find nothing of the firmware's: it is off unless asked for.
    static std::vector<char*> args(argv, argv + argc);
    static char no_leak_check[] = "-detect_leaks=0";
    bool asked = false;
    for (int i = 1; i < argc; ++i) asked = asked || strncmp(argv[i], "-detect_leaks=", 14) == 0;
    if (!asked) args.insert(args.begin() + 1, no_leak_check);
    args.push_back(nullptr);
    fuzz_argc = static_cast<int>(args.size()) - 1;
    fuzz_argv = args.data();
    fuzz_test_one = test_one;
    // libFuzzer's own time limit does not fire here (input_judge.h): the driver's does.
    start_input_limit(read_flags(fuzz_argc, fuzz_argv));
    sim::cpu::set_stop_hook(stopped);
    sim::cpu::Config config;
    // The harnesses wait in simulated time only; the wall clock is libFuzzer's business.
    // (Far beyond any run, and clear of the watchdog's own arithmetic on it.)
    config.watchdog_wall_seconds = UINT_MAX / 2;
    return sim::cpu::run(
        [] {
            vexo_init();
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

}  // namespace fuzz
