#include "board/terminal_session.h"

namespace sim::board {

void TerminalSession::spawned() {
    spawned_ = true;
    if (!early_keys_.empty()) {
        actions_.type(early_keys_);
        early_keys_.clear();
    }
}

void TerminalSession::keys(std::string_view bytes) {
    if (done_) return;
    const size_t leave = bytes.find(kLeaveKey);
    const std::string_view typed = bytes.substr(0, leave);
    if (!typed.empty()) {
        if (spawned_) {
            actions_.type(typed);
        } else {
            early_keys_.append(typed);
        }
    }
    if (leave != std::string_view::npos) {
        if (spawned_) actions_.disconnect();
        end("\r\nsim: left the remote shell (Ctrl+])\r\n");
    }
}

void TerminalSession::output(std::string_view bytes) {
    if (!done_) actions_.print(bytes);
}

void TerminalSession::chip_disconnected() {
    if (!done_) end("\r\nsim: the remote shell ended the session\r\n");
}

void TerminalSession::input_end() {
    if (done_) return;
    if (spawned_) actions_.disconnect();
    end("");
}

void TerminalSession::end(std::string_view why) {
    done_ = true;
    if (!why.empty()) actions_.print(why);
    actions_.finish(0);
}

}  // namespace sim::board
