#include "board/scripted_session.h"

#include <algorithm>
#include <utility>

namespace sim::board {

namespace {

// Enough of the output to see a prompt that comes split over several pieces: longer
// than the longest prompt with its line end.
constexpr size_t kTailBytes = 64;

// The last prompt in a piece of output: where it ends (npos when there is none) and the
// name of its shell.
struct Prompt {
    size_t end = std::string_view::npos;
    std::string_view name;
};

Prompt last_prompt(std::string_view text) {
    Prompt found;
    for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 1)) {
        const std::string_view rest = text.substr(at + 2);
        for (const std::string_view name : ScriptedSession::kPromptNames) {
            if (rest.starts_with(name) && rest.substr(name.size()).starts_with(">: ")) {
                found = {at + 2 + name.size() + 3, name};
            }
        }
    }
    return found;
}

// The input line redrawn after a notification, with nothing typed on it: column 1, the
// prompt, the rest of the line cleared, the cursor after the prompt.
std::string redrawn(std::string_view name) {
    return "\033[1G" + std::string(name) + ">: \033[0K\033[" + std::to_string(name.size() + 3 + 1) + "G";
}

// The longest limit `%timeout` takes: a day.
constexpr uint64_t kMaxTimeoutSeconds = 86'400;

std::string not_run_to_end(std::string_view why) { return "the script did not run to its end: " + std::string(why); }

std::string quoted(std::string_view line) { return "\"" + std::string(line) + "\""; }

}  // namespace

ScriptedSession::ScriptedSession(Actions actions, Limits limits, uint64_t now_us)
    : actions_(std::move(actions)),
      limits_(limits),
      deadline_us_(now_us + limits.first_prompt_us),
      command_us_(limits.command_us) {}

// The states in which the session waits for the shell's prompt.
bool ScriptedSession::awaiting_prompt() const {
    return state_ == State::Starting || state_ == State::Running || state_ == State::Interrupted;
}

uint64_t ScriptedSession::next_deadline_us() const {
    if (done()) return 0;
    if (awaiting_prompt() && quiet_until_us_ != 0 && (deadline_us_ == 0 || quiet_until_us_ < deadline_us_)) {
        return quiet_until_us_;
    }
    return deadline_us_;
}

void ScriptedSession::output(std::string_view bytes, uint64_t now_us) {
    if (done()) return;
    actions_.print(bytes);
    last_output_us_ = now_us;
    // A shell still settling is not quiet yet.
    if (state_ == State::Settling) deadline_us_ = std::min(now_us + limits_.settle_us, settle_until_us_);
    tail_.append(bytes);
    // What follows the last prompt is kept: a prompt that comes after it is the next.
    const Prompt prompt = last_prompt(tail_);
    if (prompt.end != std::string::npos) {
        tail_.erase(0, prompt.end);
        answer_ = prompt.name;
    }
    prompt_at_end_ = !answer_.empty() && (tail_.empty() || tail_.ends_with(redrawn(answer_)));
    if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
    if (awaiting_prompt()) quiet_until_us_ = prompt_at_end_ ? now_us + limits_.quiet_us : 0;
}

// The output has ended with a prompt for the quiet time.
void ScriptedSession::at_prompt(uint64_t now_us) {
    quiet_until_us_ = 0;
    // A test shell just entered (not the remote shell, which the session comes back to)
    // goes on starting after its prompt.
    const bool entered = answer_ != shell_ && answer_ != kPromptNames[0];
    shell_ = answer_;
    if (entered) {
        state_ = State::Settling;
        settle_until_us_ = std::max(command_deadline_us_, now_us + limits_.settle_us);
        deadline_us_ = std::min(last_output_us_ + limits_.settle_us, settle_until_us_);
        return;
    }
    state_ = State::AtPrompt;
    advance(now_us);
}

void ScriptedSession::queue_line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
}

// With pulled input and no line waiting: the next line, or the end of the input.
void ScriptedSession::pull_line() {
    if (!lines_.empty() || input_ended_ || !actions_.read_line) return;
    std::optional<std::string> line = actions_.read_line();
    if (line) {
        queue_line(std::move(*line));
    } else {
        input_ended_ = true;
    }
}

void ScriptedSession::input_line(std::string line, uint64_t now_us) {
    if (done() || input_ended_) return;
    queue_line(std::move(line));
    if (state_ == State::AtPrompt) advance(now_us);
    if (state_ == State::Ended) judge_end();
}

void ScriptedSession::input_end(uint64_t now_us) {
    input_ended_ = true;
    if (state_ == State::AtPrompt) advance(now_us);
    if (state_ == State::Ended) judge_end();
}

void ScriptedSession::chip_disconnected(uint64_t now_us) {
    (void)now_us;
    if (done()) return;
    if (state_ == State::Closing) {
        if (unanswered_.empty()) {
            end(0, "");
        } else {
            end(1, not_run_to_end("the shell did not answer " + quoted(unanswered_)));
        }
        return;
    }
    // "exit" or Ctrl+D in the script, or the chip ended the session itself.
    actions_.note("the remote shell ended the session");
    state_ = State::Ended;
    deadline_us_ = 0;
    judge_end();
}

// After the chip ended the session by itself: the script ran to its end when no line
// is left, which the input tells with its next line or its end.
void ScriptedSession::judge_end() {
    pull_line();
    if (!lines_.empty()) {
        end(1, not_run_to_end("the session ended before " + quoted(lines_.front())));
    } else if (input_ended_) {
        end(0, "");
    }
}

void ScriptedSession::tick(uint64_t now_us) {
    if (done()) return;
    if (awaiting_prompt() && quiet_until_us_ != 0 && now_us >= quiet_until_us_) {
        at_prompt(now_us);
        return;
    }
    if (deadline_us_ == 0 || now_us < deadline_us_) return;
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
            unanswered_ = last_typed_;
            lines_.clear();
            input_ended_ = true;
            return;
        case State::Settling:
            // Quiet, or out of time: the line goes at the prompt; a shell that is not
            // at its prompt then has the rest of the limit to come back to it.
            if (!prompt_at_end_) {
                state_ = State::Running;
                deadline_us_ = command_deadline_us_;
                tick(now_us);
                return;
            }
            state_ = State::AtPrompt;
            advance(now_us);
            return;
        case State::Acting:
            state_ = State::AtPrompt;
            advance(now_us);
            return;
        case State::Closing:
            actions_.note("the remote shell did not answer the disconnect");
            end(1, unanswered_.empty() ? "" : not_run_to_end("the shell did not answer " + quoted(unanswered_)));
            return;
        default:
            return;
    }
}

// `%timeout SECONDS`: the limit of every line that follows. False when SECONDS is not
// a whole number of seconds the session takes (the limit then stays).
bool ScriptedSession::set_timeout(std::string_view seconds) {
    while (!seconds.empty() && seconds.front() == ' ') seconds.remove_prefix(1);
    while (!seconds.empty() && seconds.back() == ' ') seconds.remove_suffix(1);
    if (seconds.empty() || seconds.size() > 5) return false;
    uint64_t value = 0;
    for (const char c : seconds) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value > kMaxTimeoutSeconds) return false;
    command_us_ = value * 1'000'000;
    return true;
}

void ScriptedSession::advance(uint64_t now_us) {
    for (;;) {
        pull_line();
        if (lines_.empty() || lines_.front().rfind('%', 0) != 0) break;
        const std::string action = lines_.front().substr(1);
        if (action == "timeout" || action.rfind("timeout ", 0) == 0) {
            lines_.pop_front();
            const std::string limit = std::to_string(command_us_ / 1'000'000);
            if (set_timeout(std::string_view(action).substr(7))) {
                actions_.note(action + ": each line that follows may take " + std::to_string(command_us_ / 1'000'000) +
                              " s before Ctrl+C");
            } else {
                actions_.note(action + " (SECONDS is a whole number from 1 to " + std::to_string(kMaxTimeoutSeconds) +
                              "): the limit stays " + limit + " s");
            }
            continue;
        }
        if (!actions_.board) break;
        lines_.pop_front();
        const uint64_t wait_us = actions_.board(action);
        if (wait_us > 0) {
            state_ = State::Acting;
            deadline_us_ = now_us + wait_us;
            return;
        }
    }
    if (!lines_.empty()) {
        last_typed_ = std::move(lines_.front());
        lines_.pop_front();
        tail_.clear();
        answer_ = {};
        prompt_at_end_ = false;
        quiet_until_us_ = 0;
        state_ = State::Running;
        command_deadline_us_ = now_us + command_us_;
        deadline_us_ = command_deadline_us_;
        actions_.type(last_typed_ + '\r');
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
