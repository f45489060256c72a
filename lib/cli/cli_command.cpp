/*
 * Helpers shared by command bodies: a Ctrl+C poll that reads at most one waiting byte, and a usage
 * printer.
 */
#include "cli/cli_command.h"

#include <stdio.h>

#include "core/check.h"

namespace {

constexpr int kEtx = 0x03;

}  // namespace

extern "C" {

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    if (pipe_state(side) == PipeStateBroken) return true;
    if (pipe_bytes_available(side) == 0) return false;
    // Any byte other than ETX is consumed and lost.
    return getchar() == kEtx;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    vexo_check(cmd != nullptr);
    vexo_check(usage != nullptr);
    vexo_check(arg != nullptr);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

}  // extern "C"
