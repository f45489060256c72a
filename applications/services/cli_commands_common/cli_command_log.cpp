// "log": the log's output on the command's pipe until Ctrl+C or a broken pipe.
//
// The handler runs on every thread that logs, under the log's lock. It waits for room
// in the pipe only while the pipe drains: once nothing has left it for two seconds,
// output that does not fit is dropped, at once, until room appears again. It never
// waits in an interrupt, with interrupts masked (the crash report), or on the thread
// that empties the pipe (the pipe's named reader, such as the remote shell's sender).
#include <stdio.h>

#include "cli/cli_command.h"
#include "cli_commands_common/cli_commands.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"

namespace {

constexpr uint32_t kPollMs = 100;
constexpr uint32_t kStallLimitMs = 2000;
constexpr uint32_t kRoomPollMs = 10;

const char* const kLevelHelp[] = {
    "<log> \u2014 start logging using the current level from the system settings\r",
    "<log error> \u2014 only critical errors and other important messages\r",
    "<log warn> \u2014 non-critical errors and warnings including <log error>\r",
    "<log info> \u2014 non-critical information including <log warn>\r",
    "<log default> \u2014 the default system log level (equivalent to <log info>)\r",
    "<log debug> \u2014 debug information including <log info> (may impact system performance)\r",
    "<log trace> \u2014 system traces including <log debug> (may impact system performance)\r",
};

struct LogSession {
    PipeSide* pipe;
    bool dropping;  // the pipe stalled: drop what does not fit until room appears
};

bool may_wait(PipeSide* pipe) {
    if (vexo_kernel_is_isr() || vexo_kernel_is_masked()) return false;
    return !pipe_is_read_by_current_thread(pipe);
}

void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    auto* session = static_cast<LogSession*>(context);
    const bool waiting_allowed = may_wait(session->pipe);
    uint32_t stalled_since = 0;
    bool stalled = false;
    while (size > 0) {
        if (pipe_state(session->pipe) == PipeStateBroken) return;
        const size_t room = pipe_spaces_available(session->pipe);
        if (room > 0) {
            const size_t sent = pipe_send(session->pipe, data, room < size ? room : size);
            if (sent == 0) return;
            data += sent;
            size -= sent;
            session->dropping = false;
            stalled = false;
            continue;
        }
        if (!waiting_allowed || session->dropping) return;
        if (!stalled) {
            stalled = true;
            stalled_since = vexo_get_tick();
        } else if (vexo_get_tick() - stalled_since >= kStallLimitMs) {
            session->dropping = true;
            return;
        }
        vexo_delay_ms(kRoomPollMs);
    }
}

}  // namespace

extern "C" {

void cli_command_log(PipeSide* pipe, VexoString* args, void* context) {
    (void)context;
    const VexoLogLevel previous = vexo_log_get_level();
    bool restore = false;
    if (!vexo_string_empty(args)) {
        VexoLogLevel level = VexoLogLevelDefault;
        if (!vexo_log_level_from_string(vexo_string_get_cstr(args), &level)) {
            for (const char* line : kLevelHelp) printf("%s\n", line);
            return;
        }
        vexo_log_set_level(level);
        restore = true;
    }

    const char* name = "";
    (void)vexo_log_level_to_string(vexo_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    // All of the command's own output goes out before the handler starts writing to
    // the same pipe from other threads: the pipe takes one writer at a time.
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    LogSession session = {pipe, false};
    const VexoLogHandler handler = {log_to_pipe, &session};
    (void)vexo_log_add_handler(handler);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexo_delay_ms(kPollMs);
    (void)vexo_log_remove_handler(handler);
    if (restore) vexo_log_set_level(previous);
}

}  // extern "C"
