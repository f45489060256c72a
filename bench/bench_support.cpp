#include "bench_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "FreeRTOS.h"
#include "core/log.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

namespace bench {

void scenario(const char* name, std::function<void()> body) {
    sim::host_flush();
    pid_t pid = fork();
    if (pid == 0) {
        static std::function<void()> run_body;
        run_body = std::move(body);
        int code = sim::cpu::run(
            [] {
                vexo_thread_init();
                vexo_log_init();
                vexo_hal_cortex_init_early();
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
        sim::host_flush();
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stdout, "%s: failed (status %d)\n", name, status);
}

}  // namespace bench
