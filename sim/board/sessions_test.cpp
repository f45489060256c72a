// The run command's sessions without a terminal or a device: the scripted session's
// turn-taking with the remote shell and its time-outs on a fake clock, and the terminal
// session's keys before the Spawn, its ways out and what it prints.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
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
    // The scripted actions with pulled input from `feed`, each read recorded as "read".
    ScriptedSession::Actions pulled(std::deque<std::optional<std::string>>& feed) {
        ScriptedSession::Actions actions = scripted();
        actions.read_line = [this, &feed] {
            events.push_back("read");
            std::optional<std::string> line = feed.front();
            feed.pop_front();
            return line;
        };
        return actions;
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

constexpr uint64_t kQuiet = 100'000;

// The shell's output, then the quiet after it that makes a prompt at its end count.
void answer(ScriptedSession& s, const std::string& text, uint64_t at_us) {
    s.output(text, at_us);
    s.tick(at_us + kQuiet);
}

TEST(ScriptedSession, EachLineWaitsForThePromptThenItDisconnectsAndExitsZero) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    // Lines read before the shell is up wait for its first prompt.
    s.input_line("help", 10);
    s.input_line("free\r", 11);  // a CR before the line end is not typed
    s.input_end(12);
    EXPECT_EQ(r.joined(), "");
    // A prompt split over two messages still counts, once the quiet after it has passed.
    s.output("Welcome\r\n\r\n917", 100);
    s.tick(100 + kQuiet);
    EXPECT_EQ(r.joined(), "");
    s.output(">: ", 101);
    EXPECT_EQ(s.next_deadline_us(), 101 + kQuiet);
    s.tick(101 + kQuiet - 1);
    EXPECT_EQ(r.joined(), "");
    s.tick(101 + kQuiet);
    EXPECT_EQ(r.joined(), "type:help\r");
    // The echo and output without a prompt do not release the next line.
    answer(s, "help\r\nfree echo", 200'000);
    EXPECT_EQ(r.joined(), "type:help\r");
    answer(s, "\r\n917>: ", 300'000);
    EXPECT_EQ(r.joined(), "type:help\r|type:free\r");
    answer(s, "free\r\nFree heap size: 1\r\n\r\n917>: ", 500'000);
    EXPECT_EQ(r.joined(), "type:help\r|type:free\r|disconnect");
    s.chip_disconnected(700'000);
    EXPECT_EQ(r.joined(), "type:help\r|type:free\r|disconnect|finish:0");
    EXPECT_TRUE(s.done());
    EXPECT_EQ(r.printed, "Welcome\r\n\r\n917>: help\r\nfree echo\r\n917>: free\r\nFree heap size: 1\r\n\r\n917>: ");
    // Nothing more happens once done.
    s.output("late", 800'000);
    s.tick(100 * kSecond);
    EXPECT_EQ(r.events.size(), 4u);
}

TEST(ScriptedSession, LinesThatComeLaterAreTypedAtOnceAtThePrompt) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    answer(s, kGreeting, 5);
    EXPECT_EQ(s.next_deadline_us(), 0u);  // waiting for input has no limit
    s.tick(1000 * kSecond);
    EXPECT_EQ(r.joined(), "");
    s.input_line("uptime", 2000 * kSecond);
    EXPECT_EQ(r.joined(), "type:uptime\r");
    EXPECT_EQ(s.next_deadline_us(), 2005 * kSecond);
}

// A session that has just typed "help" at the remote shell's prompt, or at that of a test
// shell it entered first, with "next" to follow.
std::unique_ptr<ScriptedSession> typed_help(Recorder& r, bool in_test_shell) {
    auto s = std::make_unique<ScriptedSession>(r.scripted(), limits(), 0);
    if (in_test_shell) s->input_line("ble_usart_echo", 0);
    s->input_line("help", 0);
    s->input_line("next", 0);
    answer(*s, kGreeting, 0);
    if (in_test_shell) {
        answer(*s, "\r\nble_usart>: ", 200);
        s->tick(2 * kSecond);  // settled
    }
    EXPECT_EQ(r.events.back(), "type:help\r");
    return s;
}

// The prompt is the output's end: a prompt that more output follows (a command that
// prints one, as "echo 917>: x" does) is not the prompt, and the line after it waits for
// the shell's own. Notifications printed above the input line, which end with the
// prompt redrawn, leave the shell at its prompt.
TEST(ScriptedSession, OnlyAPromptAtTheEndOfTheOutputAfterAQuietTimeReleasesTheNextLine) {
    const std::string usart = "\r\nble_usart>: ";
    const std::string notification = "\033[1G\033[96m[ble_usart]\033[0m Connected\033[0m\033[0K\r\n";
    const std::string redraw = "\033[1Gble_usart>: \033[0K\033[13G";
    struct Case {
        const char* what;
        bool in_test_shell;
        std::vector<std::pair<std::string, uint64_t>> pieces;  // the answer to "help", with its times
        uint64_t typed_at_us;  // when "next" goes; 0: never (Ctrl+C at the limit)
    };
    const Case cases[] = {
        {"a look-alike with more on its line", false, {{"echo 917>: x\r\n917>: x", 1000}}, 0},
        {"a look-alike, then the prompt", false, {{"echo 917>: x\r\n917>: x", 1000}, {"\r\n917>: ", 2000}},
         2000 + kQuiet},
        {"more output within the quiet time", false, {{"log\r\n917>: ", 1000}, {"[I][Log] tick\r\n", 60'000}}, 0},
        {"more output, then the prompt again", false,
         {{"x\r\n917>: ", 1000}, {"y\r\n", 60'000}, {"\r\n917>: ", 500'000}}, 500'000 + kQuiet},
        {"each output starts the quiet time again", false, {{"\r\n917>: ", 1000}, {"\r\n917>: ", 90'000}},
         90'000 + kQuiet},
        {"a notification with the prompt redrawn", true,
         {{"help\r\nAvailable commands:" + usart, 1000}, {notification + redraw, 50'000}}, 50'000 + kQuiet},
        {"a notification cut short", true, {{"help\r\n" + usart, 1000}, {notification, 50'000}}, 0},
        {"the rest of the cut notification", true,
         {{"help\r\n" + usart, 1000}, {notification, 50'000}, {redraw, 80'000}}, 80'000 + kQuiet},
        {"a redrawn prompt without the prompt before it", true, {{"help\r\n" + notification + redraw, 1000}}, 0},
    };
    const uint64_t base = 3 * kSecond;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        std::unique_ptr<ScriptedSession> s = typed_help(r, c.in_test_shell);
        const size_t typed = r.events.size();
        for (const auto& [text, at] : c.pieces) {
            s->tick(base + at);
            s->output(text, base + at);
        }
        if (c.typed_at_us == 0) {
            s->tick(base + 10 * kSecond);
            EXPECT_EQ(r.joined().find("type:next"), std::string::npos) << r.joined();
            EXPECT_EQ(r.events.back(), "type:\x03");
            continue;
        }
        s->tick(base + c.typed_at_us - 1);
        EXPECT_EQ(r.events.size(), typed) << r.joined();
        s->tick(base + c.typed_at_us);
        EXPECT_EQ(r.events.back(), "type:next\r");
    }
}

TEST(ScriptedSession, ACommandThatNeverEndsGetsCtrlCAfterTheLimit) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    s.input_line("top", 0);
    s.input_line("free", 0);
    s.input_end(0);
    answer(s, kGreeting, 1 * kSecond);
    EXPECT_EQ(s.next_deadline_us(), 6 * kSecond + kQuiet);
    s.output("top\r\nThreads: 9\r\n", 2 * kSecond);  // output does not extend the limit
    s.tick(6 * kSecond + kQuiet - 1);
    EXPECT_EQ(r.joined(), "type:top\r");
    s.tick(6 * kSecond + kQuiet);
    EXPECT_EQ(r.joined(), "type:top\r|note:the command did not end by itself: Ctrl+C|type:\x03");
    // The prompt after Ctrl+C lets the script go on.
    answer(s, "^C\r\n917>: ", 7 * kSecond);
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
             answer(s, kGreeting, 0);
             s.tick(5 * kSecond + kQuiet);
         },
         7 * kSecond + kQuiet,
         "type:hang\r|note:the command did not end by itself: Ctrl+C|type:\x03|"
         "note:no prompt after Ctrl+C: disconnecting|disconnect"},
        {"no answer to the disconnect",
         [](ScriptedSession& s) {
             s.input_end(0);
             answer(s, kGreeting, 0);
         },
         2 * kSecond + kQuiet, "disconnect|note:the remote shell did not answer the disconnect|finish:1"},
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

// The run ends with 0 only when the script ran to its end: the shell ending the
// session after the last line is that end; lines left over mean the script was cut
// short. Pushed input that has not ended yet is waited for: its next line or its end
// tells.
TEST(ScriptedSession, TheShellEndingTheSessionEndsTheRunWithOneWhenLinesAreLeft) {
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        bool input_ends_before;  // the end of the input comes before the Disconnect
        const char* after_input;  // what the input gives after the Disconnect: a line, or its end
        const char* events;
    };
    const std::string ended = "type:exit\r|note:the remote shell ended the session";
    const Case cases[] = {
        {"exit is the last line", {"exit"}, true, nullptr, "finish:0"},
        {"lines after exit", {"exit", "free", "uptime"}, true, nullptr,
         "note:the script did not run to its end: the session ended before \"free\"|finish:1"},
        {"a board line after exit", {"exit", "%wait 10"}, true, nullptr,
         "note:the script did not run to its end: the session ended before \"%wait 10\"|finish:1"},
        {"the input ends later", {"exit"}, false, "", "finish:0"},
        {"a line comes later", {"exit"}, false, "free",
         "note:the script did not run to its end: the session ended before \"free\"|finish:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        ScriptedSession s(r.scripted(), limits(), 0);
        for (const char* line : c.lines) s.input_line(line, 0);
        if (c.input_ends_before) s.input_end(0);
        answer(s, kGreeting, 0);
        s.output("exit\r\n", kQuiet + 1);
        s.chip_disconnected(kQuiet + 2);
        if (c.after_input != nullptr) {
            EXPECT_EQ(r.joined(), ended);  // nothing decided before the input tells
            EXPECT_FALSE(s.done());
            if (*c.after_input == '\0') {
                s.input_end(kQuiet + 3);
            } else {
                s.input_line(c.after_input, kQuiet + 3);
            }
        }
        EXPECT_EQ(r.joined(), ended + "|" + c.events);
        EXPECT_TRUE(s.done());
    }
}

// A prompt that the shell ends the session right after (a nested shell's "exit" prints
// the remote shell's prompt, which the Disconnect follows) types nothing when its quiet
// time has passed, and leaves no time-out behind.
TEST(ScriptedSession, APromptThatTheSessionsEndFollowsReleasesNothing) {
    Recorder r;
    ScriptedSession s(r.scripted(), limits(), 0);
    s.input_line("exit", 0);
    answer(s, kGreeting, 0);
    s.output("exit\r\n\r\n917>: ", kSecond);
    s.chip_disconnected(kSecond + 10);
    EXPECT_EQ(s.next_deadline_us(), 0u);
    s.tick(kSecond + kQuiet);
    s.input_line("free", 2 * kSecond);  // the input had a line left
    EXPECT_EQ(r.joined(), "type:exit\r|note:the remote shell ended the session|"
                          "note:the script did not run to its end: the session ended before \"free\"|finish:1");
}

// Pulled input: at the chip's Disconnect the session asks the input once more.
TEST(ScriptedSession, WhenTheShellEndsTheSessionThePulledInputIsAskedWhetherLinesAreLeft) {
    struct Case {
        std::optional<std::string> next;
        const char* events;
    };
    const Case cases[] = {
        {std::nullopt, "read|type:exit\r|note:the remote shell ended the session|read|finish:0"},
        {"free", "read|type:exit\r|note:the remote shell ended the session|read|"
                 "note:the script did not run to its end: the session ended before \"free\"|finish:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next.value_or("the end"));
        Recorder r;
        std::deque<std::optional<std::string>> feed = {"exit", c.next};
        ScriptedSession s(r.pulled(feed), limits(), 0);
        answer(s, kGreeting, 0);
        s.output("exit\r\n", kQuiet + 1);
        s.chip_disconnected(kQuiet + 2);
        EXPECT_EQ(r.joined(), c.events);
        EXPECT_TRUE(s.done());
    }
}

// A line the shell does not answer even after Ctrl+C: the rest of the script is not
// typed, and the run says so and ends with 1 once the chip has answered the disconnect
// (or not).
TEST(ScriptedSession, ALineNeverAnsweredCutsTheScriptShortAndEndsWithOne) {
    const std::string given_up =
        "type:sl_process_dpd_calibration\r|note:the command did not end by itself: Ctrl+C|type:\x03|"
        "note:no prompt after Ctrl+C: disconnecting|disconnect|";
    const std::string why = "note:the script did not run to its end: the shell did not answer "
                            "\"sl_process_dpd_calibration\"|finish:1";
    for (const bool chip_answers : {true, false}) {
        SCOPED_TRACE(chip_answers ? "the chip answers the disconnect" : "no answer to the disconnect");
        Recorder r;
        ScriptedSession s(r.scripted(), limits(), 0);
        s.input_line("sl_process_dpd_calibration", 0);
        s.input_line("exit", 0);
        s.input_end(0);
        answer(s, "\r\nwifi_calibration>: ", 0);
        s.tick(1 * kSecond);  // the quiet of a test shell just entered
        s.tick(6 * kSecond);
        s.output("Transmit command started with channel num 6\r\n", 6 * kSecond);
        s.tick(8 * kSecond);
        if (chip_answers) {
            s.chip_disconnected(8 * kSecond);
            EXPECT_EQ(r.joined(), given_up + why);
        } else {
            s.tick(10 * kSecond);
            EXPECT_EQ(r.joined(), given_up + "note:the remote shell did not answer the disconnect|" + why);
        }
        EXPECT_TRUE(s.done());
    }
}

// Every shell of the firmware prints its prompt as "\r\n", its name and ">: ": the
// remote shell's and each test shell's release the next line, also when a worker's
// notification follows it with the prompt redrawn. A test shell just entered is still
// starting behind its prompt: its first line waits until it has been quiet for a second
// (at most the command limit), so the line finds the sub-commands registered.
TEST(ScriptedSession, EveryShellsPromptReleasesTheNextLine) {
    struct Case {
        const char* command;
        const char* prompt;
    };
    const Case cases[] = {
        {"wifi_rf_test", "wifi_rf_test>: "}, {"wifi_calibration", "wifi_calibration>: "},
        {"ble_test", "ble_per>: "},          {"ble_per_test", "ble_per>: "},
        {"ble_ibeacon", "ibeacon>: "},       {"ble_usart_echo", "ble_usart>: "},
        {"crypto_test", "crypto_test>: "},   {"nvm_test", "nvm_test>: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string prompt = c.prompt;
        const std::string notification = "\033[1G\033[96m[x]\033[0m start_app: 1\033[0m\033[0K\r\n\033[1G" + prompt +
                                         "\033[0K\033[" + std::to_string(prompt.size() + 1) + "G";
        Recorder r;
        ScriptedSession s(r.scripted(), limits(), 0);
        for (const char* line : {c.command, "help", "exit", "uptime"}) s.input_line(line, 0);
        s.input_end(0);
        answer(s, kGreeting, 0);
        const std::string entering = "type:" + std::string(c.command) + "\r";
        EXPECT_EQ(r.joined(), entering);
        answer(s, std::string(c.command) + "\r\n\r\n+---+\r\n| Welcome |\r\n+---+\r\n\r\n\r\n" + prompt, kSecond);
        s.output(notification, kSecond + 400'000);  // the start goes on: not quiet yet
        s.tick(2 * kSecond + 399'999);
        EXPECT_EQ(r.joined(), entering);
        s.tick(2 * kSecond + 400'000);
        EXPECT_EQ(r.joined(), entering + "|type:help\r");
        // The prompt with a notification right after it in one piece.
        answer(s, "help\r\nAvailable commands:\r\n\r\n" + prompt + notification, 3 * kSecond);
        EXPECT_EQ(r.joined(), entering + "|type:help\r|type:exit\r");
        // Back in the remote shell: no wait but the quiet time.
        answer(s, "exit\r\n\r\n917>: ", 4 * kSecond);
        EXPECT_EQ(r.joined(), entering + "|type:help\r|type:exit\r|type:uptime\r");
    }
    // A test shell that never goes quiet gets its first line at the command limit, as
    // long as its output ends at its prompt.
    for (const bool at_its_prompt : {true, false}) {
        SCOPED_TRACE(at_its_prompt ? "at its prompt" : "in the middle of a notification");
        Recorder r;
        ScriptedSession s(r.scripted(), limits(), 0);
        s.input_line("ble_per_test", 0);
        s.input_line("stop", 0);
        answer(s, kGreeting, 0);
        answer(s, "\r\nble_per>: ", 200'000);
        const std::string report = "\033[1G\033[96m[ble_per]\033[0m Tx Stats\033[0m\033[0K\r\n";
        for (uint64_t at = 500'000; at < 5 * kSecond; at += 500'000) {
            s.output(report + "\033[1Gble_per>: \033[0K\033[11G", at);
            s.tick(at);
        }
        if (!at_its_prompt) s.output(report, 5 * kSecond);
        s.tick(5 * kSecond + kQuiet - 1);
        EXPECT_EQ(r.joined(), "type:ble_per_test\r");
        s.tick(5 * kSecond + kQuiet);
        EXPECT_EQ(r.joined(), at_its_prompt ? "type:ble_per_test\r|type:stop\r"
                                            : "type:ble_per_test\r|note:the command did not end by itself: Ctrl+C|type:\x03");
    }
}

// Output that only looks like a prompt never releases the next line.
TEST(ScriptedSession, OnlyAShellsPromptOnALineOfItsOwnIsAPrompt) {
    const char* const not_prompts[] = {
        "917>: ",                                                   // not on a line of its own
        "\033[1Gble_per>: \033[0K\033[11G",                         // the input line redrawn
        "\033[0K\r\n\033[1Gnvm_test>: ",                            // redrawn after a notification
        "\r\n\033[96m[crypto_test]\033[0m done\r\n",                // a notification's label
        "\r\nsh>: ",                                                // no shell of this firmware
        "\r\n917x>: ",                                              // a longer name
        "\r\n917>:",                                                // not the whole prompt yet
        "\r\nwifi_rf>: ",                                           // part of a name
    };
    for (const char* text : not_prompts) {
        SCOPED_TRACE(text);
        Recorder r;
        ScriptedSession s(r.scripted(), limits(), 0);
        s.input_line("help", 0);
        s.output("Welcome", 0);
        s.output(text, 1);
        s.tick(1 + kQuiet);
        EXPECT_EQ(r.joined(), "");
    }
}

// Pulled input: the session asks for a line only when the prompt is back, so a line
// is typed at the same moment however late it comes.
TEST(ScriptedSession, PulledLinesAreAskedForOnlyWhenThePromptIsBack) {
    Recorder r;
    std::deque<std::optional<std::string>> feed = {"help", "free\r", std::nullopt};
    ScriptedSession s(r.pulled(feed), limits(), 0);
    s.tick(1);
    s.output("Welcome\r\n\r\n", 10);
    EXPECT_EQ(r.joined(), "");  // nothing asked for before the first prompt
    s.output("917>: ", 20);
    EXPECT_EQ(r.joined(), "");  // not before the quiet time
    s.tick(20 + kQuiet);
    EXPECT_EQ(r.joined(), "read|type:help\r");
    EXPECT_EQ(s.next_deadline_us(), 20 + kQuiet + 5 * kSecond);
    answer(s, "help\r\nAvailable commands:\r\n", 200'000);  // not yet at the prompt
    EXPECT_EQ(r.joined(), "read|type:help\r");
    answer(s, "917>: ", 400'000);
    EXPECT_EQ(r.joined(), "read|type:help\r|read|type:free\r");
    answer(s, "free\r\n917>: ", 600'000);
    EXPECT_EQ(r.joined(), "read|type:help\r|read|type:free\r|read|disconnect");
    answer(s, "917>: ", 800'000);  // the end of the input is not asked for again
    s.chip_disconnected(1'000'000);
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
    answer(s, kGreeting, 10);
    EXPECT_EQ(r.joined(), "board:press start|board:wait 500");
    EXPECT_EQ(s.next_deadline_us(), 600'010u);
    s.tick(600'009);
    EXPECT_EQ(r.joined(), "board:press start|board:wait 500");
    s.tick(600'010);
    EXPECT_EQ(r.joined(), "board:press start|board:wait 500|type:uptime\r");
    answer(s, "uptime\r\n917>: ", 700'000);
    EXPECT_EQ(r.joined(),
              "board:press start|board:wait 500|type:uptime\r|board:release start|board:switch 3|type:help\r");
}

// `%timeout SECONDS` is the session's own line, never typed nor handed to the board: the
// lines after it have that long before Ctrl+C, the ones before it kept theirs. A
// SECONDS that is not a whole number from 1 to 86400 is noted and changes nothing.
TEST(ScriptedSession, TimeoutLinesSetTheLimitOfTheLinesThatFollow) {
    struct Case {
        const char* line;
        uint64_t limit_us;  // of the line after it
        const char* note;
    };
    const Case cases[] = {
        {"%timeout 90", 90 * kSecond, "note:timeout 90: each line that follows may take 90 s before Ctrl+C"},
        {"%timeout  2 ", 2 * kSecond, "note:timeout  2 : each line that follows may take 2 s before Ctrl+C"},
        {"%timeout 86400", 86'400 * kSecond, "note:timeout 86400: each line that follows may take 86400 s before Ctrl+C"},
        {"%timeout", 5 * kSecond, "note:timeout (SECONDS is a whole number from 1 to 86400): the limit stays 5 s"},
        {"%timeout 0", 5 * kSecond, "note:timeout 0 (SECONDS is a whole number from 1 to 86400): the limit stays 5 s"},
        {"%timeout 86401", 5 * kSecond,
         "note:timeout 86401 (SECONDS is a whole number from 1 to 86400): the limit stays 5 s"},
        {"%timeout 1.5", 5 * kSecond, "note:timeout 1.5 (SECONDS is a whole number from 1 to 86400): the limit stays 5 s"},
        {"%timeout -3", 5 * kSecond, "note:timeout -3 (SECONDS is a whole number from 1 to 86400): the limit stays 5 s"},
        {"%timeout 99999999999999999999", 5 * kSecond,
         "note:timeout 99999999999999999999 (SECONDS is a whole number from 1 to 86400): the limit stays 5 s"},
    };
    for (const bool with_board : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.line) + (with_board ? " (a board)" : " (no board)"));
            Recorder r;
            ScriptedSession::Actions actions = r.scripted();
            if (with_board) {
                actions.board = [&r](std::string_view line) -> uint64_t {
                    r.events.push_back("board:" + std::string(line));
                    return 0;
                };
            }
            ScriptedSession s(actions, limits(), 0);
            for (const char* line : {"uptime", c.line, "sweep", "log"}) s.input_line(line, 0);
            answer(s, kGreeting, 0);
            EXPECT_EQ(s.next_deadline_us(), kQuiet + 5 * kSecond);  // the line before keeps its limit
            answer(s, "uptime\r\nUptime: 0\r\n917>: ", kSecond);
            const uint64_t typed_at = kSecond + kQuiet;
            EXPECT_EQ(r.joined(), std::string("type:uptime\r|") + c.note + "|type:sweep\r");
            EXPECT_EQ(s.next_deadline_us(), typed_at + c.limit_us);
            s.tick(typed_at + c.limit_us - 1);
            EXPECT_EQ(r.events.back(), "type:sweep\r");
            s.tick(typed_at + c.limit_us);
            EXPECT_EQ(r.events.back(), "type:\x03");
            // And every line after it.
            answer(s, "^C\r\n917>: ", typed_at + c.limit_us + 1);
            const uint64_t log_at = typed_at + c.limit_us + 1 + kQuiet;
            EXPECT_EQ(r.events.back(), "type:log\r");
            EXPECT_EQ(s.next_deadline_us(), log_at + c.limit_us);
        }
    }
}

// The limits a run command's session has: a minute for a command, a tenth of a second
// of quiet after a prompt.
TEST(ScriptedSession, ARunsLimitsLetLongFactoryCommandsEndByThemselves) {
    const ScriptedSession::Limits limits;
    EXPECT_GE(limits.command_us, 60 * kSecond);
    EXPECT_EQ(limits.quiet_us, kQuiet);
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
