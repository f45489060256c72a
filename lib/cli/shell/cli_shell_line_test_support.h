// Typing whole command lines into a shell under test (cli_shell_test_support.h) and
// reading what they printed, however long: the line is typed as fast as the pipe takes
// it and the output is read until the next prompt has come back.
#pragma once

#include <algorithm>
#include <string>

#include "cli/shell/cli_shell_test_support.h"

namespace shelltest {

// Types `text` and Enter on `terminal`; what the command printed between the line's
// echo and the prompt "\r\n<prompt>>: " that follows it. A command that runs longer
// than `limit_ms` of simulated time fails the test.
inline std::string type_line(PipeSide* terminal, const std::string& text, const std::string& prompt,
                             int limit_ms = 600'000) {
    const std::string typed = text + "\r";
    const std::string next = "\r\n" + prompt + ">: ";
    size_t sent = 0;
    std::string output;
    bool back = false;
    for (int waited = 0; waited < limit_ms && !back; waited += 5) {
        if (sent < typed.size()) {
            const size_t n = std::min(pipe_spaces_available(terminal), typed.size() - sent);
            if (n > 0) sent += pipe_send(terminal, typed.data() + sent, n);
        }
        vexo_delay_ms(5);
        output += drain(terminal);
        back = sent == typed.size() && output.size() >= next.size() &&
               output.compare(output.size() - next.size(), next.size(), next) == 0;
    }
    EXPECT_TRUE(back) << "no prompt after " << text.substr(0, 60) << ": " << output;
    const std::string echo = text + "\r\n";
    EXPECT_EQ(output.substr(0, echo.size()), echo);
    if (!back || output.size() < echo.size() + next.size()) return output;
    return output.substr(echo.size(), output.size() - echo.size() - next.size());
}

}  // namespace shelltest

namespace shelltest {

// A started shell (prompt "917") whose registry holds one command as its table row gives
// it. A command that opens a nested shell names its prompt and greeting: the command is
// typed at once, its greeting read off, and `line` types into the nested shell, which the
// end leaves with "exit".
class CommandShell {
public:
    CommandShell(const char* name, CliCommandExecuteCallback command, size_t stack, const char* nested_prompt = nullptr,
                 const std::string& greeting = "")
        : nested_(nested_prompt != nullptr ? nested_prompt : "") {
        registry_ = cli_registry_alloc();
        cli_registry_add_command_ex(registry_, name, CliCommandFlagDefault, command, nullptr, stack);
        rig_.start(registry_);
        if (!nested_.empty()) {
            EXPECT_EQ(type_line(rig_.terminal(), name, nested_), greeting);
        }
    }
    ~CommandShell() {
        if (!nested_.empty()) {
            EXPECT_EQ(type_line(rig_.terminal(), "exit", "917"), "");
        }
        rig_.stop();
        cli_registry_free(registry_);
    }
    CommandShell(const CommandShell&) = delete;
    CommandShell& operator=(const CommandShell&) = delete;

    // Types `text` and Enter; what it printed before the prompt came back.
    std::string line(const std::string& text) {
        return type_line(rig_.terminal(), text, nested_.empty() ? "917" : nested_);
    }
    PipeSide* terminal() const { return rig_.terminal(); }

private:
    Rig rig_;
    CliRegistry* registry_ = nullptr;
    std::string nested_;
};

}  // namespace shelltest
