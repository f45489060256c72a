#include "board/scripted_session.h"

#include <utility>

namespace sim::board {

ScriptedSession::ScriptedSession(Actions actions, Limits limits, uint64_t now_us)
    : actions_(std::move(actions)), limits_(limits), deadline_us_(now_us + limits.first_prompt_us) {}

void ScriptedSession::output(std::string_view bytes, uint64_t now_us) {
    if (done()) return;
    actions_.print(bytes);
    tail_.append(bytes);
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    const bool at_prompt = tail_.size() >= kPrompt.size() && tail_.ends_with(kPrompt);
    if (at_prompt && (state_ == State::Starting || state_ == State::Running || state_ == State::Interrupted)) {
        state_ = State::AtPrompt;
        advance(now_us);
    }
}

void ScriptedSession::queue_line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
}

void ScriptedSession::input_line(std::string line, uint64_t now_us) {
    if (done() || input_ended_) return;
    queue_line(std::move(line));
    if (state_ == State::AtPrompt) advance(now_us);
}

void ScriptedSession::input_end(uint64_t now_us) {
    input_ended_ = true;
    if (state_ == State::AtPrompt) advance(now_us);
}

void ScriptedSession::chip_disconnected(uint64_t now_us) {
    (void)now_us;
    if (done()) return;
    if (state_ == State::Closing) {
        end(0, "");
    } else {
        // "exit" or Ctrl+D in the script, or the chip ended the session itself.
        end(0, "the remote shell ended the session");
    }
}

void ScriptedSession::tick(uint64_t now_us) {
    if (done() || deadline_us_ == 0 || now_us < deadline_us_) return;
    switch (state_) {
        case State::Starting:
            end(1, "no prompt from the remote shell");
            return;
        case State::Running:
            actions_.note("the command did not end by itself: Ctrl+C");
            actions_.type("\x03");
            state_ = State::Interrupted;
            deadline_us_ = now_us + limits_.interrupt_us;
            return;
        case State::Interrupted:
            actions_.note("no prompt after Ctrl+C: disconnecting");
            actions_.disconnect();
            state_ = State::Closing;
            deadline_us_ = now_us + limits_.disconnect_us;
            lines_.clear();
            input_ended_ = true;
            return;
        case State::Closing:
            end(1, "the remote shell did not answer the disconnect");
            return;
        default:
            return;
    }
}

void ScriptedSession::advance(uint64_t now_us) {
    if (lines_.empty() && !input_ended_ && actions_.read_line) {
        std::optional<std::string> line = actions_.read_line();
        if (line) {
            queue_line(std::move(*line));
        } else {
            input_ended_ = true;
        }
    }
    if (!lines_.empty()) {
        std::string keys = std::move(lines_.front());
        lines_.pop_front();
        keys += '\r';
        tail_.clear();
        state_ = State::Running;
        deadline_us_ = now_us + limits_.command_us;
        actions_.type(keys);
        return;
    }
    if (input_ended_) {
        state_ = State::Closing;
        deadline_us_ = now_us + limits_.disconnect_us;
        actions_.disconnect();
        return;
    }
    deadline_us_ = 0;  // waiting for input, for as long as it takes
}

void ScriptedSession::end(int status, std::string_view why) {
    state_ = State::Done;
    deadline_us_ = 0;
    if (!why.empty()) actions_.note(why);
    actions_.finish(status);
}

}  // namespace sim::board
