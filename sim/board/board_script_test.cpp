// The board's actions from an outside main processor's test harness: one answer a line,
// each line in turn, the waits holding the next line.
#include "board/board_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::board::ActionResult;
using sim::board::BoardScript;

constexpr uint64_t kMs = 1000;

// Actions as a fixture: "wait N" waits N ms, "jump" is unknown, the rest run at once.
struct Harness {
    std::vector<std::string> ran;
    std::vector<std::string> answers;
    BoardScript script{BoardScript::Actions{
        [this](std::string_view line) {
            ran.emplace_back(line);
            if (line.rfind("wait ", 0) == 0) return ActionResult{true, std::stoul(std::string(line.substr(5))) * kMs, ""};
            if (line == "jump") return ActionResult{false, 0, "unknown board action \"jump\""};
            return ActionResult{};
        },
        [this](std::string_view line) { answers.emplace_back(line); },
    }};
};

const char* const kNotAnAction =
    "error: only board actions here (lines that start with %): the outside main processor has the remote shell";

TEST(BoardScript, EachLineIsAnsweredWithOneLine) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"%press start", "ok: press start"},
        {"% tap ok \r", "ok: tap ok"},
        {"%jump", "error: unknown board action \"jump\""},
        {"help", kNotAnAction},
        {"", kNotAnAction},
        {"  %switch 3", kNotAnAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Harness h;
        h.script.input_line(c.line, 0);
        EXPECT_EQ(h.answers, std::vector<std::string>{c.answer});
        EXPECT_EQ(h.script.next_deadline_us(), 0u);
    }
}

// An action that waits is answered when its wait is over, and only then is the next line
// taken: the answer is the harness's moment to go on.
TEST(BoardScript, AWaitHoldsItsAnswerAndTheNextLine) {
    Harness h;
    h.script.input_line("%press start", 10);
    h.script.input_line("%wait 500", 20);
    h.script.input_line("%release start", 30);
    h.script.input_line("uptime", 40);
    EXPECT_EQ(h.ran, (std::vector<std::string>{"press start", "wait 500"}));
    EXPECT_EQ(h.answers, std::vector<std::string>{"ok: press start"});
    EXPECT_EQ(h.script.next_deadline_us(), 20 + 500 * kMs);
    h.script.tick(20 + 500 * kMs - 1);
    EXPECT_EQ(h.answers.size(), 1u);
    h.script.tick(20 + 500 * kMs);
    EXPECT_EQ(h.ran, (std::vector<std::string>{"press start", "wait 500", "release start"}));
    EXPECT_EQ(h.answers, (std::vector<std::string>{"ok: press start", "ok: wait 500", "ok: release start", kNotAnAction}));
    EXPECT_EQ(h.script.next_deadline_us(), 0u);
    // A line that comes later is taken at once.
    h.script.input_line("%switch 3", 900 * kMs);
    EXPECT_EQ(h.answers.back(), "ok: switch 3");
}

}  // namespace
