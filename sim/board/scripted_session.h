// The run command's scripted mode, as a state machine of its own: each input line is
// typed into the remote shell once the previous prompt has come back; after the last
// line it waits for the prompt, disconnects and ends. A command that does not give the
// prompt back within a bounded time gets Ctrl+C.
//
// It knows nothing of the link or the clock: the caller hands it the shell's output,
// the chip's Disconnect and the time (microseconds, any monotonic origin), and calls
// tick() by next_deadline_us(). Input lines come one of two ways:
// - pushed, as they arrive (input_line(), input_end()): they wait here for the prompt;
// - pulled: with Actions::read_line the session asks for each line when the prompt has
//   come back and it needs one, and read_line may wait for it as long as it takes. The
//   lines are then typed at the same moments whatever the pace at which they come.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim::board {

class ScriptedSession {
public:
    struct Actions {
        std::function<void(std::string_view)> type;  // keystrokes for the remote shell
        std::function<void()> disconnect;            // ask the chip to end the session
        std::function<void(std::string_view)> print; // the shell's output, for the user
        std::function<void(std::string_view)> note;  // a line about the session itself
        std::function<void(int)> finish;             // the session is over, with this exit status
        // Optional: the next input line (without its line end), waiting for it as long
        // as it takes; nullopt at the end of the input.
        std::function<std::optional<std::string>()> read_line;
    };
    struct Limits {
        uint64_t first_prompt_us = 30'000'000;  // from start to the first prompt
        uint64_t command_us = 5'000'000;        // from a line to its prompt, then Ctrl+C
        uint64_t interrupt_us = 2'000'000;      // from Ctrl+C to the prompt
        uint64_t disconnect_us = 2'000'000;     // from Disconnect to the chip's answer
    };

    static constexpr std::string_view kPrompt = "917>: ";

    ScriptedSession(Actions actions, Limits limits, uint64_t now_us);

    void output(std::string_view bytes, uint64_t now_us);
    // One line of input, without its line end (pushed input).
    void input_line(std::string line, uint64_t now_us);
    void input_end(uint64_t now_us);
    // The chip ended the session (Disconnect).
    void chip_disconnected(uint64_t now_us);
    // Runs what has fallen due.
    void tick(uint64_t now_us);
    // When tick() has something to do next; 0 when nothing waits on the time.
    uint64_t next_deadline_us() const { return done() ? 0 : deadline_us_; }
    bool done() const { return state_ == State::Done; }

private:
    enum class State { Starting, AtPrompt, Running, Interrupted, Closing, Done };

    void queue_line(std::string line);
    void advance(uint64_t now_us);
    void end(int status, std::string_view why);

    Actions actions_;
    Limits limits_;
    State state_ = State::Starting;
    uint64_t deadline_us_ = 0;
    std::deque<std::string> lines_;
    bool input_ended_ = false;
    std::string tail_;  // the last output bytes, enough to see the prompt
};

}  // namespace sim::board
