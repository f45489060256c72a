// The remote shell against the main processor's stand-in on the far side of the link,
// in simulated time: a session from Spawn to Disconnect, the ways a connection ends,
// Spawns the service refuses, malformed messages, keystrokes around the edges of a
// connection, flow in both directions, and the link failing under a session.
#include "cli_intercom/cli_intercom.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_commands_common/cli_commands.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom/intercom.h"
#include "mainproc/main_processor.h"
#include "mainproc/remote_shell.h"
#include "test/sim_test.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace {

using sim::mainproc::Frame;
using sim::mainproc::MainProcessor;
using sim::mainproc::RemoteShell;
using sim::mainproc::ShellMessage;

// The shell prints this after its greeting and after each command, so the waits below treat its
// arrival as the end of a reply.
const std::string kPrompt = "\r\n917>: ";

// ---- The log as lines "[W][Tag] message", without ticks and colours.

std::string& log_text() {
    // The string is allocated once and never freed, so a log handler that still appends late never
    // touches a destroyed object.
    static auto* text = new std::string;
    return *text;
}

// Registered as a log handler; it keeps every raw byte, colour codes and line ends included, and
// log_lines() parses it later.
void log_to_text(const uint8_t* data, size_t size, void*) {
    log_text().append(reinterpret_cast<const char*>(data), size);
}

// Splits the log on "\r\n", drops each escape run from ESC through its 'm', then cuts everything
// before the first '['; "\x1b[32m12 [D][CliShell] Started\x1b[0m" becomes "[D][CliShell] Started".
std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string& text = log_text();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line;
        for (size_t i = at; i < end; ++i) {
            if (text[i] == '\x1b') {
                while (i < end && text[i] != 'm') ++i;
                continue;
            }
            line += text[i];
        }
        const size_t open = line.find('[');
        if (open != std::string::npos) line.erase(0, open);
        lines.push_back(line);
        // At the text's end `end` is its size, so `at` passes the size and the loop ends; a
        // trailing "\r\n" therefore adds no empty line.
        at = end + 2;
    }
    return lines;
}

// Re-parses the whole log on each call and counts lines starting with `prefix` (rfind at position
// 0 is a starts-with test).
size_t count_lines(const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : log_lines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// Needs an exact whole-line match, level and tag included.
bool has_line(const std::string& line) {
    for (const std::string& l : log_lines()) {
        if (l == line) return true;
    }
    return false;
}

// ---- Commands of the test registry.

void say_hello(PipeSide*, VexoString*, void*) { printf("hello\r\n"); }

// Prints `kFloodBytes` bytes of a pattern.
constexpr size_t kFloodBytes = 3000;
// A fixed pattern, so the test can compare the output byte for byte; i=0 gives 'a', i=1 gives 'h',
// i=26 gives (182+1)%26=1, 'b'.
std::string flood_text() {
    std::string text;
    for (size_t i = 0; i < kFloodBytes; ++i) text += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}
// 3000 bytes are far more than one 63-byte message, so the output must cross the link as many Data
// messages.
void flood(PipeSide*, VexoString*, void*) {
    const std::string text = flood_text();
    printf("%s", text.c_str());
}

// Reads nothing for a second, then counts `kSlurpBytes` bytes of input.
constexpr size_t kSlurpBytes = 6000;
std::string slurp_text() {
    std::string text;
    // Letters 'A' to 'W' repeating every 23 bytes; a lost or reordered chunk makes the comparison
    // fail.
    for (size_t i = 0; i < kSlurpBytes; ++i) text += static_cast<char>('A' + i % 23);
    return text;
}
void slurp(PipeSide* pipe, VexoString*, void*) {
    // While the command sleeps, the 6000 typed bytes pile up in front of it, testing that input
    // waits instead of being dropped.
    vexo_delay_ms(1000);
    std::string got(kSlurpBytes, '\0');
    // Whatever arrives lands in `got`; only all 6000 bytes in order print "got 6000 in order".
    const size_t count = pipe_receive(pipe, got.data(), got.size());
    printf("got %zu %s\r\n", count, got == slurp_text() ? "in order" : "garbled");
}

// ---- The board as far as the remote shell needs it.

MainProcessor* peer = nullptr;
// Global so the capture-less lambdas passed to wait() can reach it.
RemoteShell* shell = nullptr;

// Clocks and early DMA are started before the scheduler runs, ahead of any service thread.
simtest::Options board_options() {
    simtest::Options options;
    options.before_scheduler = [] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    };
    return options;
}

void start_service(const char* name, uint32_t stack, VexoThreadCallback body, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, body, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

// The link up with the remote shell service on it; the main processor has announced
// channel 4 (unless told not to) and seen the chip announce it.
void board_up(bool announce = true) {
    // Debug level is needed because several checks look for "[D]" lines.
    vexo_log_set_level(VexoLogLevelDebug);
    (void)vexo_log_add_handler({log_to_text, nullptr});
    // The four test commands go into the registry published as RECORD_CLI before the service
    // starts, since the service uses the global registry.
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr);
    cli_registry_add_command(registry, "hello", CliCommandFlagDefault, say_hello, nullptr);
    cli_registry_add_command(registry, "flood", CliCommandFlagDefault, flood, nullptr);
    cli_registry_add_command(registry, "slurp", CliCommandFlagDefault, slurp, nullptr);
    vexo_record_create(RECORD_CLI, registry);

    peer = new MainProcessor(version_get_githash(nullptr));
    peer->attach();
    peer->connect();
    shell = new RemoteShell(*peer);
    vexo_hal_serial_control_init();
    start_service("IntercomSrv", 2048, intercom_srv, "intercom");
    start_service("CliIntercomSrv", 2048, cli_intercom_srv, "cli_intercom");
    // Fails the test unless the link syncs within 2000 ms.
    ASSERT_TRUE(peer->wait_synced(2000));
    // Skipping the announcement leaves channel 4 unannounced by the main processor, which
    // AFailedSendEndsTheConnectionWithoutDisconnect relies on.
    if (announce) shell->announce();
    ASSERT_TRUE(shell->wait(1000, [] { return shell->chip_announced(); }));
    vexo_record_open(RECORD_CLI_INTERCOM);
}

// Data messages are 1 to 63 bytes; nothing but Data and Disconnect comes.
void expect_well_formed(const std::vector<ShellMessage>& messages) {
    for (const ShellMessage& message : messages) {
        if (message.is_data()) {
            EXPECT_GE(message.data.size(), 1u);
            EXPECT_LE(message.data.size(), 63u);
        } else {
            EXPECT_TRUE(message.is_disconnect()) << "status " << static_cast<int>(message.status);
        }
    }
    // Any frame the far side could not decode fails the check as well.
    EXPECT_EQ(shell->bad_frames(), 0u);
}

std::string greeting() {
    std::string text =
        "\033[38;2;255;130;0m\r\n\033[97mWelcome to Kovalume \033[93m917\033[97m Command Line Interface!\r\n"
        "Read the manual: [insert docs link here]\r\nRun `help` or `?` to list available commands\r\n\r\n\033[0m";
    // The version line appears only when version_get() returns a build version; without one the
    // expected text is the banner followed directly by the prompt.
    const Version* version = version_get();
    if (version != nullptr) {
        text += std::string("Firmware version: ") + version_get_gitbranch(version) + " " + version_get_version(version) +
                " (" + version_get_githash(version) + (version_get_dirty_flag(version) ? "-dirty" : "") +
                " built on " + version_get_builddate(version) + ")\r\n";
    }
    return text + kPrompt;
}

// Spawns a shell and waits for its greeting and first prompt; returns where the session's
// output starts.
size_t open_session() {
    // Taken before the Spawn, so output of earlier sessions is excluded.
    const size_t from = shell->output().size();
    shell->spawn();
    EXPECT_TRUE(shell->wait_output(kPrompt, 1000, from));
    return from;
}

// Types a line and returns everything up to the next prompt.
std::string run_line(const std::string& line, uint32_t timeout_ms = 1000) {
    // The reply includes the shell's echo of the line; "echo hi there" yields "echo hi there\r\nhi
    // there\r\n" plus the prompt.
    const size_t from = shell->output().size();
    shell->type(line + "\r");
    EXPECT_TRUE(shell->wait_output(kPrompt, timeout_ms, from)) << line;
    return shell->output().substr(from);
}

// The shell thread ended since the log was at line `from`.
bool shell_stopped_after(size_t stopped_before, uint32_t timeout_ms) {
    // `stopped_before` counts the "[D][CliShell] Stopped" lines already logged; the wait ends once
    // one more appears.
    return shell->wait(timeout_ms, [&] { return count_lines("[D][CliShell] Stopped") > stopped_before; });
}

// ---------------------------------------------------------------- A session

TEST(RemoteShellSession, SpawnGreetsRunsACommandAndDisconnectIsAnswered) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            const size_t from = open_session();
            // The first bytes of a fresh session must be exactly the greeting and the first
            // prompt.
            EXPECT_EQ(shell->output().substr(from), greeting());
            EXPECT_EQ(run_line("echo hi there"), "echo hi there\r\nhi there\r\n" + kPrompt);
            EXPECT_EQ(run_line("hello"), "hello\r\nhello\r\n" + kPrompt);

            shell->disconnect();
            // The chip must answer the main processor's Disconnect with one of its own.
            EXPECT_TRUE(shell->wait_disconnects(1, 1000));
            EXPECT_TRUE(shell_stopped_after(0, 1000));
            expect_well_formed(shell->messages());
            EXPECT_TRUE(has_line("[D][CliIntercom] ProtocolSpawn"));
            EXPECT_TRUE(has_line("[D][CliIntercom] ProtocolDisconnect"));
            EXPECT_EQ(count_lines("[W][CliIntercom]"), 0u) << log_text();
            EXPECT_EQ(count_lines("[E][CliIntercom]"), 0u) << log_text();
        },
        board_options()));
}

// Each case opens a session, checks it starts clean, ends it one way, and counts chip Disconnects
// in `ended`.
TEST(RemoteShellSession, EveryEndIsAnsweredWithDisconnectAndTheNextSpawnIsFresh) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            struct Case {
                const char* what;
                const char* keys;  // nullptr: the main processor sends Disconnect
            };
            static const Case cases[] = {
                {"Disconnect from the main processor", nullptr},
                {"exit", "exit\r"},
                {"Ctrl+D", "\x04"},
            };
            size_t ended = 0;
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                const size_t from = open_session();
                EXPECT_EQ(shell->output().substr(from), greeting());
                // The history of the previous session is gone: Up recalls nothing.
                const size_t before_up = shell->output().size();
                // Up arrow; had the history survived, it would recall the previous session's "echo
                // one".
                shell->type("\x1b[A");
                // A predicate that is never true makes wait() a plain pause in simulated time.
                shell->wait(50, [] { return false; });
                EXPECT_EQ(shell->output().find("echo", before_up), std::string::npos);
                EXPECT_EQ(run_line("echo one"), "echo one\r\none\r\n" + kPrompt);

                const size_t disconnect_logs = count_lines("[D][CliIntercom] ProtocolDisconnect");
                // A null `keys` means the main processor sends Disconnect; otherwise the shell
                // itself ends on "exit" or Ctrl+D.
                if (c.keys == nullptr) {
                    shell->disconnect();
                } else {
                    shell->type(c.keys);
                }
                // Disconnects are counted over the whole test, so case n waits for total n+1.
                EXPECT_TRUE(shell->wait_disconnects(ended + 1, 1000));
                EXPECT_TRUE(shell_stopped_after(ended, 1000));
                ++ended;
                // The chip answers once, and only a requested end is logged as one.
                shell->wait(200, [] { return false; });
                // After 200 ms more the total is still `ended`, so no second Disconnect answered
                // the same end.
                EXPECT_EQ(shell->disconnects(), ended);
                // Only the first case adds a ProtocolDisconnect line; for "exit" and Ctrl+D the
                // count stays the same.
                EXPECT_EQ(count_lines("[D][CliIntercom] ProtocolDisconnect"),
                          disconnect_logs + (c.keys == nullptr ? 1 : 0));
            }
            expect_well_formed(shell->messages());
        },
        board_options()));
}

TEST(RemoteShellSession, SpawnWhileConnectedIsIgnoredAndTheShellGoesOn) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            open_session();
            EXPECT_EQ(run_line("echo first"), "echo first\r\nfirst\r\n" + kPrompt);
            const size_t from = shell->output().size();
            shell->spawn();
            shell->wait(200, [] { return false; });
            // The second Spawn yields no new greeting or output at all.
            EXPECT_EQ(shell->output().substr(from), "");
            // One warning, and still a single "Started", show the Spawn was refused, not acted on.
            EXPECT_EQ(count_lines("[W][CliIntercom]"), 1u) << log_text();
            EXPECT_EQ(count_lines("[D][CliShell] Started"), 1u);
            EXPECT_EQ(run_line("echo still"), "echo still\r\nstill\r\n" + kPrompt);
        },
        board_options()));
}

// ---------------------------------------------------------------- Malformed messages

TEST(RemoteShellMessages, MalformedMessagesAreDroppedWithAWarningAndAFullOneIsTaken) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            open_session();
            // Status bits 7-6 give the type and bits 5-0 the length: 0x85 is Data of length 5
            // carrying 3 bytes, 0xC0 is type 3, 0x41 is Disconnect with length 1.
            const std::vector<std::vector<uint8_t>> malformed = {
                {},                                                   // empty
                {0xC0},                                               // type 3
                {0xC1, 'x'},                                          // type 3 with a length
                {0x41, 'x'},                                          // Disconnect with a length
                {0x01, 'x'},                                          // Spawn with a length
                {0x85, 'e', 'c', 'h'},                                // says 5, carries 3
                {0x8A, 'e', 'c', 'h', 'o', '\r'},                     // says 10, carries 5
                {0x82, 'x', '\r', 'y'},                               // says 2, carries 3
            };
            for (size_t i = 0; i < malformed.size(); ++i) {
                // Counted before each send, so every case must raise exactly one new warning.
                const size_t warnings = count_lines("[W][CliIntercom]");
                shell->send_payload(malformed[i]);
                EXPECT_TRUE(shell->wait(200, [&] { return count_lines("[W][CliIntercom]") == warnings + 1; }))
                    << "case " << i;
            }
            // Nothing of them reached the shell, which still runs.
            shell->wait(100, [] { return false; });
            // None of the malformed messages ended the connection.
            EXPECT_EQ(shell->disconnects(), 0u);
            // A Data message of 63 bytes and an empty one are taken.
            const std::string line = "echo " + std::string(57, 'z') + "\r";
            // 5 bytes of "echo ", 57 'z' and '\r' fill one message to the 63-byte maximum.
            ASSERT_EQ(line.size(), 63u);
            const size_t from = shell->output().size();
            // An empty Data message (status 0x80, length 0) goes first.
            shell->send_payload({0x80});
            shell->type(line);
            EXPECT_TRUE(shell->wait_output(kPrompt, 1000, from));
            // The shell echoes the '\r' followed by '\n', then prints the 57 'z' and a new prompt.
            EXPECT_EQ(shell->output().substr(from), line + "\n" + std::string(57, 'z') + "\r\n" + kPrompt);
            expect_well_formed(shell->messages());
        },
        board_options()));
}

// ---------------------------------------------------------------- Keystrokes at the edges

TEST(RemoteShellKeystrokes, DataRightAfterSpawnReachesTheNewShell) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            // Keys are typed without waiting for the greeting, so they may reach the chip before
            // the shell has printed anything.
            shell->spawn();
            shell->type("echo early\r");
            EXPECT_TRUE(shell->wait_output("early\r\n" + kPrompt, 1000));
            // The greeting still comes first, and the early line runs in the new shell.
            EXPECT_EQ(shell->output(), greeting() + "echo early\r\nearly\r\n" + kPrompt);
            EXPECT_EQ(count_lines("[W][CliIntercom]"), 0u) << log_text();
        },
        board_options()));
}

TEST(RemoteShellKeystrokes, KeystrokesOfNoConnectionNeverReachALaterShell) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            // Before any connection.
            shell->type("echo before\r");
            // Data with no open connection is dropped with one warning.
            EXPECT_TRUE(shell->wait(200, [] { return count_lines("[W][CliIntercom]") == 1; }));
            // Right after the main processor ended the connection, before the chip answered.
            open_session();
            shell->disconnect();
            // Typed after the main processor's Disconnect and before the chip answers, so these
            // bytes belong to no connection.
            shell->type("echo after\r");
            EXPECT_TRUE(shell->wait_disconnects(1, 1000));
            EXPECT_TRUE(shell_stopped_after(0, 1000));

            const size_t from = open_session();
            EXPECT_EQ(shell->output().substr(from), greeting());
            EXPECT_EQ(run_line("echo now"), "echo now\r\nnow\r\n" + kPrompt);
            // Searched over the whole output, every session included, so neither stray line ever
            // ran.
            EXPECT_EQ(shell->output().find("before"), std::string::npos);
            EXPECT_EQ(shell->output().find("after"), std::string::npos);
        },
        board_options()));
}

// ---------------------------------------------------------------- Flow

TEST(RemoteShellFlow, FloodedOutputArrivesWholeWhileTheFarSideReadsSlowly) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            open_session();
            // The main processor reads 20 ms out of every 220 ms for two seconds.
            for (uint32_t at = 0; at < 2000; at += 220) {
                peer->after(at, [] { peer->set_reading(false); });
                peer->after(at + 200, [] { peer->set_reading(true); });
            }
            // 3000 bytes need at least 48 Data messages, and with reading paused most of the time,
            // the 5000 ms timeout must cover the stalls.
            EXPECT_EQ(run_line("flood", 5000), "flood\r\n" + flood_text() + kPrompt);
            expect_well_formed(shell->messages());
            // Any error line at all, from any tag, fails the flow test.
            EXPECT_EQ(count_lines("[E]"), 0u) << log_text();
        },
        board_options()));
}

TEST(RemoteShellFlow, InputBeyondTheBuffersIsHeldBackNotDropped) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            open_session();
            const size_t from = shell->output().size();
            shell->type("slurp\r");
            // 6000 bytes sent right after the command, while slurp is still sleeping.
            shell->type(slurp_text());
            EXPECT_TRUE(shell->wait_output(kPrompt, 5000, from));
            EXPECT_EQ(shell->output().substr(from), "slurp\r\ngot 6000 in order\r\n" + kPrompt);
            // Held-back input must not be reported as dropped.
            EXPECT_EQ(count_lines("[W][CliIntercom]"), 0u) << log_text();
        },
        board_options()));
}

// ---------------------------------------------------------------- Failures

TEST(RemoteShellFailure, TheLinkFailingEndsTheSession) {
    // Each case is a capture-less lambda converted to a plain function pointer.
    struct Case {
        const char* what;
        void (*fail)();
    };
    static const Case cases[] = {
        {"a corrupt frame", [] { peer->send_raw_frame(4, 2, {0x81, 'x'}, 0xBAD0); }},
        {"the main processor stops reading", [] {
             // With the far side not reading, flood's output cannot drain.
             peer->set_reading(false);
             shell->type("flood\r");
         }},
    };
    for (const Case& c : cases) {
        // The test body lambda captures nothing, so it reaches the case through this static.
        static const Case* current;
        current = &c;
        SCOPED_TRACE(c.what);
        EXPECT_SIM_OK(simtest::run_with_scrubber(
            [] {
                board_up();
                open_session();
                current->fail();
                // Either failure must end in the sync-loss warning within 8000 ms.
                EXPECT_TRUE(shell->wait(8000, [] { return has_line("[W][CliIntercom] Intercom lost sync, signaling death"); }))
                    << log_text();
                // The sender may wait out its 2000 ms send first.
                EXPECT_TRUE(shell_stopped_after(0, 3000)) << log_text();
            },
            board_options()));
    }
}

TEST(RemoteShellFailure, AFailedSendEndsTheConnectionWithoutDisconnect) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up(false);  // the main processor has not announced channel 4
            shell->spawn();
            // With channel 4 unannounced by the main processor, the chip's first send (the
            // greeting) fails.
            EXPECT_TRUE(shell->wait(3000, [] { return has_line("[E][CliIntercom] TX failed, disconnecting"); }));
            EXPECT_TRUE(shell_stopped_after(0, 1000));
            // No Disconnect follows the failed send; the main processor receives nothing at all.
            EXPECT_EQ(shell->messages().size(), 0u);
            // Announced now, a new Spawn opens a working shell.
            shell->announce();
            const size_t from = open_session();
            EXPECT_EQ(shell->output().substr(from), greeting());
        },
        board_options()));
}

}  // namespace
