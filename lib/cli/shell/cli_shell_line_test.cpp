// The line editor through a shell: every key of its table with its echo, the keys it
// drops, and the history.
#include "cli/shell/cli_shell_line.h"

#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "core/memmgr.h"

namespace {

using shelltest::Rig;
using shelltest::run_on_tester;

// The prompt that follows a finished line: a line break, then "917>: ", six characters, so the
// first character of the input line sits in column 7 of every echo below.
const std::string kPrompt = "\r\n917>: ";

// One case: a label that failure messages show, the bytes sent as keys, and the exact echo they
// must give.
struct Keys {
    const char* name;
    std::string keys;
    std::string echo;
};

// Each case on a fresh shell; a lone ESC needs the parser's time-out, which settle()
// lets pass.
void expect_echoes(const std::vector<Keys>& cases) {
    // The lambda given to run_on_tester captures nothing, so the cases reach it through this
    // static pointer, set anew on each call.
    static const std::vector<Keys>* all;
    all = &cases;
    run_on_tester([] {
        // An empty registry: any finished line names an unknown command, which is why the Enter
        // cases expect the red message.
        CliRegistry* registry = cli_registry_alloc();
        for (const Keys& k : *all) {
            // A fresh Rig per case, so no line, history or cursor carries over; the registry is
            // shared because it holds no commands.
            Rig rig;
            rig.start(registry);
            EXPECT_EQ(rig.type(k.keys), k.echo) << k.name;
            rig.stop();
        }
        cli_registry_free(registry);
    });
}

// Columns count from the prompt. On "ab cd", Home gives column 7 and each Ctrl+Right stops after a
// run: 9 after "ab", 10 after the space, 12 after "cd", then it stays. Ctrl+W removes one run left
// of the cursor, leaving it at 10, 9, then 7.
TEST(LineEditor, EditingKeysEchoTheSmallestSequence) {
    // Backspace in the middle of "abc" removes the a, rewrites the tail "bc", clears the rest and
    // steps back two. The four bytes above 127 echo the same moves as left, right, Home and End.
    // Clear screen redraws the prompt and line with the cursor at column 8, which is 7 plus index
    // 1.
    expect_echoes({
        {"typing", "abc", "abc"},
        {"insert in the middle", "ab\x1b[Dc", "ab\033[1D\033[4hc\033[4l"},
        {"backspace at the start rings", "\x7f\x08", "\x07\x07"},
        {"backspace at the end", "abc\x08", "abc\033[1D\033[0K"},
        {"delete in the middle", "abc\x1b[D\x1b[D\x7f", "abc\033[1D\033[1D\033[1Dbc\033[0K\033[2D"},
        {"home and end", "abc\x1b[H\x1b[F", "abc\033[7G\033[10G"},
        {"left and right", "ab\x1b[D\x1b[C", "ab\033[1D\033[1C"},
        {"no move past the ends", "\x1b[Dab\x1b[C", "ab"},
        {"raw cursor bytes", "ab\x81\x82\x85\x86", "ab\033[1D\033[1C\033[7G\033[9G"},
        {"clear screen", "ab\x1b[D\x0c", "ab\033[1D\033[2J\033[3J\033[1;1H917>: ab\033[8G"},
        {"ctrl+left over one word", "word\x1b[1;5D\x1b[1;5D", "word\033[7G\033[7G"},
        {"ctrl+right by runs", "ab cd\x1b[H\x1b[1;5C\x1b[1;5C\x1b[1;5C\x1b[1;5C",
         "ab cd\033[7G\033[9G\033[10G\033[12G\033[12G"},
        {"ctrl+w three times", "ab cd\x17\x17\x17",
         "ab cd\033[10G\033[0K\033[10G\033[9G\033[0K\033[9G\033[7G\033[0K\033[7G"},
        {"ctrl+w in the middle", "ab cd\x1b[D\x17", "ab cd\033[1D\033[10Gd\033[0K\033[10G"},
        {"ctrl+c", "ab\x03", "ab^C" + kPrompt},
        {"ctrl+c empties the line", "ab\x03\r", "ab^C" + kPrompt + kPrompt},
        {"a middle insertion is part of the line", "ac\x1b[Db\r",
         "ac\033[1D\033[4hb\033[4l\r\n\033[31mcould not find command `abc`, try `help`\033[0m" + kPrompt},
        {"enter ends an unfinished sequence", "ab\x1b[1;y\r",
         "ab\r\n\033[31mcould not find command `ab`, try `help`\033[0m" + kPrompt},
        {"ctrl+c ends an unfinished sequence", "ab\x1b[\x03", "ab^C" + kPrompt},
    });
}

// Each of these leaves the line empty and echoes nothing. The exception is a final printable byte
// that the parser hands back: the "~" of Delete and the "A" of an application cursor key are
// inserted as text.
TEST(LineEditor, KeysThatNoRowTakesAreDropped) {
    expect_echoes({
        {"line feed", "\n", ""},
        {"nul", std::string(1, '\0'), ""},
        {"control bytes", "\x01\x02\x05\x0b\x1f", ""},
        {"bytes above 126", "\x80\x87\xff", ""},
        {"alt+x", "\x1bx", ""},
        {"shift+right reads as alt", "\x1b[1;2C", ""},
        {"alt+left", "\x1b[1;3D", ""},
        {"ctrl+up", "\x1b[1;5A", ""},
        {"an unrecognised sequence", "\x1b[1~", ""},
        {"esc after the time-out", "\x1b", ""},
        {"esc esc", "\x1b\x1b", ""},
        {"delete gives its tilde", "\x1b[3~", "~"},
        {"application cursor keys", "\x1bOA", "A"},
    });
}

// Ctrl+D ends the shell even with text on the line: the echo is the text and "^D" with no prompt
// after it, and the rig is then released instead of stopped.
TEST(LineEditor, CtrlDWithTextStillEndsTheShell) {
    run_on_tester([] {
        CliRegistry* registry = cli_registry_alloc();
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("half typed\x04"), "half typed^D");
        rig.release();
        cli_registry_free(registry);
    });
}

// A shell with a command that does nothing, for lines to go into the history.
struct HistoryRig : Rig {
    // Owned here so that finish() can free it once the shell has stopped.
    CliRegistry* registry = nullptr;
    void start() {
        registry = cli_registry_alloc();
        cli_registry_add_command(registry, "nop", CliCommandFlagDefault, shelltest::nothing, nullptr);
        Rig::start(registry);
    }
    // A nop line echoes itself and its line break, then the next prompt; nop prints nothing in
    // between.
    void run(const std::string& line) { EXPECT_EQ(type(line + "\r"), line + "\r\n" + kPrompt); }
    void finish() {
        stop();
        cli_registry_free(registry);
    }
};

// How a history move is drawn: column 1, the prompt, the recalled line, then the rest of the
// terminal line cleared.
std::string shown(const std::string& line) { return "\033[1G917>: " + line + "\033[0K"; }

const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";

// With an empty history Up and Down echo nothing. After three lines, Up walks through nop 3, nop 2
// and nop 1 and stops. Down walks back through nop 2 and nop 3 to slot 0, the empty editing line,
// and stops there.
TEST(LineHistory, UpAndDownWalkTheHistoryWithinItsEnds) {
    run_on_tester([] {
        HistoryRig rig;
        rig.start();
        EXPECT_EQ(rig.type(kUp), "");
        EXPECT_EQ(rig.type(kDown), "");
        rig.run("nop 1");
        rig.run("nop 2");
        rig.run("nop 3");
        EXPECT_EQ(rig.type(kUp), shown("nop 3"));
        EXPECT_EQ(rig.type(kUp + kUp), shown("nop 2") + shown("nop 1"));
        EXPECT_EQ(rig.type(kUp), "");
        EXPECT_EQ(rig.type(kDown + kDown + kDown), shown("nop 2") + shown("nop 3") + shown(""));
        EXPECT_EQ(rig.type(kDown), "");
        // The cursor is at the end of a recalled line.
        EXPECT_EQ(rig.type(kUp + "\x1b[D"), shown("nop 3") + "\033[1D");
        rig.finish();
    });
}

// Running nop 1 again takes it out of its old slot, so the history is nop 1, nop 3, nop 2, and a
// fourth Up finds nothing. Enter on the shown nop 2 runs it and moves it to the front, giving nop
// 2, nop 1, nop 3.
TEST(LineHistory, ARepeatedCommandMovesToTheFrontWithoutADuplicate) {
    run_on_tester([] {
        HistoryRig rig;
        rig.start();
        rig.run("nop 1");
        rig.run("nop 2");
        rig.run("nop 3");
        rig.run("nop 1");
        EXPECT_EQ(rig.type(kUp + kUp + kUp), shown("nop 1") + shown("nop 3") + shown("nop 2"));
        EXPECT_EQ(rig.type(kUp), "");
        // A recalled entry run again moves to the front as well.
        EXPECT_EQ(rig.type("\r"), "\r\n" + kPrompt);
        EXPECT_EQ(rig.type(kUp + kUp + kUp), shown("nop 2") + shown("nop 1") + shown("nop 3"));
        rig.finish();
    });
}

// Ten slots, with slot 0 used for editing, leave nine for commands. After nop 0 to nop 9, ten Ups
// show nop 9 down to nop 1, and the tenth Up echoes nothing.
TEST(LineHistory, OnlyTheNineMostRecentCommandsAreKept) {
    run_on_tester([] {
        HistoryRig rig;
        rig.start();
        for (int i = 0; i < 10; i++) rig.run("nop " + std::to_string(i));
        std::string expected;
        for (int i = 9; i >= 1; i--) expected += shown("nop " + std::to_string(i));
        std::string keys;
        for (int i = 0; i < 10; i++) keys += kUp;
        EXPECT_EQ(rig.type(keys), expected);
        rig.finish();
    });
}

// Typing x on the recalled nop 1 echoes only x, because the cursor is at its end, and it changes a
// copy in slot 0. Up twice still shows nop 1, Down twice reaches nop 1x, and running that adds nop
// 1x at the front while nop 1 stays.
TEST(LineHistory, EditingARecalledEntryEditsACopy) {
    run_on_tester([] {
        HistoryRig rig;
        rig.start();
        rig.run("nop 1");
        rig.run("nop 2");
        EXPECT_EQ(rig.type(kUp + kUp + "x"), shown("nop 2") + shown("nop 1") + "x");
        EXPECT_EQ(rig.type(kUp + kUp), shown("nop 2") + shown("nop 1"));
        EXPECT_EQ(rig.type(kDown + kDown), shown("nop 2") + shown("nop 1x"));
        EXPECT_EQ(rig.type("\r"), "\r\n" + kPrompt);
        EXPECT_EQ(rig.type(kUp + kUp + kUp), shown("nop 1x") + shown("nop 2") + shown("nop 1"));
        rig.finish();
    });
}

// A blank line echoes its spaces and a new prompt with no line break of its own, and adds nothing
// to the history. A line with outer spaces is stored as "nop 2".
TEST(LineHistory, BlankLinesOnlyPromptAndLinesAreStoredTrimmed) {
    run_on_tester([] {
        HistoryRig rig;
        rig.start();
        rig.run("nop 1");
        EXPECT_EQ(rig.type("   \r"), "   " + kPrompt);
        EXPECT_EQ(rig.type(kUp), shown("nop 1"));
        EXPECT_EQ(rig.type(kDown), shown(""));
        EXPECT_EQ(rig.type(" nop 2  \r"), " nop 2  \r\n" + kPrompt);
        EXPECT_EQ(rig.type(kUp), shown("nop 2"));
        rig.finish();
    });
}

// A shell whose command "len" prints the size of its arguments.
struct BoundRig : Rig {
    CliRegistry* registry = nullptr;
    void start() {
        registry = cli_registry_alloc();
        // The args of len are what follows the first space, so "len " plus n characters prints
        // "got n".
        cli_registry_add_command(
            registry, "len", CliCommandFlagDefault,
            [](PipeSide*, VexoString* args, void*) { printf("got %zu\r\n", vexo_string_size(args)); }, nullptr);
        Rig::start(registry);
    }
    // Sends `bytes` in pieces the pipe takes, reading the echo as it comes, until the
    // shell is quiet.
    std::string type_long(const std::string& bytes) {
        std::string echo;
        // Sent in pieces of 512 bytes. Empty reads then go on until one returns nothing, so no
        // echo is left behind in the pipe.
        for (size_t at = 0; at < bytes.size(); at += 512) echo += type(bytes.substr(at, 512));
        for (std::string more = type(""); !more.empty(); more = type("")) echo += more;
        return echo;
    }
    void finish() {
        stop();
        cli_registry_free(registry);
    }
};

TEST(LineBound, TheLineHoldsAtMost2048CharactersAndTheShellGoesOn) {
    run_on_tester([] {
        BoundRig rig;
        rig.start();
        // The 4 characters of "len " and 2044 a's make the 2048-character limit; the rest of the
        // 30000 bytes typed is ignored, with no echo.
        const std::string kept = "len " + std::string(2044, 'a');
        EXPECT_EQ(rig.type_long("len " + std::string(29996, 'a')), kept);
        // Enter on the full line runs len with 2044 argument characters; the line itself was
        // already echoed by type_long.
        EXPECT_EQ(rig.type("\r"), "\r\ngot 2044\r\n" + kPrompt);
        EXPECT_EQ(rig.type("len b\r"), "len b\r\ngot 1\r\n" + kPrompt);
        // What reached the history is the kept line.
        EXPECT_EQ(rig.type_long(kUp + kUp), shown("len b") + shown(kept));
        // Editing keys still work on a full line; a character then fits again.
        EXPECT_EQ(rig.type_long("xy\x7f"), "\033[1D\033[0K");
        // Backspace left 2047 characters, so z fits and is echoed again, and Ctrl+C drops the
        // line.
        EXPECT_EQ(rig.type("z\x03"), "z^C" + kPrompt);
        rig.finish();
    });
}

// Long lines cannot fill the heap, typed or kept in the history.
TEST(LineBound, TenLongLinesTakeABoundedPartOfTheHeap) {
    run_on_tester([] {
        BoundRig rig;
        rig.start();
        const size_t before = memmgr_get_minimum_free_heap();
        for (char c = 'a'; c < 'a' + 10; ++c) {
            // Each 12004-character line is cut to 2048. The nine kept entries and the editing line
            // therefore hold at most 10 × 2048 = 20480 characters, below the 40000-byte bound on
            // how far memmgr_get_minimum_free_heap may fall.
            EXPECT_EQ(rig.type_long("len " + std::string(12000, c) + "\r"),
                      "len " + std::string(2044, c) + "\r\ngot 2044\r\n" + kPrompt);
        }
        EXPECT_LT(before - memmgr_get_minimum_free_heap(), 40000u);
        rig.finish();
    });
}

}  // namespace
