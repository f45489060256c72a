// The run command with an outside main processor and a standard input that is not a
// terminal: the outside program's test harness works the board. Each line that starts
// with `%` is a board action (board_controls.h), answered with one line: "ok: ACTION"
// once it is done (after the time it waits, so that a harness can take each answer as
// the moment to go on), or "error: WHY" when it could not run. Any other line is
// answered with an error: the remote shell is the outside program's. The lines are taken
// in turn, each once the one before has been answered; the end of the input changes
// nothing.
//
// Like ScriptedSession it knows nothing of the clock: the caller hands it the time
// (microseconds, any monotonic origin) and calls tick() by next_deadline_us().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "board/board_controls.h"

namespace sim::board {

class BoardScript {
public:
    struct Actions {
        std::function<ActionResult(std::string_view line)> run;  // an action line, without its `%`
        std::function<void(std::string_view line)> answer;       // one line, without its end
    };

    explicit BoardScript(Actions actions) : actions_(std::move(actions)) {}

    // One line of input, without its line end.
    void input_line(std::string line, uint64_t now_us);
    // Runs what has fallen due.
    void tick(uint64_t now_us);
    // When tick() has something to do next; 0 when nothing waits on the time.
    uint64_t next_deadline_us() const { return deadline_us_; }

private:
    void advance(uint64_t now_us);

    Actions actions_;
    std::deque<std::string> lines_;
    std::string acting_;  // the action whose wait runs
    uint64_t deadline_us_ = 0;
};

}  // namespace sim::board
