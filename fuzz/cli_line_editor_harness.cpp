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
#include "core/thread.h"
#include "firmware_applications_si917/applications/applications.h"
#include "lwip/init.h"
#include "lwip/tcpip.h"
#include "nwp/nwp.h"
#include "sl_wifi.h"

namespace fuzz {
namespace {

// The shell's side holds a whole input of the fuzzer's longest (-max_len) at once, so
// that it is typed in one send; a longer one (a replayed file) is typed as room appears.
constexpr size_t kInputCapacity = 4096;
// What the shell may print between two looks of the harness before it waits for room
// (a screen of "top" and a half).
constexpr size_t kOutputCapacity = 2048;
// The harness looks at the pipe this often while the input is typed and the shell works.
constexpr uint32_t kLookMs = 20;
// A look that finds the input used up and nothing printed since the last ends the wait:
// the key parser's time-out (10 ms) has passed.
static_assert(kLookMs > 10);
// The shell may still have typed-ahead input to read while a command runs that reads
// none (the calibration shell's start takes 400 ms): the wait gives it this long.
constexpr uint32_t kReadLimitMs = 300;
// A command may go on printing (top, log) until its pipe breaks: once the input is used
// up, the wait for quiet ends after this long, a few screens of the fastest "top".
constexpr uint32_t kPrintLimitMs = 3 * kLookMs;
constexpr uint32_t kPipeCheckMs = 100;
// The network processor's boot and a Wi-Fi scan, which the test shells wait for with
// nothing else to do: the board's 300 ms and 1.5 s are only time for the shell's join
// (and the scan's own look every millisecond) to poll through.
constexpr uint64_t kNwpBootUs = 1000;
constexpr uint64_t kScanUs = 2000;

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

// Commands of the generated table that cannot run here, and why:
// - "crash" halts the CPU, as it should;
// - "crypto" and "crypto_test" first wait for the Wi-Fi service's record, and "nvm_test"
//   for the object store's, and neither service runs here: they would wait for ever.
//   The factory-arguments target feeds the argument parsing of "crypto" and of the
//   storage shell's sub-commands on a running store; "crypto_test" reads nothing of its
//   line, and its sub-commands run fixed test vectors.
const char* const kLeftOut[] = {"crash", "crypto", "crypto_test", "nvm_test"};

bool left_out(const char* name) {
    for (const char* out : kLeftOut) {
        if (strcmp(name, out) == 0) return true;
    }
    return false;
}

// Every other command of the generated table, so that its argument parsing is fed too
// (the Wi-Fi and BLE test shells boot the network processor, "netstat" reads the
// network stack's tables, empty here); then commands of every kind of flag.
CliRegistry* make_registry() {
    CliRegistry* registry = cli_registry_alloc();
    for (size_t i = 0; i < BRIMBLE_CLI_COMMANDS_COUNT; i++) {
        const BrimbleInternalCommandApplication& row = BRIMBLE_CLI_COMMANDS[i];
        if (left_out(row.name)) continue;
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

// What the harness sets up once: the network stack's state and core lock, which
// "netstat" reads, the network processor's times, and the registry. The stack's thread
// does not run: nothing here sends or receives, and its timers (IGMP's and MLD's every
// 100 ms) would only wake the CPU, several times an input.
CliRegistry* start() {
    lwip_init();
    vexo_check(sys_mutex_new(&lock_tcpip_core) == ERR_OK);
    sim::nwp::model().set_boot_time_us(kNwpBootUs);
    sim::nwp::model().station().set_scan_time_us(kScanUs);
    return make_registry();
}

// The shell's thread, as its greeting finds it.
void greet(void* context) {
    *static_cast<VexoThread**>(context) = vexo_thread_get_current();
    printf("hi\r\n");
}

// Reads and drops what the shell printed; the number of bytes.
size_t drain(PipeSide* terminal) {
    uint8_t buffer[256];
    size_t total = 0;
    while (size_t waiting = pipe_bytes_available(terminal)) {
        const size_t n = pipe_receive(terminal, buffer, waiting < sizeof buffer ? waiting : sizeof buffer);
        total += n;
        if (n == 0) break;
    }
    return total;
}

// Sends the input as room appears and reads what the shell prints, until the input is
// used up and the shell has printed nothing for a whole look, or the shell has ended
// ("exit" or Ctrl+D in the input), or one of the limits has passed.
void type(PipeSide* terminal, const uint8_t* data, size_t size) {
    size_t sent = 0;
    uint32_t unread_ms = 0;    // the whole input sent, some of it not read yet
    uint32_t printing_ms = 0;  // the whole input read, the shell still printing
    while (pipe_state(terminal) == PipeStateOpen && unread_ms < kReadLimitMs && printing_ms < kPrintLimitMs) {
        if (sent < size) {
            const size_t room = pipe_spaces_available(terminal);
            if (room > 0) sent += pipe_send(terminal, data + sent, room < size - sent ? room : size - sent);
        }
        const bool all_sent = sent == size;
        const bool unread = !all_sent || pipe_spaces_available(terminal) < kInputCapacity;
        vexo_delay_ms(kLookMs);
        const bool printed = drain(terminal) > 0;
        if (!printed && !unread) return;
        if (unread && all_sent) unread_ms += kLookMs;
        if (!unread) printing_ms += kLookMs;
    }
}

}  // namespace

void cli_line_editor_feed(const uint8_t* data, size_t size) {
    static CliRegistry* const registry = start();
    const size_t heap_before = memmgr_get_free_heap();

    PipeSideBundle pipe = pipe_alloc_ex({kOutputCapacity, 1}, {kInputCapacity, 1});
    PipeSide* terminal = pipe.alices_side;
    VexoThread* shell_thread = nullptr;
    CliShell* shell = cli_shell_alloc(greet, &shell_thread, pipe.bobs_side, registry, nullptr);
    cli_shell_set_prompt(shell, "fuzz");
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);
    type(terminal, data, size);

    // The shell notices the broken pipe at once when it waits for input, a command when
    // it next looks at its pipe (within the pipe's check period, or its own period: a
    // second for "netstat -c"). The harness looks at the shell's thread as seldom; the
    // join, which polls every 2 ticks, then returns at once.
    pipe_free(terminal);
    do {
        vexo_delay_ms(kPipeCheckMs);
    } while (shell_thread != nullptr && vexo_thread_get_state(shell_thread) != VexoThreadStateStopped);
    cli_shell_join(shell);
    cli_shell_free(shell);
    // A Wi-Fi interface that the input started ("wifi_cli_test wifi_init") stays up
    // after its command, as it should: it is stopped before the next input.
    (void)sl_wifi_deinit();
    vexo_check(memmgr_get_free_heap() == heap_before, "the shell leaked");
}

}  // namespace fuzz
