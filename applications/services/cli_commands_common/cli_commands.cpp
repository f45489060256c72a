/*
 * Implements the shell commands that only print: the greeting with its firmware version line, heap
 * and pool figures, the heap's free blocks, the argument echo, device information and the uptime.
 * Each command takes the shell's callback signature but ignores its pipe and context, and writes
 * with printf to the calling thread's standard output.
 */
#include "cli_commands_common/cli_commands.h"

#include <stdio.h>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/terminal.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_info.h"

namespace {

// cli_command_uptime_print uses these to split a second count into fields.
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;

}  // namespace

extern "C" {

void cli_main_motd(void* context) {
    (void)context;
    printf(VEXO_TERM_ORANGE "\r\n" VEXO_TERM_BRIGHT_WHITE "Welcome to Kovalume " VEXO_TERM_BRIGHT_YELLOW "917"
           VEXO_TERM_BRIGHT_WHITE " Command Line Interface!\r\n"
           "Read the manual: [insert docs link here]\r\n"
           "Run `help` or `?` to list available commands\r\n\r\n" VEXO_TERM_RESET);
    const Version* version = version_get();
    // Without a version the greeting ends after the welcome text.
    if (version == nullptr) return;
    // The dirty flag adds "-dirty" straight after the hash, inside the parentheses.
    printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
           version_get_version(version), version_get_githash(version),
           version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
}

void cli_command_free(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    // Passing the text as a "%s" argument makes any format characters in it print literally.
    printf("%s\r\n", vexo_string_get_cstr(args));
}

void cli_command_device_info_print(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    // The key is padded to 30 columns, and a longer key is printed whole. Since `last` is ignored,
    // every line ends the same way.
    printf("%-30s: %s\r\n", key, value);
}

void cli_command_device_info(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // '_' joins the parts of each key, giving names such as "sl_firmware_commit".
    vexo_hal_info_get(cli_command_device_info_print, '_', nullptr);
}

void cli_command_uptime_print(uint32_t seconds) {
    // Days are not wrapped, so 100 days prints "100d". For example, 90061 seconds gives 1 day,
    // 90061/3600 = 25 % 24 = 1 hour, 1501 % 60 = 1 minute and 1 second: "01d 01h 01m 01s".
    printf("Uptime: %02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / kSecondsPerDay),
           static_cast<unsigned long>(seconds / kSecondsPerHour % 24),
           static_cast<unsigned long>(seconds / kSecondsPerMinute % 60), static_cast<unsigned long>(seconds % 60));
}

void cli_command_uptime(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // The integer division drops any fraction of a second.
    cli_command_uptime_print(vexo_get_tick() / vexo_kernel_get_tick_frequency());
}

}  // extern "C"
