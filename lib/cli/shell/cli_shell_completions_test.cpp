// The completion list through a shell: the grid, moving its highlight, inserting a
// name, and the cases with no completion.
#include "cli/shell/cli_shell_completions.h"

#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"

namespace {

using shelltest::cell;
using shelltest::Rig;
using shelltest::run_on_tester;

// The prompt as the shell prints it after a command: a line break, then the rig's prompt name
// "917" followed by ">: ".
const std::string kPrompt = "\r\n917>: ";
// The printed width of "917>: ", so the first input column is 7.
const size_t kPromptLength = 6;

// Registered in this order; the expected listing below does not follow it.
const char* const kGlobalNames[] = {
    "device_info", "free",        "echo",        "wifi_rf_test",   "ble_test",      "uptime", "top",
    "ble_per_test", "free_blocks", "ble_ibeacon", "ble_usart_echo", "wifi_cli_test", "log",    "wifi_calibration",
    "crash",       "netstat",     "crypto_test", "nvm_test",       "crypto",
};

// Every name in the order the grid lists them for an empty prefix: the registry's names in its
// dict order, then the shell's built-ins.
const std::vector<std::string> kAllListed = {
    "crypto", "crypto_test", "wifi_calibration", "log",           "echo",           "device_info",
    "free_blocks", "ble_test", "wifi_rf_test",   "crash",         "top",            "netstat",
    "ble_per_test", "ble_ibeacon", "ble_usart_echo", "nvm_test",  "wifi_cli_test",  "uptime",
    "free",   "help",        "exit",             "?",
};

// Builds the escape that moves the cursor to a 1-based column, as the shell prints it.
std::string col(size_t column) { return "\033[" + std::to_string(column) + "G"; }

// The whole grid with `selected` highlighted, the cursor back at `line_position`.
std::string grid(const std::vector<std::string>& variants, size_t selected, size_t line_position) {
    // Mirrors full_rerender: the leading newline, padded cells with the selected one reversed, a
    // break after every third cell, then up size / 3 + 1 rows.
    std::string text = "\n\r";
    for (size_t i = 0; i < variants.size(); i++) {
        if (i == selected) text += "\033[7m";
        text += cell(variants[i]);
        if (i == selected) text += "\033[0m";
        if (i % 3 == 2) text += "\r\n";
    }
    if (variants.empty()) text += "\033[31mno completions\033[0m";
    return text + "\033[0J\033[" + std::to_string(variants.size() / 3 + 1) + "A" +
           col(kPromptLength + line_position + 1);
}

// The two cells redrawn when the highlight moves from `from` to `to`.
std::string moved(const std::vector<std::string>& variants, size_t from, size_t to, size_t line_length) {
    // Mirrors move_highlight's redraw: the old cell repainted plain, the new one reversed, then
    // the cursor back on the input line after line_length characters.
    std::string text = "\n\r";
    if (from >= 3) text += "\033[" + std::to_string(from / 3) + "B";
    text += col(from % 3 * 30 + 1) + cell(variants[from]);
    if (from >= 3) text += "\033[" + std::to_string(from / 3) + "A";
    text += "\033[1G";
    if (to >= 3) text += "\033[" + std::to_string(to / 3) + "B";
    text += col(to % 3 * 30 + 1) + "\033[7m" + cell(variants[to]) + "\033[0m";
    text += "\033[" + std::to_string(to / 3 + 1) + "A";
    return text + col(kPromptLength + line_length + 1);
}

// Mirrors close_grid: clear below the end of the line, then put the cursor at its position.
std::string closed(size_t line_length, size_t line_position) {
    return col(kPromptLength + line_length + 1) + "\033[0J" + col(kPromptLength + line_position + 1);
}

// A shell on a registry of the global command names.
struct GlobalRig : Rig {
    CliRegistry* registry = nullptr;
    void start() {
        registry = cli_registry_alloc();
        for (const char* name : kGlobalNames) {
            cli_registry_add_command(registry, name, CliCommandFlagDefault, shelltest::nothing, nullptr);
        }
        Rig::start(registry);
    }
    // The shell is stopped before its registry is freed, since a running shell reads the registry.
    void finish() {
        stop();
        cli_registry_free(registry);
    }
};

TEST(Completions, TabOnAnEmptyLineListsEveryNameFirstHighlighted) {
    run_on_tester([] {
        GlobalRig rig;
        rig.start();
        // An empty line gives the empty prefix {0, 0}, which matches all 22 names.
        EXPECT_EQ(rig.type("\t"), grid(kAllListed, 0, 0));
        // Escape closes the grid and leaves the empty line as it was.
        EXPECT_EQ(rig.type("\x1b\x1b"), closed(0, 0));
        rig.finish();
    });
}

TEST(Completions, TwoMatchesTabMovesTheHighlightEnterInsertsWithoutRunning) {
    run_on_tester([] {
        GlobalRig rig;
        rig.start();
        const std::vector<std::string> variants = {"free_blocks", "free"};
        // "fr" matches free_blocks and free, listed in that order.
        EXPECT_EQ(rig.type("fr\t"), "fr" + grid(variants, 0, 2));
        EXPECT_EQ(rig.type("\t"), moved(variants, 0, 1, 2));
        // Enter replaces segment {0, 2} with "free" from column 7, moves the cursor to 2 + 4 - 2 =
        // 4 and closes the grid; no command runs yet.
        EXPECT_EQ(rig.type("\r"), col(7) + "free\033[0K" + closed(4, 4));
        // The second Enter reaches the line editor and runs the line; the output holds only the
        // line break and the next prompt.
        EXPECT_EQ(rig.type("\r"), "\r\n" + kPrompt);
        rig.finish();
    });
}

TEST(Completions, ASingleMatchIsInsertedAtOnce) {
    run_on_tester([] {
        GlobalRig rig;
        rig.start();
        // One match is inserted without a grid, so the next key goes straight to the editor and is
        // appended at position 3 + 6 - 3 = 6.
        EXPECT_EQ(rig.type("upt\t"), "upt" + col(7) + "uptime\033[0K");
        EXPECT_EQ(rig.type("!"), "!");
        rig.finish();
    });
}

TEST(Completions, LeadingSpacesStayAndTextAfterTheCursorKeepsItsPlace) {
    run_on_tester([] {
        GlobalRig rig;
        rig.start();
        // The segment starts after the two spaces, {2, 2}, so the spaces are rewritten unchanged.
        EXPECT_EQ(rig.type("  up\t"), "  up" + col(7) + "  uptime\033[0K");
        rig.finish();
        GlobalRig middle;
        middle.start();
        // The terminal's cursor goes back to just after the inserted name.
        EXPECT_EQ(middle.type("up x\x1b[D\x1b[D\t"), "up x\033[1D\033[1D" + col(7) + "uptime x\033[0K" + col(13));
        // The cursor now sits inside the text, so the next character is echoed in insert mode
        // rather than appended.
        EXPECT_EQ(middle.type("!"), "\033[4h!\033[4l");
        middle.finish();
    });
}

TEST(Completions, NoMatchAndArgumentsShowNoCompletionsUntilTheNextKey) {
    run_on_tester([] {
        struct Case {
            const char* typed;
            size_t length;
        };
        // Two prefixes with no match and two lines whose cursor is past a space; each opens an
        // empty grid.
        static const Case cases[] = {{"zz", 2}, {"echo ", 5}, {"a ", 2}, {"free_blocks2", 12}};
        for (const Case& c : cases) {
            GlobalRig rig;
            rig.start();
            EXPECT_EQ(rig.type(std::string(c.typed) + "\t"), c.typed + grid({}, 0, c.length)) << c.typed;
            // The next key closes the grid and then reaches the line editor.
            EXPECT_EQ(rig.type("q"), closed(c.length, c.length) + "q") << c.typed;
            rig.finish();
        }
    });
}

TEST(Completions, TheHighlightMovesThroughColumnsAndWraps) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        for (const char* name : {"m_one", "m_two", "m_three", "m_four"}) {
            cli_registry_add_command(registry, name, CliCommandFlagDefault, shelltest::nothing, nullptr);
        }
        // The expected order is read from the dict itself, since the grid lists names in that
        // order.
        std::vector<std::string> variants;
        cli_registry_lock(registry);
        const CliCommandDict* commands = cli_registry_get_commands(registry);
        for (CliCommandDictEntry* e = cli_command_dict_first(commands); e != nullptr;
             e = cli_command_dict_next(commands, e)) {
            variants.emplace_back(vexo_string_get_cstr(e->key));
        }
        cli_registry_unlock(registry);

        Rig rig;
        rig.start(registry);
        // With 4 variants the grid has two rows: 0, 1, 2, and then 3 under 0.
        EXPECT_EQ(rig.type("m\t"), "m" + grid(variants, 0, 1));
        struct Step {
            const char* key;
            size_t from;
            size_t to;
        };
        static const Step steps[] = {
            {"\x1b[B", 0, 3},  // down the first column
            {"\x1b[B", 3, 1},  // past its bottom: the top of the next column
            {"\x1b[D", 1, 0},
            {"\x1b[A", 0, 2},  // above the top: the bottom of the last column
            {"\x1b[C", 2, 3},
            {"\x1b[C", 3, 0},  // past the last: the first
            {"\x1b[D", 0, 3},  // before the first: the last
        };
        for (const Step& s : steps) {
            EXPECT_EQ(rig.type(s.key), moved(variants, s.from, s.to, 1)) << s.from << " to " << s.to;
        }
        // Enter inserts the last highlighted name over "m" and leaves the cursor at its end.
        EXPECT_EQ(rig.type("\r"), col(7) + variants[3] + "\033[0K" + closed(variants[3].size(), variants[3].size()));
        rig.stop();
        cli_registry_free(registry);
    });
}

TEST(Completions, ARecalledEntryIsCompletedAsACopy) {
    run_on_tester([] {
        GlobalRig rig;
        rig.start();
        // "up" names no command, yet it still becomes the newest history entry.
        EXPECT_EQ(rig.type("up\r"), "up\r\n\033[31mcould not find command `up`, try `help`\033[0m" + kPrompt);
        // Up recalls "up" and Tab completes it; the recalled text is first copied into the editing
        // slot.
        EXPECT_EQ(rig.type("\x1b[A\t"), "\033[1G917>: up\033[0K" + col(7) + "uptime\033[0K");
        // The stored entry is still "up", so the history entry was left untouched.
        EXPECT_EQ(rig.type("\x1b[A"), "\033[1G917>: up\033[0K");
        // Down returns to the editing slot, which holds the completed copy.
        EXPECT_EQ(rig.type("\x1b[B"), "\033[1G917>: uptime\033[0K");
        rig.finish();
    });
}

TEST(Completions, ANotificationRedrawsTheOpenGrid) {
    run_on_tester([] {
        GlobalRig rig;
        rig.start();
        const std::vector<std::string> variants = {"free_blocks", "free"};
        // Opens the grid and moves the highlight to free, the second variant.
        EXPECT_EQ(rig.type("fr\t\t"), "fr" + grid(variants, 0, 2) + moved(variants, 0, 1, 2));
        // Static because the lambda below must capture nothing to convert to the thread function
        // pointer.
        static CliShell* shell;
        shell = rig.shell;
        VexoThread* notifier = vexo_thread_alloc_ex("notifier", 2048,
                                                    [](void*) -> int32_t {
                                                        VexoString* text = vexo_string_alloc_set_str("note");
                                                        cli_shell_notification_print(shell, text);
                                                        vexo_string_free(text);
                                                        return 0;
                                                    },
                                                    nullptr);
        vexo_thread_start(notifier);
        (void)vexo_thread_join(notifier);
        vexo_thread_free(notifier);
        // The labelled note is printed over the input line. The line is then redrawn with its
        // cursor at column 9 (6 + 2 + 1), and the grid is redrawn keeping the highlight on index
        // 1.
        EXPECT_EQ(shelltest::drain(rig.terminal()), "\033[1G\033[96m[917]\033[0m note\033[0m\033[0K\r\n" +
                                                        std::string("\033[1G917>: fr\033[0K") + col(9) +
                                                        grid(variants, 1, 2));
        rig.finish();
    });
}

}  // namespace
