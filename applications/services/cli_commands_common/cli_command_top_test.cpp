// "top": the screen's lines, one screen for an interval of 0 or less, refreshes at the
// interval, and the end on Ctrl+C or a broken pipe within 100 ms.
#include <regex>
#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "cli_commands_common/cli_commands.h"

namespace {

using shelltest::Rig;

// The tests cut this prompt text off the tail of the output to isolate the screen; a command is
// over once its output ends with it.
const std::string kPrompt = "\r\n917>: ";
const std::string kHeader =
    "AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\033[0K";

// A lambda without captures is needed for run_on_tester, so the scenario travels through a
// function-local static. The registry holds only "top" with a 2048 stack, which the self row check
// in expect_screen expects, and it is freed after the scenario returns.
void run_with_top(void (*scenario)(CliRegistry*)) {
    static void (*body)(CliRegistry*);
    body = scenario;
    shelltest::run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "top", CliCommandFlagDefault, cli_command_top, nullptr, 2048);
        body(registry);
        cli_registry_free(registry);
    });
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // The text after the last "\r\n" is always pushed as well, so "a\r\nb" gives {"a", "b"} and
    // "a\r\n" gives {"a", ""}; a screen's closing "\033[0J" therefore becomes its last element.
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(text.substr(at, end - at));
    }
    lines.push_back(text.substr(at));
    return lines;
}

// Checks one screen (without the cursor-home sequence) and returns the number of rows.
void expect_screen(const std::string& screen, bool first) {
    const std::vector<std::string> lines = split_lines(screen);
    // Six lines is the least a screen can have: the four fixed lines, the row of the command's own
    // thread and the closing erase.
    ASSERT_GE(lines.size(), 6u) << screen;
    std::smatch match;
    // The thread count read here sizes the table check below. The uptime pattern accepts only
    // "0h0m", so each scenario must run within its first simulated hour.
    ASSERT_TRUE(std::regex_match(lines[0], match,
                                 std::regex("Threads: ([0-9]+), ISR Time: [0-9]+\\.[0-9]{2}%, Uptime: "
                                            "0h0m[0-9]+s\033\\[0K")))
        << lines[0];
    const size_t threads = std::stoul(match[1]);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("Heap: total [0-9]+, free [0-9]+, minimum [0-9]+, max block "
                                                      "[0-9]+\033\\[0K")))
        << lines[1];
    EXPECT_EQ(lines[2], "\033[0K");
    EXPECT_EQ(lines[3], kHeader);
    // For example, 3 threads give 4 + 3 + 1 = 8 lines.
    ASSERT_EQ(lines.size(), 4 + threads + 1) << screen;
    bool saw_self = false;
    for (size_t i = 4; i < 4 + threads; i++) {
        // The fixed widths of 17, 20 and 10 characters check the padding of the first three
        // columns; group 4 captures %CPU with one decimal.
        ASSERT_TRUE(std::regex_match(lines[i], match,
                                     std::regex("(.{17}) (.{20}) (.{10}) +[0-9]+   0x[0-9a-f]{8} +[0-9]+ +[0-9]+ +[0-9]+ "
                                                "+([0-9]+\\.[0-9])\033\\[0K")))
            << lines[i];
        // Only the first screen requires every row to read 0.0; later screens may show any load.
        if (first) {
            EXPECT_EQ(match[4], "0.0") << lines[i];
        }
        // The name column is padded to 20 characters. This row is the command's own thread, and it
        // must be Running at priority 16 with the 2048 stack given in run_with_top.
        if (match[2] == "top                 ") {
            saw_self = true;
            EXPECT_TRUE(std::regex_match(lines[i], std::regex("driver +top +Running +16   0x[0-9a-f]{8}   2048 .*")))
                << lines[i];
        }
    }
    EXPECT_TRUE(saw_self);
    // The screen ends with erase-below and no line end after it.
    EXPECT_EQ(lines.back(), "\033[0J");
}

TEST(Top, IntervalZeroPrintsOneScreenWithoutMovingTheCursorHome) {
    run_with_top([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        const std::string output = rig.type("top 0\r");
        // With an interval of 0 the 7-character echo "top 0\r\n" is followed directly by the
        // screen, with no cursor-home sequence.
        ASSERT_EQ(output.substr(0, 7), "top 0\r\n");
        ASSERT_EQ(output.substr(output.size() - kPrompt.size()), kPrompt);
        expect_screen(output.substr(7, output.size() - 7 - kPrompt.size()), true);
        rig.stop();
    });
}

TEST(Top, ANegativeIntervalPrintsOneScreenAfterMovingTheCursorHome) {
    run_with_top([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        const std::string output = rig.type("top -5\r");
        // 14 = 8 characters of "top -5\r\n" plus the 6 of the cursor-home "\033[1;1H".
        ASSERT_EQ(output.substr(0, 14), "top -5\r\n\033[1;1H");
        ASSERT_EQ(output.substr(output.size() - kPrompt.size()), kPrompt);
        expect_screen(output.substr(14, output.size() - 14 - kPrompt.size()), true);
        rig.stop();
    });
}

TEST(Top, AWordThatIsNoNumberKeepsTheSecondAndCtrlCEndsItWithin100Ms) {
    run_with_top([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        std::string output = rig.type("top abc\r");
        // 15 = 9 characters of echo plus 6 of cursor-home. No prompt follows because the command
        // keeps running.
        ASSERT_EQ(output.substr(0, 15), "top abc\r\n\033[1;1H");
        expect_screen(output.substr(15), true);
        // The word is no number, so the default interval applies: nothing new appears after 900
        // ms, and a second screen appears once 1000 ms have passed.
        vexo_delay_ms(900);
        EXPECT_EQ(shelltest::drain(rig.terminal()), "");
        vexo_delay_ms(100);
        output = shelltest::drain(rig.terminal());
        ASSERT_EQ(output.substr(0, 6), "\033[1;1H");
        expect_screen(output.substr(6), false);

        // 0x03 is Ctrl+C. After 101 ms only the prompt may have arrived.
        pipe_send(rig.terminal(), "\x03", 1);
        vexo_delay_ms(101);
        EXPECT_EQ(shelltest::drain(rig.terminal()), kPrompt);
        rig.stop();
    });
}

TEST(Top, ALongIntervalStillEndsWithin100MsOfCtrlCOrABrokenPipe) {
    run_with_top([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        // An interval of 2,000,000,000 ms never elapses in the test, so only Ctrl+C or a broken
        // pipe can end the command.
        rig.type("top 2000000000\r");
        // Other keys are read and dropped.
        EXPECT_EQ(rig.type("x"), "");
        pipe_send(rig.terminal(), "\x03", 1);
        vexo_delay_ms(101);
        EXPECT_EQ(shelltest::drain(rig.terminal()), kPrompt);

        rig.type("top 2000000000\r");
        const uint32_t freed_at = vexo_get_tick();
        // Freeing this side breaks the pipe under the running command. The shell must then finish
        // within 110 ticks.
        pipe_free(rig.pipe.alices_side);
        cli_shell_join(rig.shell);
        EXPECT_LE(vexo_get_tick() - freed_at, 110u);
        // The shell is freed only after the join, and its own pipe side is freed after the shell.
        cli_shell_free(rig.shell);
        pipe_free(rig.pipe.bobs_side);
    });
}

}  // namespace
