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
