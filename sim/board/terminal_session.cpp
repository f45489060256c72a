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
            if (key == kEscapeKey || !actions_.board_key) {
                type(std::string_view(&key, 1));
            } else {
                actions_.board_key(key);
            }
            continue;
        }
        const size_t special = bytes.find_first_of(actions_.board_key ? "\x1d\x14" : "\x1d");
        type(bytes.substr(0, special));
        if (special == std::string_view::npos) return;
        if (bytes[special] == kEscapeKey) {
            escaped_ = true;
            bytes.remove_prefix(special + 1);
            continue;
        }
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
