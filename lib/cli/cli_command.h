// Shell commands: the body type, the flags that tell the shell how to run a body, and
// the input and usage helpers that bodies share.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The body of a command: `pipe` is the shell's pipe end, `args` the rest of the command
// line after the first space (owned by the shell, valid during the call), `context` the
// value given at registration.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VexoString* args, void* context);

typedef enum : uint8_t {
    // Runs in a new thread with the pipe as its standard input and output.
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,
    CliCommandFlagInsomniaSafe = 2,
    // The command thread does not get the pipe as standard input and output.
    CliCommandFlagDontAttachStdio = 4,
    // The body runs directly on the shell's own thread.
    CliCommandFlagUseShellThread = 8,
    CliCommandFlagExternal = 16,
    // At most one instance at a time across all shells that share the registry.
    CliCommandFlagExclusive = 32,
} CliCommandFlag;

// True when the pipe end is broken. Otherwise, when a byte is waiting, reads it from the
// calling thread's standard input (consuming it whatever it is) and returns true for
// ETX (Ctrl+C); false when nothing is waiting.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

#ifdef __cplusplus
}
#endif
