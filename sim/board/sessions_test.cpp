// The run command's sessions without a terminal or a device: the scripted session's
// turn-taking with the remote shell and its time-outs on a fake clock, and the terminal
// session's keys before the Spawn, its ways out and what it prints.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "board/escape_keys.h"
#include "board/scripted_session.h"
#include "board/status_line.h"
#include "board/terminal_session.h"

namespace {

using sim::board::ScriptedSession;
using sim::board::TerminalSession;

// What a session did, in order: "type:<keys>", "disconnect", "note:<text>", "finish:<n>"
// (at a terminal followed by the line it ends with, if any); the printed text apart.
struct Recorder {
    std::vector<std::string> events;
    std::string printed;

    ScriptedSession::Actions scripted() {
        return {
            [this](std::string_view keys) { events.push_back("type:" + std::string(keys)); },
            [this] { events.push_back("disconnect"); },
            [this](std::string_view text) { printed += text; },
            [this](std::string_view text) { events.push_back("note:" + std::string(text)); },
            [this](int status) { events.push_back("finish:" + std::to_string(status)); },
        };
    }
    TerminalSession::Actions terminal() {
        return {
            [this](std::string_view keys) { events.push_back("type:" + std::string(keys)); },
            [this] { events.push_back("disconnect"); },
            [this](std::string_view text) { printed += text; },
            [this](int status, std::string_view why) {
                events.push_back("finish:" + std::to_string(status) + (why.empty() ? "" : " " + std::string(why)));
            },
        };
    }
    std::string joined() const {
        std::string all;
        for (const std::string& e : events) all += (all.empty() ? "" : "|") + e;
        return all;
    }
};

constexpr uint64_t kSecond = 1'000'000;
const std::string kGreeting = "Welcome\r\n\r\n917>: ";

ScriptedSession::Limits limits() {
    ScriptedSession::Limits l;
    l.first_prompt_us = 30 * kSecond;
    l.command_us = 5 * kSecond;
    l.interrupt_us = 2 * kSecond;
    l.disconnect_us = 2 * kSecond;
    return l;
}

// ---------------------------------------------------------------- Scripted

TEST(ScriptedSession, EachLineWaitsForThePromptThenItDisconnectsAndExitsZero) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    // Lines read before the shell is up wait for its first prompt.
    s.input_line("help", 10);
    s.input_line("free\r", 11);  // a CR before the line end is not typed
    s.input_end(12);
    EXPECT_EQ(r.joined(), "");
    // A prompt split over two messages still counts.
    s.output("Welcome\r\n\r\n917", 100);
    EXPECT_EQ(r.joined(), "");
    s.output(">: ", 101);
    EXPECT_EQ(r.joined(), "type:help\r");
    // The echo and output without a prompt do not release the next line.
    s.output("help\r\nfree echo", 200);
    EXPECT_EQ(r.joined(), "type:help\r");
    s.output("\r\n917>: ", 300);
    EXPECT_EQ(r.joined(), "type:help\r|type:free\r");
    s.output("free\r\nFree heap size: 1\r\n\r\n917>: ", 400);
    EXPECT_EQ(r.joined(), "type:help\r|type:free\r|disconnect");
    s.chip_disconnected(500);
    EXPECT_EQ(r.joined(), "type:help\r|type:free\r|disconnect|finish:0");
    EXPECT_TRUE(s.done());
    EXPECT_EQ(r.printed, "Welcome\r\n\r\n917>: help\r\nfree echo\r\n917>: free\r\nFree heap size: 1\r\n\r\n917>: ");
    // Nothing more happens once done.
    s.output("late", 600);
    s.tick(100 * kSecond);
    EXPECT_EQ(r.events.size(), 4u);
}

TEST(ScriptedSession, LinesThatComeLaterAreTypedAtOnceAtThePrompt) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    s.output(kGreeting, 5);
    EXPECT_EQ(s.next_deadline_us(), 0u);  // waiting for input has no limit
    s.tick(1000 * kSecond);
    EXPECT_EQ(r.joined(), "");
    s.input_line("uptime", 2000 * kSecond);
    EXPECT_EQ(r.joined(), "type:uptime\r");
    EXPECT_EQ(s.next_deadline_us(), 2005 * kSecond);
}

TEST(ScriptedSession, ACommandThatNeverEndsGetsCtrlCAfterTheLimit) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    s.input_line("top", 0);
    s.input_line("free", 0);
    s.input_end(0);
    s.output(kGreeting, 1 * kSecond);
    EXPECT_EQ(s.next_deadline_us(), 6 * kSecond);
    s.output("top\r\nThreads: 9\r\n", 2 * kSecond);  // output does not extend the limit
    s.tick(6 * kSecond - 1);
    EXPECT_EQ(r.joined(), "type:top\r");
    s.tick(6 * kSecond);
    EXPECT_EQ(r.joined(), "type:top\r|note:the command did not end by itself: Ctrl+C|type:\x03");
    // The prompt after Ctrl+C lets the script go on.
    s.output("\r\n917>: ", 7 * kSecond);
    EXPECT_EQ(r.events.back(), "type:free\r");
}

TEST(ScriptedSession, EveryWaitIsBounded) {
    struct Case {
        const char* what;
        void (*drive)(ScriptedSession&);
        uint64_t last_tick_us;
        const char* events;
    };
    static const Case cases[] = {
        {"no first prompt", [](ScriptedSession&) {}, 30 * kSecond,
         "note:no prompt from the remote shell|finish:1"},
        {"no prompt after Ctrl+C",
         [](ScriptedSession& s) {
             s.input_line("hang", 0);
             s.output(kGreeting, 0);
             s.tick(5 * kSecond);
         },
         7 * kSecond,
         "type:hang\r|note:the command did not end by itself: Ctrl+C|type:\x03|"
         "note:no prompt after Ctrl+C: disconnecting|disconnect"},
        {"no answer to the disconnect",
         [](ScriptedSession& s) {
             s.input_end(0);
             s.output(kGreeting, 0);
         },
         2 * kSecond, "disconnect|note:the remote shell did not answer the disconnect|finish:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        ScriptedSession s(r.scripted(), limits(), 0);
        c.drive(s);
        s.tick(c.last_tick_us - 1);
        s.tick(c.last_tick_us);
        EXPECT_EQ(r.joined(), c.events);
    }
}

TEST(ScriptedSession, TheShellEndingTheSessionEndsTheRunWithZero) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    s.input_line("exit", 0);
    s.input_line("free", 0);
    s.output(kGreeting, 0);
    s.output("exit\r\n", 1);
    s.chip_disconnected(2);
    EXPECT_EQ(r.joined(), "type:exit\r|note:the remote shell ended the session|finish:0");
    EXPECT_TRUE(s.done());
}

// Pulled input: the session asks for a line only when the prompt is back, so a line
// is typed at the same moment however late it comes.
TEST(ScriptedSession, PulledLinesAreAskedForOnlyWhenThePromptIsBack) {
    Recorder r;
    std::deque<std::optional<std::string>> feed = {"help", "free\r", std::nullopt};
    ScriptedSession::Actions actions = r.scripted();
    actions.read_line = [&r, &feed] {
        r.events.push_back("read");
        std::optional<std::string> line = feed.front();
        feed.pop_front();
        return line;
    };
    ScriptedSession s(std::move(actions), limits(), 0);
    s.tick(1);
    s.output("Welcome\r\n\r\n", 10);
    EXPECT_EQ(r.joined(), "");  // nothing asked for before the first prompt
    s.output("917>: ", 20);
    EXPECT_EQ(r.joined(), "read|type:help\r");
    EXPECT_EQ(s.next_deadline_us(), 20 + 5 * kSecond);
    s.output("help\r\nAvailable commands:\r\n", 30);  // not yet at the prompt
    EXPECT_EQ(r.joined(), "read|type:help\r");
    s.output("917>: ", 40);
    EXPECT_EQ(r.joined(), "read|type:help\r|read|type:free\r");
    s.output("free\r\n917>: ", 50);
    EXPECT_EQ(r.joined(), "read|type:help\r|read|type:free\r|read|disconnect");
    s.output("917>: ", 60);  // the end of the input is not asked for again
    s.chip_disconnected(70);
    EXPECT_EQ(r.joined(), "read|type:help\r|read|type:free\r|read|disconnect|finish:0");
}

// Lines starting with `%` go to the board, never to the shell; the next line follows
// once the time the action asks for has passed, without waiting for a prompt.
TEST(ScriptedSession, BoardLinesAreForTheSimulatorAndTheirWaitsHoldTheNextLine) {
    Recorder r;
    ScriptedSession::Actions actions = r.scripted();
    actions.board = [&r](std::string_view line) -> uint64_t {
        r.events.push_back("board:" + std::string(line));
        return line.rfind("wait ", 0) == 0 ? 500'000 : 0;
    };
    ScriptedSession s(actions, limits(), 0);
    for (const char* line : {"%press start", "%wait 500", "uptime", "%release start", "%switch 3", "help"}) {
        s.input_line(line, 0);
    }
    s.input_end(0);
    s.output(kGreeting, 10);
    EXPECT_EQ(r.joined(), "board:press start|board:wait 500");
    EXPECT_EQ(s.next_deadline_us(), 500'010u);
    s.tick(500'009);
    EXPECT_EQ(r.joined(), "board:press start|board:wait 500");
    s.tick(500'010);
    EXPECT_EQ(r.joined(), "board:press start|board:wait 500|type:uptime\r");
    s.output("uptime\r\n917>: ", 600'000);
    EXPECT_EQ(r.joined(),
              "board:press start|board:wait 500|type:uptime\r|board:release start|board:switch 3|type:help\r");
}

// ---------------------------------------------------------------- At a terminal

TEST(TerminalSession, TheKeyAfterCtrlTIsTheBoardsAndCtrlTTwiceTypesOne) {
    Recorder r;
    TerminalSession::Actions actions = r.terminal();
    actions.board_key = [&r](char key) { r.events.push_back(std::string("board:") + key); };
    TerminalSession t(actions);
    t.spawned();
    t.keys("ab\x14sc");
    t.keys("\x14");  // the escape key at the end of one read, its key in the next
    t.keys("3\x14\x14x\x14+");
    EXPECT_EQ(r.joined(), "type:ab|board:s|type:c|board:3|type:\x14|type:x|board:+");
}

// Where the terminal is read: the keys that leave the run at once. After the escape key
// a key is the board's, never a way out.
TEST(LeaveKeys, CtrlRightBracketLeavesAndCtrlCWhereItStopsTheRun) {
    struct Case {
        const char* what;
        std::string_view bytes;
        bool ctrl_c_leaves;
        size_t at;
    };
    constexpr size_t kNone = std::string_view::npos;
    const Case cases[] = {
        {"Ctrl+] after some keys", "ab\x1d" "cd", false, 2},
        {"Ctrl+] after the escape key", "a\x14\x1d", false, kNone},
        {"Ctrl+] after the escape key twice", "\x14\x14\x1d", false, 2},
        {"Ctrl+C typed into the shell", "a\x03\x1d", false, 2},
        {"Ctrl+C where it stops the run", "a\x03\x1d", true, 1},
        {"Ctrl+C after the escape key", "\x14\x03", true, kNone},
        {"no key that leaves", "help\r\x14s", true, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::board::LeaveKeys keys;
        EXPECT_EQ(keys.find(c.bytes, c.ctrl_c_leaves), c.at);
    }
    // The escape key at the end of one read: the first key of the next is the board's.
    sim::board::LeaveKeys keys;
    EXPECT_EQ(keys.find("a\x14", false), kNone);
    EXPECT_EQ(keys.find("\x1d", false), kNone);
    EXPECT_EQ(keys.find("\x1d", false), 0u);
}

TEST(TerminalSession, WithoutBoardKeysCtrlTIsTypedAsItIs) {
    Recorder r;
    TerminalSession t(r.terminal());
    t.spawned();
    t.keys("a\x14s");
    EXPECT_EQ(r.joined(), "type:a\x14s");
}

TEST(EscapeKeys, EachKeyNamesABoardActionAndTheHelpListsThem) {
    sim::board::EscapeKeys keys;
    sim::board::add_control_keys(keys);
    struct Case {
        char key;
        const char* action;
    };
    const Case cases[] = {{'o', "tap ok"},    {'b', "tap back"}, {'s', "tap start"}, {'S', "toggle start"},
                          {'0', "switch 0"},  {'3', "switch 3"}, {'4', "switch 4"},  {'+', "turn 1"},
                          {'-', "turn -1"},   {'>', "turn 5"},   {'<', "turn -5"}};
    for (const Case& c : cases) {
        const sim::board::EscapeKey* key = keys.find(c.key);
        ASSERT_NE(key, nullptr) << c.key;
        EXPECT_EQ(key->action, c.action);
    }
    EXPECT_EQ(keys.find('x'), nullptr);
    const std::string help = keys.help_text();
    EXPECT_NE(help.find("sim:   s  press and release Start\r\n"), std::string::npos) << help;
    EXPECT_NE(help.find("sim:   3  move the switch to apps\r\n"), std::string::npos) << help;
}

// ---------------------------------------------------------------- The status line

TEST(StatusLine, ShowsTheLightInTwentyFourBitColourTheSwitchAndTheButtonsHeld) {
    sim::board::BoardView view;
    view.light = {0xFF, 0xA5, 0x00};
    view.switch_position = 3;
    view.held[0] = true;
    view.held[2] = true;
    EXPECT_EQ(sim::board::status_line_text(view, 80),
              " light \033[48;2;255;165;0m    \033[0m #FFA500  switch apps  held ok start  Ctrl+T ? for the board's keys");
    view.held[0] = view.held[2] = false;
    view.light = {};
    // A narrow terminal: no hint, the rest cut to the width.
    EXPECT_EQ(sim::board::status_line_text(view, 30), " light \033[48;2;0;0;0m    \033[0m #000000  switch ap");
    EXPECT_EQ(sim::board::status_line_text(view, 45), " light \033[48;2;0;0;0m    \033[0m #000000  switch apps  held -");
}

TEST(StatusLine, DrawsOnTheBottomRowAndTheScrollRegionKeepsTheRowsAbove) {
    sim::board::BoardView view;
    const std::string draw = sim::board::status_line_draw(view, 24, 80);
    EXPECT_EQ(draw.substr(0, 13), "\0337\033[24;1H\033[2K");
    EXPECT_EQ(draw.substr(draw.size() - 6), "\033[0m\0338");
    EXPECT_EQ(sim::board::status_line_open(24), "\n\033[A\0337\033[1;23r\0338");
    EXPECT_EQ(sim::board::status_line_close(24), "\0337\033[r\033[24;1H\033[2K\0338");
}

TEST(TerminalSession, KeysBeforeTheSpawnFollowItAndLaterOnesGoAtOnce) {
    Recorder r;
    TerminalSession t(r.terminal());
    t.keys("he");
    t.keys("lp\r");
    EXPECT_EQ(r.joined(), "");
    t.spawned();
    t.keys("\x1b[A");
    EXPECT_EQ(r.joined(), "type:help\r|type:\x1b[A");
    t.output("917>: ");
    EXPECT_EQ(r.printed, "917>: ");
}

TEST(TerminalSession, TheWaysOut) {
    struct Case {
        const char* what;
        void (*leave)(TerminalSession&);
        const char* events;
        const char* printed;
    };
    static const Case cases[] = {
        {"the shell ends", [](TerminalSession& t) { t.chip_disconnected(); },
         "finish:0 sim: the remote shell ended the session", ""},
        {"the terminal closes", [](TerminalSession& t) { t.input_end(); }, "disconnect|finish:0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        TerminalSession t(r.terminal());
        t.spawned();
        c.leave(t);
        EXPECT_TRUE(t.done());
        // Nothing after the end.
        t.keys("x");
        t.output("y");
        t.chip_disconnected();
        EXPECT_EQ(r.joined(), c.events);
        EXPECT_EQ(r.printed, c.printed);
    }
}

}  // namespace
