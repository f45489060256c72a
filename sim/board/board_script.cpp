/*
 * Feeds a harness's lines to board actions one at a time, answering each with one line. input_line
 * queues a line and, unless a wait is running, advance drains the queue. An action with a wait
 * stores its text and deadline and stops the drain; once the time reaches that deadline, tick
 * answers it and resumes.
 */
#include "board/board_script.h"

#include <utility>

namespace sim::board {

namespace {

constexpr std::string_view kNotAnAction =
    "error: only board actions here (lines that start with %): the outside main processor has the remote shell";

}  // namespace

void BoardScript::input_line(std::string line, uint64_t now_us) {
    // A line that ended in CRLF loses its CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    if (deadline_us_ == 0) advance(now_us);
}

void BoardScript::tick(uint64_t now_us) {
    if (deadline_us_ == 0 || now_us < deadline_us_) return;
    deadline_us_ = 0;
    actions_.answer("ok: " + acting_);
    advance(now_us);
}

void BoardScript::advance(uint64_t now_us) {
    while (!lines_.empty()) {
        const std::string line = std::move(lines_.front());
        lines_.pop_front();
        // The '%' must be the very first character, so "  %switch 3" and an empty line are
        // refused.
        if (line.rfind('%', 0) != 0) {
            actions_.answer(kNotAnAction);
            continue;
        }
        std::string_view action(line);
        action.remove_prefix(1);
        while (!action.empty() && action.front() == ' ') action.remove_prefix(1);
        while (!action.empty() && action.back() == ' ') action.remove_suffix(1);
        const ActionResult result = actions_.run(action);
        if (!result.ok) {
            actions_.answer("error: " + result.message);
            continue;
        }
        if (result.wait_us > 0) {
            // The text is copied because action views line, which is destroyed when advance
            // returns.
            acting_ = std::string(action);
            deadline_us_ = now_us + result.wait_us;
            return;
        }
        actions_.answer("ok: " + std::string(action));
    }
}

}  // namespace sim::board
