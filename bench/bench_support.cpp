/*
 * Runs benchmark bodies on a simulated CPU. run keeps the body and hook in statics, sets up
 * threads, logging and the HAL, calls the hook, then starts thread "Init" to run the body, flush
 * host output and finish the CPU with status 0. scenario forks a child for each run and reports a
 * child that exits abnormally or with a non-zero status.
 */
#include "bench_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "FreeRTOS.h"
#include "core/log.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "libc/host_stdio.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

namespace bench {

int run(std::function<void()> body, std::function<void()> before_scheduler) {
    // The statics are needed because the lambdas handed to sim::cpu::run and the thread allocator
    // capture nothing. Each call overwrites them.
    static std::function<void()> run_body;
    static std::function<void()> run_before;
    run_body = std::move(body);
    run_before = std::move(before_scheduler);
    return sim::cpu::run(
        [] {
            vexo_thread_init();
            vexo_log_init();
            vexo_hal_cortex_init_early();
            if (run_before) run_before();
            VexoThread* init = vexo_thread_alloc_ex("Init", 1024,
                                                    [](void*) -> int32_t {
                                                        run_body();
                                                        sim::host_flush();
                                                        sim::cpu::finish(0);
                                                    },
                                                    nullptr);
            vexo_thread_set_priority(init, VexoThreadPriorityNormal);
            vexo_thread_start(init);
            vTaskStartScheduler();
        },
        sim::cpu::Config{});
}

void scenario(const char* name, std::function<void()> body, std::function<void()> before_scheduler) {
    // Flushing before the fork stops output buffered so far from being written by both processes.
    sim::host_flush();
    pid_t pid = fork();
    if (pid == 0) {
        const int code = run(std::move(body), std::move(before_scheduler));
        sim::host_flush();
        // _exit skips stdio flushing in the child, so the explicit flush above is what gets its
        // output out.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        sim::host_fprintf(stdout, "%s: failed (status %d)\n", name, status);
}

}  // namespace bench
