// The run command with a person at the terminal: keystrokes go to the remote shell as
// they come, its output goes to the terminal, and the session ends when the shell ends
// ("exit", Ctrl+D) or when the terminal closes. The key after the escape key (Ctrl+T) is
// the board's (Actions::board_key), unless it is Ctrl+T again, which is typed.
//
// The keys that leave the run at once (Ctrl+], whatever runs) are not the session's:
// LeaveKeys finds them where the terminal is read, so that leaving never waits for the
// simulated CPU.
//
// Like ScriptedSession it knows nothing of the link or the terminal itself; the raw
// mode and its restoration are terminal_guard.h's.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sim::board {

class TerminalSession {
public:
    struct Actions {
        std::function<void(std::string_view)> type;   // keystrokes for the remote shell
        std::function<void()> disconnect;             // ask the chip to end the session
        std::function<void(std::string_view)> print;  // to the terminal
        // The session is over, with this exit status; `why` is a line for the person
        // (without its end; empty: nothing to say).
        std::function<void(int status, std::string_view why)> finish;
        std::function<void(char)> board_key;  // optional: the key after the escape key
    };
    static constexpr char kEscapeKey = 0x14;  // Ctrl+T

    explicit TerminalSession(Actions actions) : actions_(std::move(actions)) {}

    // The Spawn has gone out: keys typed before it follow it now.
    void spawned();
    void keys(std::string_view bytes);
    void output(std::string_view bytes);
    void chip_disconnected();
    // The terminal closed.
    void input_end();
    bool done() const { return done_; }

private:
    void end(std::string_view why);
    void type(std::string_view keys);

    Actions actions_;
    bool spawned_ = false;
    bool done_ = false;
    std::string early_keys_;
    bool escaped_ = false;  // the escape key came last
};

// The keys that leave the run at once, found in what is read from the terminal as it
// comes: Ctrl+], and Ctrl+C where it stops the run (the terminal is not the remote
// shell); the key after the escape key is the board's, never one of them.
class LeaveKeys {
public:
    static constexpr char kLeaveKey = 0x1D;      // Ctrl+]
    static constexpr char kInterruptKey = 0x03;  // Ctrl+C

    // The position in `bytes` of the first key that leaves, npos when there is none. An
    // escape key at the end of one read makes the first key of the next the board's.
    size_t find(std::string_view bytes, bool ctrl_c_leaves);

private:
    bool escaped_ = false;
};

}  // namespace sim::board
