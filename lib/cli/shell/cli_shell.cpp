#include "cli/shell/cli_shell.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/cli_ansi.h"
#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_line.h"
#include "core/check.h"
#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/terminal.h"
#include "core/thread.h"

#ifndef KOVALUME_CLI_DOCS_LINK
#define KOVALUME_CLI_DOCS_LINK "[insert docs link here]"
#endif

namespace {

const char* const kTag = "CliShell";
constexpr uint32_t kShellStackSize = 4096;
constexpr uint32_t kApiQueueLength = 4;
constexpr uint32_t kKeyTimeoutMs = 10;
constexpr uint32_t kApiLockDone = 1u << 1;
constexpr size_t kHelpColumns = 3;

enum : size_t {
    kRegistryGiven = 0,
    kRegistryBuiltIn = 1,
    kRegistryCount = 2,
};

enum : size_t {
    kComponentCompletions = 0,
    kComponentLine = 1,
    kComponentCount = 2,
};

typedef enum : uint8_t {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

// A request from another thread; its sender waits on `api_lock` until it is handled.
typedef struct {
    CliShellApiRequestType type;
    VexoEventFlag* api_lock;
    VexoString* notification;  // owned by the sender
} CliShellApiRequest;

// What a command thread is handed.
typedef struct {
    CliRegistryCommand* command;
    PipeSide* pipe;
    VexoString* args;
} CliCommandThreadData;

}  // namespace

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[kRegistryCount];
    const CliCommandExternalConfig* ext_config;
    VexoThread* thread;
    const char* prompt;
    VexoMessageQueue* api_queue;
    // Guards `ended` (once the shell has ended no notification waits to be printed) and
    // the queue's order: senders, drops and the shell's takes go one at a time.
    VexoMutex* api_mutex;
    bool ended;
    VexoEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    VexoEventLoopTimer* ansi_parsing_timer;
    bool key_timeout_armed;  // the timer was started for a partial sequence, not stopped since
    void* components[kComponentCount];
    PipeSide* pipe;
};

namespace {

CliShellLine* line_of(CliShell* shell) { return static_cast<CliShellLine*>(shell->components[kComponentLine]); }

CliShellCompletions* completions_of(CliShell* shell) {
    return static_cast<CliShellCompletions*>(shell->components[kComponentCompletions]);
}

const CliShellKeyComboSet* const kComponentKeys[kComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

// Offers a complete key to the completion list, then to the line editor; the first
// action that takes it ends the dispatch.
void dispatch(CliShell* shell, CliAnsiParserResult result) {
    if (!result.is_done || result.result.key == CliKeyUnrecognized) return;
    const CliKeyCombo combo = result.result;
    for (size_t i = 0; i < kComponentCount; i++) {
        const CliShellKeyComboSet* set = kComponentKeys[i];
        void* component = shell->components[i];
        for (size_t r = 0; r < set->count; r++) {
            const CliShellKeyComboRecord& record = set->records[r];
            if (record.combo.modifiers == combo.modifiers && record.combo.key == combo.key &&
                record.action(combo, component)) {
                return;
            }
        }
        if (set->fallback != nullptr && set->fallback(combo, component)) return;
    }
}

// One byte per call: while more are waiting the loop calls again, in turn with its
// other work. The key parser's time-out runs from the last byte of a sequence that is
// still partial, and only then: a time-out left over from an earlier key would cut a
// sequence that begins just as it passes.
void on_data_arrived(PipeSide*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    const int c = getchar();
    vexo_check(c >= 0);
    const CliAnsiParserResult result = cli_ansi_parser_feed(shell->ansi_parser, static_cast<char>(c));
    if (shell->ansi_parser->state != CliAnsiParserStateInitial) {
        vexo_event_loop_timer_start(shell->ansi_parsing_timer, kKeyTimeoutMs);
        shell->key_timeout_armed = true;
    } else if (shell->key_timeout_armed) {
        vexo_event_loop_timer_stop(shell->ansi_parsing_timer);
        shell->key_timeout_armed = false;
    }
    dispatch(shell, result);
}

void on_key_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    shell->key_timeout_armed = false;
    dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// The bytes that arrived before the break are handled first.
void on_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if (pipe_bytes_available(pipe) > 0) return;
    vexo_event_loop_stop(shell->event_loop);
}

void install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, 0);
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, 0);
}

void detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    vexo_thread_set_stdout_callback(nullptr, nullptr);
    vexo_thread_set_stdin_callback(nullptr, nullptr);
}

// Where the next "\r\n" starts at or after `start`, over all of the text's bytes (a zero
// byte included), or SIZE_MAX.
size_t find_line_end(const char* text, size_t size, size_t start) {
    for (size_t i = start; i + 1 < size; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') return i;
    }
    return SIZE_MAX;
}

// Each "\r\n" piece of the text is a labelled line of its own, its bytes printed as they
// are: a test shell shows a phone's write this way, and it may hold a zero byte.
void print_notification(CliShell* shell, const VexoString* text) {
    const char* label = shell->prompt != nullptr ? shell->prompt : "notification";
    printf(VEXO_TERM_CURSOR_COLUMN("1"));
    const char* bytes = vexo_string_get_cstr(text);
    const size_t size = vexo_string_size(text);
    size_t start = 0;
    for (;;) {
        const size_t at = find_line_end(bytes, size, start);
        const size_t end = at == SIZE_MAX ? size : at;
        printf(VEXO_TERM_BRIGHT_CYAN "[%s]" VEXO_TERM_RESET " ", label);
        if (end > start) (void)vexo_thread_stdout_write(bytes + start, end - start);
        printf(VEXO_TERM_RESET VEXO_TERM_CLEAR_TO_LINE_END "\r\n");
        if (at == SIZE_MAX) break;
        start = at + 2;
    }
    cli_shell_line_full_rerender(line_of(shell));
    cli_shell_completions_full_rerender(completions_of(shell));
}

void on_api_request(VexoEventLoopObject*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    // Under the senders' lock: a drop that goes round the queue is never cut into, so
    // the requests it puts back keep their order. One that it took leaves nothing here.
    vexo_check(vexo_mutex_acquire(shell->api_mutex, VexoWaitForever) == VexoStatusOk);
    const bool taken = vexo_message_queue_get(shell->api_queue, &request, 0) == VexoStatusOk;
    vexo_check(vexo_mutex_release(shell->api_mutex) == VexoStatusOk);
    if (!taken) return;
    if (request.type == CliShellApiRequestTypeNotification) print_notification(shell, request.notification);
    vexo_event_flag_set(request.api_lock, kApiLockDone);
}

void command_help(PipeSide*, VexoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n" VEXO_TERM_GREEN);
    size_t listed = 0;
    for (CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        const CliCommandDict* commands = cli_registry_get_commands(registry);
        for (CliCommandDictEntry* entry = cli_command_dict_first(commands); entry != nullptr;
             entry = cli_command_dict_next(commands, entry)) {
            printf("%-30s", vexo_string_get_cstr(entry->key));
            if (++listed % kHelpColumns == 0) printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    if (shell->ext_config != nullptr) {
        printf(VEXO_TERM_RESET "\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf(VEXO_TERM_RESET "\r\nFind out more: %s", KOVALUME_CLI_DOCS_LINK);
}

void command_exit(PipeSide*, VexoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(line_of(shell));
    vexo_event_loop_stop(shell->event_loop);
}

int32_t command_thread(void* context) {
    auto* data = static_cast<CliCommandThreadData*>(context);
    if ((data->command->flags & CliCommandFlagDontAttachStdio) == 0) pipe_install_as_stdio(data->pipe);
    data->command->execute_callback(data->pipe, data->args, data->command->context);
    fflush(stdout);
    return 0;
}

// Notifications that came too late are let go unprinted, and later ones are refused.
void end_notifications(CliShell* shell) {
    vexo_check(vexo_mutex_acquire(shell->api_mutex, VexoWaitForever) == VexoStatusOk);
    shell->ended = true;
    CliShellApiRequest late;
    while (vexo_message_queue_get(shell->api_queue, &late, 0) == VexoStatusOk) {
        vexo_event_flag_set(late.api_lock, kApiLockDone);
    }
    vexo_check(vexo_mutex_release(shell->api_mutex) == VexoStatusOk);
}

int32_t shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        // Nothing was created or printed, but the pipe end is still the shell's to free
        // when asked: the remote shell hands its end over this way, and a Disconnect right
        // after a Spawn would otherwise leak it. A command that runs a shell of its own
        // on a pipe that broke meanwhile still reports to it: it has ended all the same.
        end_notifications(shell);
        if (shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    CliRegistry* built_in = cli_registry_alloc();
    const auto built_in_flags = static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(built_in, "help", built_in_flags, command_help, shell);
    cli_registry_add_command(built_in, "?", built_in_flags, command_help, shell);
    cli_registry_add_command(built_in, "exit", built_in_flags, command_exit, shell);
    shell->registries[kRegistryBuiltIn] = built_in;

    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[kComponentLine] = line;
    shell->components[kComponentCompletions] = cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = vexo_event_loop_alloc();
    shell->ansi_parsing_timer =
        vexo_event_loop_timer_alloc(shell->event_loop, on_key_timeout, VexoEventLoopTimerTypeOnce, shell);
    vexo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, VexoEventLoopEventIn, on_api_request,
                                            shell);
    install_pipe(shell);

    vexo_log_print_format(VexoLogLevelDebug, kTag, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(line);

    vexo_event_loop_run(shell->event_loop);

    vexo_log_print_format(VexoLogLevelDebug, kTag, "Stopped");
    vexo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    end_notifications(shell);
    cli_shell_completions_free(completions_of(shell));
    cli_shell_line_free(line);
    shell->components[kComponentCompletions] = nullptr;
    shell->components[kComponentLine] = nullptr;
    detach_pipe(shell);
    vexo_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = nullptr;
    vexo_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = nullptr;
    cli_registry_free(built_in);
    shell->registries[kRegistryBuiltIn] = nullptr;
    if (shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

void check_configurable(CliShell* shell) {
    vexo_check(shell != nullptr);
    vexo_check(vexo_thread_get_state(shell->thread) == VexoThreadStateStopped);
}

}  // namespace

extern "C" {

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    vexo_check(motd != nullptr);
    vexo_check(pipe != nullptr);
    vexo_check(registry != nullptr);
    auto* shell = vexo_alloc<CliShell>();
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[kRegistryGiven] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = vexo_message_queue_alloc(kApiQueueLength, sizeof(CliShellApiRequest));
    shell->api_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    shell->thread = vexo_thread_alloc_ex("CliShell", kShellStackSize, shell_thread, shell);
    return shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    check_configurable(shell);
    shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    check_configurable(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    vexo_check(shell != nullptr);
    vexo_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    vexo_check(shell != nullptr);
    (void)vexo_thread_join(shell->thread);
}

void cli_shell_free(CliShell* shell) {
    vexo_check(shell != nullptr);
    vexo_thread_free(shell->thread);
    vexo_message_queue_free(shell->api_queue);
    vexo_mutex_free(shell->api_mutex);
    free(shell);
}

void cli_shell_notification_print(CliShell* shell, VexoString* string) {
    vexo_check(shell != nullptr);
    vexo_check(string != nullptr);
    VexoEventFlag* done = vexo_event_flag_alloc();
    const CliShellApiRequest request = {CliShellApiRequestTypeNotification, done, string};
    vexo_check(vexo_mutex_acquire(shell->api_mutex, VexoWaitForever) == VexoStatusOk);
    const bool ended = shell->ended;
    if (!ended) vexo_check(vexo_message_queue_put(shell->api_queue, &request, 0) == VexoStatusOk);
    vexo_check(vexo_mutex_release(shell->api_mutex) == VexoStatusOk);
    if (!ended) vexo_event_flag_wait(done, kApiLockDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(done);
}

void cli_shell_notification_drop(CliShell* shell, const VexoString* string) {
    vexo_check(shell != nullptr);
    vexo_check(string != nullptr);
    // Once round the queue under the lock that every sender takes: the requests that
    // stay go back in their order.
    vexo_check(vexo_mutex_acquire(shell->api_mutex, VexoWaitForever) == VexoStatusOk);
    const uint32_t queued = vexo_message_queue_get_count(shell->api_queue);
    for (uint32_t i = 0; i < queued; ++i) {
        CliShellApiRequest request;
        if (vexo_message_queue_get(shell->api_queue, &request, 0) != VexoStatusOk) break;
        if (request.notification == string) {
            vexo_event_flag_set(request.api_lock, kApiLockDone);
        } else {
            vexo_check(vexo_message_queue_put(shell->api_queue, &request, 0) == VexoStatusOk);
        }
    }
    vexo_check(vexo_mutex_release(shell->api_mutex) == VexoStatusOk);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    vexo_check(shell != nullptr);
    return shell->prompt;
}

void cli_shell_execute_command(CliShell* shell, VexoString* command) {
    vexo_check(shell != nullptr);
    vexo_check(command != nullptr);
    VexoString* name = vexo_string_alloc();
    VexoString* args = vexo_string_alloc();
    const size_t space = vexo_string_search_char(command, ' ', 0);
    if (space == SIZE_MAX) {
        vexo_string_set(name, command);
    } else {
        vexo_string_set_n(name, command, 0, space);
        vexo_string_set_n(args, command, space + 1, vexo_string_size(command));
    }

    // A command of the given registry hides a built-in of the same name.
    CliRegistryCommand found = {};
    if (!cli_registry_get_command(shell->registries[kRegistryGiven], name, &found) &&
        !cli_registry_get_command(shell->registries[kRegistryBuiltIn], name, &found)) {
        printf(VEXO_TERM_RED "could not find command `%s`, try `help`" VEXO_TERM_RESET, vexo_string_get_cstr(name));
    } else if (found.run_semaphore != nullptr && vexo_semaphore_acquire(found.run_semaphore, 0) != VexoStatusOk) {
        printf(VEXO_TERM_RED
               "command `%s` can only be run once, try closing other instances of the CLI shell" VEXO_TERM_RESET,
               vexo_string_get_cstr(name));
    } else {
        if ((found.flags & CliCommandFlagUseShellThread) != 0) {
            found.execute_callback(shell->pipe, args, found.context);
        } else {
            // The command thread owns the pipe while it runs.
            detach_pipe(shell);
            CliCommandThreadData data = {&found, shell->pipe, args};
            VexoThread* thread = vexo_thread_alloc_ex(vexo_string_get_cstr(name),
                                                      static_cast<uint32_t>(found.stack_depth), command_thread, &data);
            vexo_thread_start(thread);
            (void)vexo_thread_join(thread);
            vexo_thread_free(thread);
            install_pipe(shell);
        }
        if (found.run_semaphore != nullptr) vexo_check(vexo_semaphore_release(found.run_semaphore) == VexoStatusOk);
    }
    vexo_string_free(name);
    vexo_string_free(args);
}

}  // extern "C"
