// The shell: start-up, command lines and how their commands run, the messages for
// unknown and busy commands, help, notifications from other threads, the ways a shell
// ends, and a nested shell on a command's pipe.
#include "cli/shell/cli_shell.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/shell/cli_shell_test_support.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/semaphore.h"
#include "task.h"

namespace {

using shelltest::cell;
using shelltest::Rig;
using shelltest::run_on_tester;
using simtest::trace;
using simtest::trace_joined;

// What follows a command's output on the Rig shell: a line break and the prompt "917>: ".
const std::string kPrompt = "\r\n917>: ";

// Traces the name of the thread it runs on with its args in brackets, so a test can see both the
// thread a flag chose and how the line was split. Printing "out" shows whether its standard output
// reached the terminal.
void record(PipeSide*, VexoString* args, void*) {
    trace(std::string(pcTaskGetName(nullptr)) + "[" + vexo_string_get_cstr(args) + "]");
    printf("out");
}

// Collects what log_to_text is given, so a test can search the logged text.
std::string log_text;

void log_to_text(const uint8_t* data, size_t size, void*) { log_text.append(reinterpret_cast<const char*>(data), size); }

// The debug level is set first so that the shell's debug lines about starting and stopping reach
// log_to_text; the test looks for both in the collected text.
TEST(ShellStart, TheGreetingThenThePromptThenTheLoggedStartAndStop) {
    run_on_tester([] {
        vexo_log_set_level(VexoLogLevelDebug);
        (void)vexo_log_add_handler({log_to_text, nullptr});
        CliRegistry* registry = cli_registry_alloc();
        Rig rig;
        rig.start(registry);
        rig.stop();
        EXPECT_NE(log_text.find("[D][CliShell] \x1b[0mStarted\r\n"), std::string::npos) << log_text;
        EXPECT_NE(log_text.find("[D][CliShell] \x1b[0mStopped\r\n"), std::string::npos) << log_text;
        cli_registry_free(registry);
    });
}

// alices_side is freed before the shell starts, so the pipe is broken from the outset. The test
// expects nothing logged, and, since cli_shell_free_pipe_on_exit was called, the free heap back at
// its value from before pipe_alloc once the shell is freed.
TEST(ShellStart, AShellOnABrokenPipePrintsNothingAndEndsAtOnce) {
    run_on_tester([] {
        vexo_log_set_level(VexoLogLevelDebug);
        (void)vexo_log_add_handler({log_to_text, nullptr});
        CliRegistry* registry = cli_registry_alloc();
        const size_t free_before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(64, 1);
        pipe_free(pipe.alices_side);
        CliShell* shell = cli_shell_alloc(shelltest::greeting, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        cli_shell_join(shell);
        cli_shell_free(shell);
        EXPECT_EQ(log_text, "");
        // Its pipe end went with it.
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        cli_registry_free(registry);
    });
}

// Run once without and once with cli_shell_free_pipe_on_exit. settle() lets the idle shell print
// and wait before the break. Without the flag, the shell leaves its end, now PipeStateBroken, for
// the test to free. Either way the heap ends where it began.
TEST(ShellEnd, FreeingTheOtherEndEndsAnIdleShellItsEndFreedOnlyWhenAsked) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        for (int free_on_exit = 0; free_on_exit < 2; free_on_exit++) {
            const size_t free_before = memmgr_get_free_heap();
            PipeSideBundle pipe = pipe_alloc(256, 1);
            CliShell* shell = cli_shell_alloc(shelltest::greeting, nullptr, pipe.bobs_side, registry, nullptr);
            if (free_on_exit) cli_shell_free_pipe_on_exit(shell);
            cli_shell_start(shell);
            shelltest::settle();
            pipe_free(pipe.alices_side);
            cli_shell_join(shell);
            cli_shell_free(shell);
            if (!free_on_exit) {
                EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
                pipe_free(pipe.bobs_side);
            }
            EXPECT_EQ(memmgr_get_free_heap(), free_before) << "freed on exit: " << free_on_exit;
        }
        cli_registry_free(registry);
    });
}

// Both lines are already in the pipe when stop() is called, and both commands run, in order,
// before the shell ends; each is traced with rec as its thread name.
TEST(ShellEnd, BytesThatArrivedBeforeTheBreakAreHandledFirst) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "rec", CliCommandFlagDefault, record, nullptr);
        Rig rig;
        rig.start(registry);
        pipe_send(rig.terminal(), "rec 1\rrec 2\r", 12);
        rig.stop();
        EXPECT_EQ(trace_joined(), "rec[1],rec[2]");
        cli_registry_free(registry);
    });
}

// Each case runs on its own rig. exit echoes its line break and Ctrl+D echoes ^D after any text.
// Neither is followed by a prompt, and the rig is then released, not stopped.
TEST(ShellEnd, ExitAndCtrlDEndTheShellWithoutANewPrompt) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        static const std::pair<const char*, const char*> cases[] = {
            {"exit\r", "exit\r\n"},
            {"ab\x04", "ab^D"},     // whatever the line holds
            {"\x04", "^D"},
        };
        for (const auto& [keys, output] : cases) {
            Rig rig;
            rig.start(registry);
            EXPECT_EQ(rig.type(keys), output);
            rig.release();
        }
        cli_registry_free(registry);
    });
}

// A delay of quiet_ms after a first key, then the keys to send and the echo they must give.
struct QuietKeys {
    uint32_t quiet_ms;  // after an earlier key
    const char* keys;
    const char* echo;
};

// The lambda given to run_on_tester captures nothing, so each case reaches it through this
// pointer.
const QuietKeys* quiet_keys;

// The key parser's time-out runs from the last byte of a sequence that is still partial:
// a sequence that begins any time after an earlier key, also just as that key's time-out
// would have passed, is one key; a lone ESC is the Esc key once it has passed (no action
// takes Esc).
TEST(ShellKeys, TheTimeOutEndsOnlyASequenceLeftPartial) {
    // Cases: a left arrow after each delay from 0 to 12 ms and after 30 ms; Ctrl+Left after 0, 9,
    // 10 and 11 ms; and a lone ESC after 10 ms, which gives no echo because no action takes it.
    std::vector<QuietKeys> cases;
    for (uint32_t ms = 0; ms <= 12; ++ms) cases.push_back({ms, "\x1b[D", "\033[1D"});
    cases.push_back({30, "\x1b[D", "\033[1D"});
    for (uint32_t ms : {0u, 9u, 10u, 11u}) cases.push_back({ms, "\x1b[1;5D", "\033[7G"});
    cases.push_back({10, "\x1b", ""});
    for (const QuietKeys& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quiet_ms << " ms after a key, " << testing::PrintToString(c.keys));
        quiet_keys = &c;
        run_on_tester([] {
            CliRegistry* registry = cli_registry_alloc();
            Rig rig;
            rig.start(registry);
            // The a is sent without waiting for its echo, so the delay counts from that byte, and
            // its echo comes back together with the echo of the keys.
            EXPECT_EQ(pipe_send(rig.terminal(), "a", 1), 1u);
            vexo_delay_ms(quiet_keys->quiet_ms);
            EXPECT_EQ(rig.type(quiet_keys->keys), std::string("a") + quiet_keys->echo);
            rig.stop();
            cli_registry_free(registry);
        });
    }
}

// Only the first space splits the line. "rec  x" gives args " x" and "rec a b  c" gives "a b  c",
// with inner spaces kept; a bare name gives empty args. Each call runs on a thread named after the
// command, as the trace shows.
TEST(ShellCommands, TheLineSplitsAtTheFirstSpaceAndTheCommandRunsOnItsOwnThread) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "rec", CliCommandFlagDefault, record, nullptr);
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("rec\r"), "rec\r\nout" + kPrompt);
        EXPECT_EQ(rig.type("rec  x\r"), "rec  x\r\nout" + kPrompt);
        EXPECT_EQ(rig.type("rec a b  c\r"), "rec a b  c\r\nout" + kPrompt);
        EXPECT_EQ(trace_joined(), "rec[],rec[ x],rec[a b  c]");
        rig.stop();
        cli_registry_free(registry);
    });
}

// With CliCommandFlagUseShellThread the command runs on the shell's thread, traced as CliShell,
// and its out reaches the terminal. With CliCommandFlagDontAttachStdio it runs on a thread of its
// own, traced as quiet.
TEST(ShellCommands, FlagsChooseTheThreadAndTheStandardOutput) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "here", CliCommandFlagUseShellThread, record, nullptr);
        cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, record, nullptr);
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("here\r"), "here\r\nout" + kPrompt);
        // Without the pipe its output does not reach the terminal.
        EXPECT_EQ(rig.type("quiet\r"), "quiet\r\n" + kPrompt);
        EXPECT_EQ(trace_joined(), "CliShell[],quiet[]");
        rig.stop();
        cli_registry_free(registry);
    });
}

// The message names only the part before the first space, nope, between \033[31m and \033[0m, and
// a prompt follows it.
TEST(ShellCommands, AnUnknownNameIsReportedInRedAndTheShellGoesOn) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("nope -x\r"), "nope -x\r\n\033[31mcould not find command `nope`, try `help`\033[0m" + kPrompt);
        rig.stop();
        cli_registry_free(registry);
    });
}

// Holds the once command until the test sets it; it is volatile because the command polls it from
// another thread.
volatile bool release_once = false;

// Two shells share one registry. The first runs once and blocks, so its echo ends without a
// prompt. The second is refused with the red message and gets a prompt. After the release, the
// first prints done and its prompt, and the second can now run once.
TEST(ShellCommands, AnExclusiveCommandRunsOnceAcrossTheShellsOfARegistry) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "once", CliCommandFlagExclusive,
                                 [](PipeSide*, VexoString*, void*) {
                                     while (!release_once) vexo_delay_ms(1);
                                     printf("done");
                                 },
                                 nullptr);
        Rig first;
        Rig second;
        first.start(registry);
        second.start(registry);
        EXPECT_EQ(first.type("once\r"), "once\r\n");
        EXPECT_EQ(second.type("once\r"),
                  "once\r\n\033[31mcommand `once` can only be run once, try closing other instances of the CLI "
                  "shell\033[0m" +
                      kPrompt);
        release_once = true;
        shelltest::settle();
        EXPECT_EQ(shelltest::drain(first.terminal()), "done" + kPrompt);
        EXPECT_EQ(second.type("once\r"), "once\r\ndone" + kPrompt);
        first.stop();
        second.stop();
        cli_registry_free(registry);
    });
}

// rec arrives while slow runs, so the echo stops after slow's line. Once the 100 ms pass, the
// drain holds slow's prompt, then rec's echo, its output and its prompt, in that order.
TEST(ShellCommands, KeysTypedWhileACommandRunsWaitForIt) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "slow", CliCommandFlagDefault,
                                 [](PipeSide*, VexoString*, void*) { vexo_delay_ms(100); }, nullptr);
        cli_registry_add_command(registry, "rec", CliCommandFlagDefault, record, nullptr);
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("slow\rrec\r"), "slow\r\n");
        vexo_delay_ms(100);
        EXPECT_EQ(shelltest::drain(rig.terminal()), kPrompt + "rec\r\nout" + kPrompt);
        rig.stop();
        cli_registry_free(registry);
    });
}

// watch polls every 10 ms. The typed q brings no echo and does not end it; ^C does, after which
// "stopped" and the prompt appear.
TEST(ShellCommands, ACommandThatPollsForCtrlCEndsOnIt) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "watch", CliCommandFlagDefault,
                                 [](PipeSide* pipe, VexoString*, void*) {
                                     while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexo_delay_ms(10);
                                     printf("stopped");
                                 },
                                 nullptr);
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("watch\r"), "watch\r\n");
        EXPECT_EQ(rig.type("q"), "");
        EXPECT_EQ(rig.type("\x03"), "stopped" + kPrompt);
        rig.stop();
        cli_registry_free(registry);
    });
}

// The registry's own exit runs each time and the shell stays open, so a second exit again prints
// "not leaving".
TEST(ShellCommands, ARegistrysOwnExitHidesTheBuiltIn) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "exit", CliCommandFlagDefault,
                                 [](PipeSide*, VexoString*, void*) { printf("not leaving"); }, nullptr);
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("exit\r"), "exit\r\nnot leaving" + kPrompt);
        EXPECT_EQ(rig.type("exit\r"), "exit\r\nnot leaving" + kPrompt);
        rig.stop();
        cli_registry_free(registry);
    });
}

// Nineteen names, registered in this order.
const char* const kGlobalNames[] = {
    "device_info", "free",        "echo",        "wifi_rf_test",   "ble_test",      "uptime", "top",
    "ble_per_test", "free_blocks", "ble_ibeacon", "ble_usart_echo", "wifi_cli_test", "log",    "wifi_calibration",
    "crash",       "netstat",     "crypto_test", "nvm_test",       "crypto",
};

// The order in which help lists the commands: the nineteen names, then help, exit and ?. It
// differs from kGlobalNames.
const char* const kListed[] = {
    "crypto", "crypto_test", "wifi_calibration", "log",           "echo",           "device_info",
    "free_blocks", "ble_test", "wifi_rf_test",   "crash",         "top",            "netstat",
    "ble_per_test", "ble_ibeacon", "ble_usart_echo", "nvm_test",  "wifi_cli_test",  "uptime",
    "free",   "help",        "exit",             "?",
};

// 22 cells with a line break after every third, where i % 3 == 2, give seven full rows and a last
// row holding only ?. help and ? print the same listing.
TEST(ShellHelp, TwentyTwoNamesInSevenRowsOfThreeAndOneThenTheLink) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        for (const char* name : kGlobalNames) cli_registry_add_command(registry, name, CliCommandFlagDefault, shelltest::nothing, nullptr);
        std::string listing = "Available commands:\r\n\033[32m";
        for (size_t i = 0; i < sizeof kListed / sizeof kListed[0]; i++) {
            listing += cell(kListed[i]);
            if (i % 3 == 2) listing += "\r\n";
        }
        // After the green names, a colour reset and a line break, the listing ends with the
        // documentation line.
        listing += "\033[0m\r\nFind out more: " KOVALUME_CLI_DOCS_LINK;
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("help\r"), "help\r\n" + listing + kPrompt);
        EXPECT_EQ(rig.type("?\r"), "?\r\n" + listing + kPrompt);
        rig.stop();
        cli_registry_free(registry);
    });
}

// A registry with no commands lists only help, exit and ?, and the config adds the reload_ext_cmds
// line after them. No prompt name was set, so the prompt is ">: ". Freeing alices_side ends the
// shell; the test then frees bobs_side itself, since free-on-exit was not asked for.
TEST(ShellHelp, AnExternalCommandConfigurationAddsItsLine) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        static const CliCommandExternalConfig config = {"/ext", "cmd_", "ext"};
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        CliShell* shell = cli_shell_alloc(shelltest::greeting, nullptr, pipe.bobs_side, registry, &config);
        cli_shell_start(shell);
        shelltest::settle();
        EXPECT_EQ(shelltest::drain(pipe.alices_side), "Hello\r\n\r\n>: ");
        pipe_send(pipe.alices_side, "help\r", 5);
        shelltest::settle();
        EXPECT_EQ(shelltest::drain(pipe.alices_side),
                  "help\r\nAvailable commands:\r\n\033[32m" + cell("help") + cell("exit") + cell("?") +
                      "\r\n\033[0m\r\nIf you added a new external command and can't see it above, run "
                      "`reload_ext_cmds`\033[0m\r\nFind out more: " KOVALUME_CLI_DOCS_LINK "\r\n>: ");
        pipe_free(pipe.alices_side);
        cli_shell_join(shell);
        cli_shell_free(shell);
        pipe_free(pipe.bobs_side);
        cli_registry_free(registry);
    });
}

// Read by the notifier's lambda, which captures nothing.
CliShell* notified_shell;
std::string notification_text;

// Copies notification_text into a VexoString byte by byte, so zero bytes are kept, and prints it
// from a thread of its own. The join makes the test wait until cli_shell_notification_print has
// returned and "printed" is traced.
void notify_from_a_thread() {
    VexoThread* notifier = vexo_thread_alloc_ex("notifier", 2048,
                                                [](void*) -> int32_t {
                                                    VexoString* text = vexo_string_alloc();
                                                    for (char c : notification_text) vexo_string_push_back(text, c);
                                                    cli_shell_notification_print(notified_shell, text);
                                                    trace("printed");
                                                    vexo_string_free(text);
                                                    return 0;
                                                },
                                                nullptr);
    vexo_thread_start(notifier);
    (void)vexo_thread_join(notifier);
    vexo_thread_free(notifier);
}

// One printed piece: the label in brackets, coloured with \033[96m, then the piece, a colour
// reset, the rest of the terminal line cleared, and a line break.
std::string labelled(const std::string& label, const std::string& piece) {
    return "\033[96m[" + label + "]\033[0m " + piece + "\033[0m\033[0K\r\n";
}

// The input is "ab" with the cursor at index 1. Pieces are split at "\r\n": "first\r\nsecond"
// gives two lines, and "done\r\n" gives done plus an empty piece. After each notification the
// prompt line is drawn again from column 1, with the cursor back at column 8, which is 7 plus
// index 1.
TEST(ShellNotification, EachPieceIsALabelledLineAboveTheRedrawnInputLine) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("ab\x1b[D"), "ab\033[1D");
        notified_shell = rig.shell;
        notification_text = "first\r\nsecond";
        notify_from_a_thread();
        EXPECT_EQ(shelltest::drain(rig.terminal()),
                  "\033[1G" + labelled("917", "first") + labelled("917", "second") + "\033[1G917>: ab\033[0K\033[8G");
        notification_text = "done\r\n";
        notify_from_a_thread();
        EXPECT_EQ(shelltest::drain(rig.terminal()),
                  "\033[1G" + labelled("917", "done") + labelled("917", "") + "\033[1G917>: ab\033[0K\033[8G");
        rig.stop();
        cli_registry_free(registry);
    });
}

// A piece is printed byte for byte: a zero byte neither ends it nor hides the lines
// after it.
TEST(ShellNotification, AZeroByteIsPrintedAndTheLinesAfterItToo) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        Rig rig;
        rig.start(registry);
        notified_shell = rig.shell;
        notification_text = std::string("a\0b\r\n\0c", 7);
        notify_from_a_thread();
        EXPECT_EQ(shelltest::drain(rig.terminal()), "\033[1G" + labelled("917", std::string("a\0b", 3)) +
                                                        labelled("917", std::string("\0c", 2)) + "\033[1G917>: \033[0K\033[7G");
        rig.stop();
        cli_registry_free(registry);
    });
}

// With no prompt name, the label is "notification" and the prompt is ">: ", three characters, so
// the cursor on the empty line returns to column 4.
TEST(ShellNotification, AShellWithoutAPromptLabelsThemNotification) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        Rig rig;
        rig.start(registry, nullptr);
        notified_shell = rig.shell;
        notification_text = "hi";
        notify_from_a_thread();
        EXPECT_EQ(shelltest::drain(rig.terminal()), "\033[1G" + labelled("notification", "hi") + "\033[1G>: \033[0K\033[4G");
        rig.stop();
        cli_registry_free(registry);
    });
}

// After exit and the join, the call returns without the simulated clock moving, and nothing
// reaches the terminal.
TEST(ShellNotification, AfterTheEndANotificationReturnsAtOnceUnprinted) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("exit\r"), "exit\r\n");
        cli_shell_join(rig.shell);
        VexoString* late = vexo_string_alloc_set_str("late");
        const uint64_t from = simtest::now_us();
        cli_shell_notification_print(rig.shell, late);
        EXPECT_EQ(simtest::now_us(), from);
        vexo_string_free(late);
        EXPECT_EQ(shelltest::drain(rig.terminal()), "");
        rig.release();
        cli_registry_free(registry);
    });
}

// Whether the shell is joined before the notification is sent; read by the lambda, which captures
// nothing.
bool joined_first;

// A command that runs a shell of its own on a pipe that broke meanwhile, and reports to
// it before the shell's thread found the break or after the shell ended: the report is
// let go unprinted, at once.
TEST(ShellNotification, AShellThatEndedOnABrokenPipeLetsTheNotificationGo) {
    // The pipe is broken before start. In one round the notification follows cli_shell_start at
    // once; in the other it comes after the shell has ended. Both rounds check that no simulated
    // time passes during the call.
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "after the shell ended" : "before its thread ran");
        joined_first = joined;
        run_on_tester([] {
            CliRegistry* registry = cli_registry_alloc();
            PipeSideBundle pipe = pipe_alloc(64, 1);
            pipe_free(pipe.alices_side);
            CliShell* shell = cli_shell_alloc(shelltest::greeting, nullptr, pipe.bobs_side, registry, nullptr);
            cli_shell_free_pipe_on_exit(shell);
            cli_shell_start(shell);
            if (joined_first) cli_shell_join(shell);
            VexoString* report = vexo_string_alloc_set_str("report");
            const uint64_t from = simtest::now_us();
            cli_shell_notification_print(shell, report);
            EXPECT_EQ(simtest::now_us(), from);
            vexo_string_free(report);
            cli_shell_join(shell);
            cli_shell_free(shell);
            cli_registry_free(registry);
        });
    }
}

// The notifier waits until slow ends, as the trace order shows. The output then holds slow's
// prompt, followed by the labelled notification and the redrawn prompt.
TEST(ShellNotification, ANotificationWaitsForTheRunningCommand) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "slow", CliCommandFlagDefault,
                                 [](PipeSide*, VexoString*, void*) {
                                     vexo_delay_ms(100);
                                     trace("slow done");
                                 },
                                 nullptr);
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("slow\r"), "slow\r\n");
        notified_shell = rig.shell;
        notification_text = "later";
        notify_from_a_thread();
        EXPECT_EQ(trace_joined(), "slow done,printed");
        EXPECT_EQ(shelltest::drain(rig.terminal()),
                  kPrompt + "\033[1G" + labelled("917", "later") + "\033[1G917>: \033[0K\033[7G");
        rig.stop();
        cli_registry_free(registry);
    });
}

// Senders that wait while a command runs: one is dropped by the command and returns at
// once, unprinted; the others are printed after the command, in their order.
const char* const kSenders[] = {"first", "gone", "last"};
// Each sender's text; the same pointer names its request when drop_command drops it.
VexoString* sender_texts[3];
VexoThread* senders[3];

// Traces "<text> returned" only once cli_shell_notification_print has come back, so the trace
// gives the order in which the senders were let go.
int32_t send_notification(void* context) {
    VexoString* text = static_cast<VexoString*>(context);
    cli_shell_notification_print(notified_shell, text);
    trace(std::string(vexo_string_get_cstr(text)) + " returned");
    return 0;
}

// Runs as a command, so all three senders wait behind it, and the 1 ms between starts queues them
// as first, gone, last. Joining gone straight after its drop shows that the drop lets it return
// while the command is still running.
void drop_command(PipeSide*, VexoString*, void*) {
    for (size_t i = 0; i < 3; ++i) {
        senders[i] = vexo_thread_alloc_ex(kSenders[i], 2048, send_notification, sender_texts[i]);
        vexo_thread_start(senders[i]);
        vexo_delay_ms(1);
    }
    cli_shell_notification_drop(notified_shell, sender_texts[1]);
    (void)vexo_thread_join(senders[1]);
    // Text that is not queued, though equal to one that was: nothing changes.
    VexoString* other = vexo_string_alloc_set_str("first");
    cli_shell_notification_drop(notified_shell, other);
    vexo_string_free(other);
    vexo_delay_ms(1);
    trace("command done");
}

// gone returns first, unprinted and before "command done". first and last return after the
// command, each printed as a labelled line followed by the redrawn prompt.
TEST(ShellNotification, ADroppedNotificationIsNotPrintedAndItsSenderReturns) {
    shelltest::with_command("drop", drop_command, [](Rig& rig) {
        notified_shell = rig.shell;
        for (size_t i = 0; i < 3; ++i) sender_texts[i] = vexo_string_alloc_set_str(kSenders[i]);
        const std::string redrawn = "\033[1G917>: \033[0K\033[7G";
        EXPECT_EQ(rig.type("drop\r"), "drop\r\n" + kPrompt + "\033[1G" + labelled("917", "first") + redrawn +
                                          "\033[1G" + labelled("917", "last") + redrawn);
        EXPECT_EQ(trace_joined(), "gone returned,command done,first returned,last returned");
        for (size_t i = 0; i < 3; ++i) {
            (void)vexo_thread_join(senders[i]);
            vexo_thread_free(senders[i]);
            vexo_string_free(sender_texts[i]);
        }
    });
}

// A drop while the shell takes requests: the dropped sender ends the running command,
// so the shell goes back to its requests while the drop is half way round the queue (it
// runs below the shell). The shell waits for the drop, and the others keep their order.
VexoSemaphore* hold_release;
VexoThread* low_dropper;

int32_t send_then_release(void* context) {
    (void)send_notification(context);
    EXPECT_EQ(vexo_semaphore_release(hold_release), VexoStatusOk);
    return 0;
}

void hold_command(PipeSide*, VexoString*, void*) {
    EXPECT_EQ(vexo_semaphore_acquire(hold_release, VexoWaitForever), VexoStatusOk);
    trace("command done");
}

// hold runs on the shell's own thread and waits on hold_release. Only the gone sender releases it,
// after its print returns, and that needs the drop. The senders run at the highest priority and
// the dropper at the lowest, so "dropped" is traced last, yet first and last still come out in
// order and gone is never printed.
TEST(ShellNotification, ADropWhileTheShellTakesRequestsKeepsTheOthersInOrder) {
    run_on_tester([] {
        // On the shell's own thread, which goes back to its requests as soon as it may.
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "hold", CliCommandFlagUseShellThread, hold_command, nullptr, 2048);
        Rig rig;
        rig.start(registry);
        notified_shell = rig.shell;
        // hold_command blocks on this until send_then_release releases it.
        hold_release = vexo_semaphore_alloc(1, 0);
        EXPECT_EQ(rig.type("hold\r"), "hold\r\n");
        for (size_t i = 0; i < 3; ++i) {
            sender_texts[i] = vexo_string_alloc_set_str(kSenders[i]);
            senders[i] = vexo_thread_alloc_ex(kSenders[i], 2048, i == 1 ? send_then_release : send_notification,
                                              sender_texts[i]);
            vexo_thread_set_priority(senders[i], VexoThreadPriorityHighest);
            vexo_thread_start(senders[i]);
        }
        low_dropper = vexo_thread_alloc_ex("dropper", 2048,
                                           [](void*) -> int32_t {
                                               cli_shell_notification_drop(notified_shell, sender_texts[1]);
                                               trace("dropped");
                                               return 0;
                                           },
                                           nullptr);
        vexo_thread_set_priority(low_dropper, VexoThreadPriorityLowest);
        vexo_thread_start(low_dropper);
        const std::string redrawn = "\033[1G917>: \033[0K\033[7G";
        // Reads for 100 ms: the prompt after hold, then first and last, each followed by the
        // redrawn prompt.
        EXPECT_EQ(rig.collect(100), kPrompt + "\033[1G" + labelled("917", "first") + redrawn + "\033[1G" +
                                        labelled("917", "last") + redrawn);
        EXPECT_EQ(trace_joined(), "gone returned,command done,first returned,last returned,dropped");
        (void)vexo_thread_join(low_dropper);
        vexo_thread_free(low_dropper);
        for (size_t i = 0; i < 3; ++i) {
            (void)vexo_thread_join(senders[i]);
            vexo_thread_free(senders[i]);
            vexo_string_free(sender_texts[i]);
        }
        vexo_semaphore_free(hold_release);
        rig.stop();
        cli_registry_free(registry);
    });
}

// A test command in the usual shape: a nested shell with its own registry and prompt on
// the command's pipe, and a worker that reports through it.
void nested_command(PipeSide* pipe, VexoString*, void*) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "inner", CliCommandFlagDefault,
                             [](PipeSide*, VexoString*, void*) { printf("in"); }, nullptr);
    CliShell* shell = cli_shell_alloc([](void*) { printf("Nested\r\n"); }, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "sub");
    cli_shell_start(shell);
    vexo_delay_ms(10);
    VexoString* report = vexo_string_alloc_set_str("tick");
    cli_shell_notification_print(shell, report);
    vexo_string_free(report);
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
    printf("back");
}

// The first echo holds the nested greeting, the "sub>: " prompt, and the tick line with the prompt
// redrawn and the cursor at column 7. inner runs from the nested registry, and exit ends only the
// nested shell.
TEST(ShellNested, ACommandRunsAShellOfItsOwnUntilExit) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "nest", CliCommandFlagDefault, nested_command, nullptr);
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("nest\r"), "nest\r\nNested\r\n\r\nsub>: \033[1G" + labelled("sub", "tick") +
                                          "\033[1Gsub>: \033[0K\033[7G");
        EXPECT_EQ(rig.type("inner\r"), "inner\r\nin\r\nsub>: ");
        EXPECT_EQ(rig.type("exit\r"), "exit\r\nback" + kPrompt);
        rig.stop();
        cli_registry_free(registry);
    });
}

}  // namespace
