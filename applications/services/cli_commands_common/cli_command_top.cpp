// "top": the thread table with each thread's share of the processor since the previous
// screen, refreshed at the given interval until Ctrl+C or a broken pipe.
#include <stdio.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "cli_commands_common/cli_commands.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/terminal.h"
#include "core/thread_list.h"

namespace {

constexpr int kDefaultIntervalMs = 1000;
// The longest wait between two looks at the pipe.
constexpr uint32_t kPollStepMs = 100;

void print_screen(VexoThreadList* list, uint32_t tick, bool home) {
    if (home) printf(VEXO_TERM_CURSOR_HOME);
    const uint32_t seconds = tick / vexo_kernel_get_tick_frequency();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus" VEXO_TERM_CLEAR_TO_LINE_END "\r\n",
           vexo_thread_list_size(list), static_cast<double>(vexo_thread_list_get_isr_time(list) * 100.0f),
           static_cast<unsigned long>(seconds / 3600), static_cast<unsigned long>(seconds / 60 % 60),
           static_cast<unsigned long>(seconds % 60));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu" VEXO_TERM_CLEAR_TO_LINE_END
           "\r\n" VEXO_TERM_CLEAR_TO_LINE_END "\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s" VEXO_TERM_CLEAR_TO_LINE_END "\r\n", "AppID", "Name", "State",
           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < vexo_thread_list_size(list); i++) {
        const VexoThreadListItem* item = vexo_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f" VEXO_TERM_CLEAR_TO_LINE_END "\r\n", item->app_id,
               item->name, item->state, static_cast<int>(item->priority),
               static_cast<unsigned long>(item->stack_address), static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap, static_cast<double>(item->cpu));
    }
    printf(VEXO_TERM_CLEAR_TO_SCREEN_END);
    fflush(stdout);
}

// Reads what was typed meanwhile; true when it holds Ctrl+C or the pipe broke.
bool stop_requested(PipeSide* pipe) {
    do {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
    } while (pipe_bytes_available(pipe) > 0);
    return false;
}

// Waits `interval` ms in short steps; true as soon as the pipe broke or Ctrl+C came.
bool wait_or_stop(PipeSide* pipe, uint32_t interval) {
    while (interval > 0) {
        const uint32_t step = interval < kPollStepMs ? interval : kPollStepMs;
        vexo_delay_ms(step);
        interval -= step;
        if (stop_requested(pipe)) return true;
    }
    return false;
}

}  // namespace

extern "C" {

void cli_command_top(PipeSide* pipe, VexoString* args, void* context) {
    (void)context;
    int interval = kDefaultIntervalMs;
    int parsed = 0;
    if (args_read_int_and_trim(args, &parsed)) interval = parsed;

    VexoThreadList* list = vexo_thread_list_alloc();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        const uint32_t tick = vexo_get_tick();
        (void)vexo_thread_enumerate(list);
        print_screen(list, tick, interval != 0);
        if (interval <= 0) break;
        if (wait_or_stop(pipe, static_cast<uint32_t>(interval))) break;
    }
    vexo_thread_list_free(list);
}

}  // extern "C"
