/*
 * Passes terminal keystrokes to the remote shell and the shell's output to the terminal, and ends
 * the session once. Keys typed before spawned() wait in early_keys_ and go out as one type() call
 * when it comes. After Ctrl+T, the next key goes to board_key, or is typed when it is Ctrl+T
 * again; escaped_ carries this across reads. Once end() sets done_, keys, output and endings do
 * nothing. LeaveKeys keeps its own escape state.
 */
#include "board/terminal_session.h"

namespace sim::board {

void TerminalSession::spawned() {
    spawned_ = true;
    if (!early_keys_.empty()) {
        actions_.type(early_keys_);
        early_keys_.clear();
    }
}

void TerminalSession::type(std::string_view keys) {
    if (keys.empty()) return;
    if (spawned_) {
        actions_.type(keys);
    } else {
        early_keys_.append(keys);
    }
}

void TerminalSession::keys(std::string_view bytes) {
    while (!done_ && !bytes.empty()) {
        if (escaped_) {
            escaped_ = false;
            const char key = bytes.front();
            bytes.remove_prefix(1);
            // A doubled escape key, or a session with no board_key, types the key itself to the
            // shell.
            if (key == kEscapeKey || !actions_.board_key) {
                type(std::string_view(&key, 1));
            } else {
                actions_.board_key(key);
            }
            continue;
        }
        // With no board_key the escape key is ordinary, so the whole read is typed.
        const size_t escape = actions_.board_key ? bytes.find(kEscapeKey) : std::string_view::npos;
        type(bytes.substr(0, escape));
        if (escape == std::string_view::npos) return;
        escaped_ = true;
        bytes.remove_prefix(escape + 1);
    }
}

void TerminalSession::output(std::string_view bytes) {
    if (!done_) actions_.print(bytes);
}

void TerminalSession::chip_disconnected() {
    if (!done_) end("sim: the remote shell ended the session");
}

void TerminalSession::input_end() {
    if (done_) return;
    // Disconnect is asked only after the Spawn has gone out.
    if (spawned_) actions_.disconnect();
    end("");
}

void TerminalSession::end(std::string_view why) {
    done_ = true;
    actions_.finish(0, why);
}

size_t LeaveKeys::find(std::string_view bytes, bool ctrl_c_leaves) {
    for (size_t at = 0; at < bytes.size(); ++at) {
        const char key = bytes[at];
        if (escaped_) {
            escaped_ = false;
        } else if (key == TerminalSession::kEscapeKey) {
            escaped_ = true;
        } else if (key == kLeaveKey || (ctrl_c_leaves && key == kInterruptKey)) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace sim::board
