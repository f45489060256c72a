#include "cli_line_editor_harness.h"

#include <cstdio>
#include <cstring>

#include "cli/cli_command.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "firmware_applications_si917/applications/applications.h"

namespace fuzz {
namespace {

constexpr size_t kPipeCapacity = 256;
// Quiet milliseconds after the last input byte: the key parser's time-out passes.
constexpr int kSettleMs = 20;
constexpr int kSettleStepMs = 5;
// A command may go on printing (top, log) until its pipe breaks: the wait for quiet
// ends after this long.
constexpr int kSettleLimitMs = 300;
constexpr uint32_t kPipeCheckMs = 100;

void say(PipeSide*, VexoString* args, void*) { printf("%s", vexo_string_get_cstr(args)); }
void here(PipeSide*, VexoString*, void*) { printf("here"); }

void nest(PipeSide* pipe, VexoString*, void*) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "inner", CliCommandFlagDefault, say, nullptr);
    CliShell* shell = cli_shell_alloc([](void*) { printf("nested\r\n"); }, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "sub");
    cli_shell_start(shell);
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

// The built-in commands of the generated table, so that their argument parsing is fed
// too, all but "crash", which halts the CPU as it should, and "crypto", which first
// waits for the Wi-Fi service's record (no Wi-Fi service runs here, so it would wait
// for ever; the factory-arguments target feeds its parsing); then commands of every
// kind of flag.
CliRegistry* make_registry() {
    CliRegistry* registry = cli_registry_alloc();
    for (size_t i = 0; i < BRIMBLE_CLI_COMMANDS_COUNT; i++) {
        const BrimbleInternalCommandApplication& row = BRIMBLE_CLI_COMMANDS[i];
        if (strcmp(row.name, "crash") == 0 || strcmp(row.name, "crypto") == 0) continue;
        cli_registry_add_command_ex(registry, row.name, static_cast<CliCommandFlag>(row.flags), row.callback, nullptr,
                                    row.stack_size);
    }
    cli_registry_add_command(registry, "say", CliCommandFlagDefault, say, nullptr);
    cli_registry_add_command(registry, "sayit", CliCommandFlagDefault, say, nullptr);
    cli_registry_add_command(registry, "here", CliCommandFlagUseShellThread, here, nullptr);
    cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, say, nullptr);
    cli_registry_add_command(registry, "once", CliCommandFlagExclusive, say, nullptr);
    cli_registry_add_command_ex(registry, "nest", CliCommandFlagDefault, nest, nullptr, 4096);
    return registry;
}

// Reads and drops what the shell printed; the number of bytes.
size_t drain(PipeSide* terminal) {
    uint8_t buffer[128];
    size_t total = 0;
    while (size_t waiting = pipe_bytes_available(terminal)) {
        const size_t n = pipe_receive(terminal, buffer, waiting < sizeof buffer ? waiting : sizeof buffer);
        total += n;
        if (n == 0) break;
    }
    return total;
}

}  // namespace

void cli_line_editor_feed(const uint8_t* data, size_t size) {
    static CliRegistry* const registry = make_registry();
    const size_t heap_before = memmgr_get_free_heap();

    PipeSideBundle pipe = pipe_alloc(kPipeCapacity, 1);
    PipeSide* terminal = pipe.alices_side;
    CliShell* shell = cli_shell_alloc([](void*) { printf("hi\r\n"); }, nullptr, pipe.bobs_side, registry, nullptr);
    cli_shell_set_prompt(shell, "fuzz");
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);

    // Typed as fast as the shell takes it, its output read all along; "exit" or Ctrl+D
    // in the input end the shell, and with it the typing.
    size_t sent = 0;
    while (sent < size && pipe_state(terminal) == PipeStateOpen) {
        drain(terminal);
        const size_t room = pipe_spaces_available(terminal);
        if (room > 0) sent += pipe_send(terminal, data + sent, room < size - sent ? room : size - sent);
        vexo_delay_ms(1);
    }
    for (int quiet = 0, waited = 0; quiet < kSettleMs && waited < kSettleLimitMs && pipe_state(terminal) == PipeStateOpen;
         waited += kSettleStepMs) {
        const bool busy = drain(terminal) > 0 || pipe_spaces_available(terminal) < kPipeCapacity;
        quiet = busy ? 0 : quiet + kSettleStepMs;
        vexo_delay_ms(kSettleStepMs);
    }

    // The shell notices the broken pipe within the pipe's check period; joined after it,
    // it has mostly ended already (a join polls every 2 ticks).
    pipe_free(terminal);
    vexo_delay_ms(kPipeCheckMs);
    cli_shell_join(shell);
    cli_shell_free(shell);
    vexo_check(memmgr_get_free_heap() == heap_before, "the shell leaked");
}

}  // namespace fuzz
