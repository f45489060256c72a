// The shell: one interactive command line on one pipe end. It runs its own thread
// "CliShell" with its own event loop, turns the terminal bytes from the pipe into keys,
// lets the completion list and the line editor act on them, runs the commands found in
// its two registries (the one it was created with, then its built-ins "help", "?" and
// "exit") and prints notifications that other threads hand it above the input line.
//
// A command runs on a thread of its own, named after it, with the pipe end as its
// standard input and output (see CliCommandFlag for the exceptions); the shell waits for
// it, reading no input meanwhile.
#pragma once

#include <stdbool.h>

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

// The greeting, printed to the shell thread's standard output (the pipe) at start.
typedef void (*CliShellMotd)(void* context);

// Where external commands would come from; its only effect is one extra line of help.
typedef struct {
    const char* search_directory;
    const char* file_prefix;
    const char* appid;
} CliCommandExternalConfig;

// A shell on `pipe` with `registry`; the thread is created, not started.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
// Before the start only. The text is not copied and must outlive the shell.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// Before the start only: the shell frees its pipe end when its thread ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
// Waits until the shell thread has ended: on "exit", Ctrl+D, or a broken pipe once the
// bytes already received have been handled.
void cli_shell_join(CliShell* shell);
// The thread must have ended.
void cli_shell_free(CliShell* shell);

// From another thread: prints `string` above the input line, one labelled line per
// "\r\n"-separated piece, and returns once it has been printed (after the command that
// runs, if any). Once the shell has ended it returns at once and nothing is printed.
void cli_shell_notification_print(CliShell* shell, VexoString* string);

// From another thread: drops the notification of `string` that waits to be printed, if
// one does, and lets its sender return from cli_shell_notification_print unprinted. The
// others keep their places. For a worker that must end while the shell cannot print (a
// command runs).
void cli_shell_notification_drop(CliShell* shell, const VexoString* string);

// The prompt name, or NULL when none was set.
const char* cli_shell_get_prompt(CliShell* shell);

// Runs one command line on the shell thread: the name is the text before the first
// space, the arguments everything after it.
void cli_shell_execute_command(CliShell* shell, VexoString* command);

#ifdef __cplusplus
}
#endif
