// The run command's scripted mode, as a state machine of its own: each input line is
// typed into the remote shell once the previous prompt has come back; after the last
// line it waits for the prompt, disconnects and ends. A command that does not give the
// prompt back within its limit gets Ctrl+C. A line that starts with `%` is a board
// action for the simulator (Actions::board), never typed; the next line follows when
// the time the action asks for has passed. `%timeout SECONDS` is the session's own: the
// limit of the lines that follow.
//
// The prompt is any shell's: the remote shell's and those of the test shells that a
// command opens inside it, so a script can enter a test shell, run its sub-commands and
// leave it with "exit". The link carries no mark of a prompt, so the output tells: the
// shell is at its prompt when the output ends with a prompt on a line of its own
// ("\r\n", a shell's name, ">: ") and nothing follows it for a short quiet time. A
// prompt followed by more output (a command that prints one) is not the prompt.
// Notifications that a shell prints above its input line, and that end with the
// prompt redrawn, leave it at the prompt. A test shell prints its prompt before its
// start is done (its progress follows as notifications, its sub-commands come at the
// end), so the first line typed into a test shell just entered waits until the shell
// has been quiet for a while longer.
//
// The session ends with 0 only when the script ran to its end: every line typed (or
// run on the board) and answered, then the disconnect answered. Otherwise it says why
// with a note and ends with 1: no first prompt, a line the shell did not answer even
// after Ctrl+C (the rest of the script is not typed), the remote shell ending the
// session while lines are left, or no answer to the disconnect.
//
// It knows nothing of the link or the clock: the caller hands it the shell's output,
// the chip's Disconnect and the time (microseconds, any monotonic origin), and calls
// tick() by next_deadline_us(). Input lines come one of two ways:
// - pushed, as they arrive (input_line(), input_end()): they wait here for the prompt;
// - pulled: with Actions::read_line the session asks for each line when the prompt has
//   come back and it needs one, and read_line may wait for it as long as it takes. The
//   lines are then typed at the same moments whatever the pace at which they come.
// When the remote shell ends the session by itself, the session learns from the input
// whether lines were left (the next line, or the end of the input) before it ends.
#pragma once

#include <array>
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
        // Optional: runs a board action line (without its `%`); returns the microseconds
        // to wait before the next line.
        std::function<uint64_t(std::string_view)> board;
    };
    struct Limits {
        uint64_t first_prompt_us = 30'000'000;  // from start to the first prompt
        uint64_t command_us = 60'000'000;       // from a line to its prompt, then Ctrl+C (until a %timeout)
        uint64_t interrupt_us = 2'000'000;      // from Ctrl+C to the prompt
        uint64_t quiet_us = 100'000;            // nothing after a prompt for this long: the shell is at it
        uint64_t settle_us = 1'000'000;         // quiet in a test shell just entered, before its first line
        uint64_t disconnect_us = 2'000'000;     // from Disconnect to the chip's answer
    };

    // The prompt names of the firmware's shells: the remote shell and each test shell
    // (the BLE packet-error-rate and direct test mode shells share "ble_per"). A shell
    // prints its prompt on a line of its own: "\r\n", the name, ">: ".
    static constexpr std::array<std::string_view, 8> kPromptNames = {
        "917", "wifi_rf_test", "wifi_calibration", "ble_per", "ibeacon", "ble_usart", "crypto_test", "nvm_test"};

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
    uint64_t next_deadline_us() const;
    bool done() const { return state_ == State::Done; }

private:
    // Settling: at the prompt of a test shell just entered, waiting for it to be quiet.
    // Ended: the chip ended the session by itself; the session waits to learn from the
    // input whether the script had lines left.
    enum class State { Starting, AtPrompt, Settling, Running, Interrupted, Acting, Closing, Ended, Done };

    bool awaiting_prompt() const;
    void at_prompt(uint64_t now_us);
    bool set_timeout(std::string_view seconds);
    void queue_line(std::string line);
    void pull_line();
    void advance(uint64_t now_us);
    void judge_end();
    void end(int status, std::string_view why);

    Actions actions_;
    Limits limits_;
    State state_ = State::Starting;
    uint64_t deadline_us_ = 0;
    std::deque<std::string> lines_;
    bool input_ended_ = false;
    uint64_t command_us_;       // the limit of each line typed from now on
    uint64_t command_deadline_us_ = 0;  // the limit of the line typed last
    std::string tail_;          // the output since the last prompt, enough of it to see the next
    std::string_view answer_;   // the name in the last prompt since the line typed last; empty: none
    bool prompt_at_end_ = false;  // the output ends with that prompt (or with it redrawn)
    uint64_t quiet_until_us_ = 0;  // when the prompt at the end counts, if nothing follows; 0: none waits
    uint64_t last_output_us_ = 0;
    std::string_view shell_;    // the name in the last prompt the session took
    uint64_t settle_until_us_ = 0;  // the latest end of a settling
    std::string last_typed_;    // the line typed last
    std::string unanswered_;    // the line the session gave up on, when it did
};

}  // namespace sim::board
