// A shell under test: a test thread plays the terminal on one end of a pipe, the shell
// runs on the other. Everything happens in simulated time; waiting a few milliseconds
// lets the shell handle every byte sent and lets the key parser's 10 ms time-out pass.
#pragma once

#include <string>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "test/sim_test.h"

namespace shelltest {

// Runs `scenario` on a thread "tester" while "Init" serves as the scrubber.
inline void run_on_tester(void (*scenario)()) { EXPECT_SIM_OK(simtest::run_with_scrubber(scenario)); }

inline void greeting(void*) { printf("Hello\r\n"); }

// Every byte waiting on the terminal's end.
inline std::string drain(PipeSide* terminal) {
    std::string text(pipe_bytes_available(terminal), '\0');
    text.resize(pipe_receive(terminal, text.data(), text.size()));
    return text;
}

inline void settle() { vexo_delay_ms(30); }

struct Rig {
    PipeSideBundle pipe{};
    CliShell* shell = nullptr;

    PipeSide* terminal() const { return pipe.alices_side; }

    // A started shell on `registry` with the prompt name `prompt` (none for NULL); the
    // greeting and the first prompt are read off.
    void start(CliRegistry* registry, const char* prompt = "917") {
        pipe = pipe_alloc(1024, 1);
        shell = cli_shell_alloc(greeting, nullptr, pipe.bobs_side, registry, nullptr);
        if (prompt != nullptr) cli_shell_set_prompt(shell, prompt);
        cli_shell_start(shell);
        settle();
        EXPECT_EQ(drain(terminal()), std::string("Hello\r\n\r\n") + (prompt != nullptr ? prompt : "") + ">: ");
    }

    // Sends the bytes, lets the shell work and returns what it printed.
    std::string type(const std::string& bytes) {
        EXPECT_EQ(pipe_send(terminal(), bytes.data(), bytes.size()), bytes.size());
        settle();
        return drain(terminal());
    }

    // Types `line` and Enter, and returns what the shell printed until its prompt came
    // back (the echoed line, the command's output, the prompt), or all it printed within
    // `timeout_ms` of simulated time.
    std::string run(const std::string& line, const std::string& prompt = "917", uint32_t timeout_ms = 60000) {
        const std::string bytes = line + "\r";
        EXPECT_EQ(pipe_send(terminal(), bytes.data(), bytes.size()), bytes.size());
        const std::string end = "\r\n" + prompt + ">: ";
        std::string text;
        for (uint32_t waited = 0; waited <= timeout_ms; waited += 10) {
            vexo_delay_ms(10);
            text += drain(terminal());
            if (text.size() >= bytes.size() + end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
                break;
            }
        }
        return text;
    }

    // Ends the shell by freeing the terminal's end, and frees everything.
    void stop() {
        pipe_free(pipe.alices_side);
        cli_shell_join(shell);
        cli_shell_free(shell);
        pipe_free(pipe.bobs_side);
    }

    // After the shell ended by itself ("exit", Ctrl+D).
    void release() {
        cli_shell_join(shell);
        cli_shell_free(shell);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }
};

// Every name as the help listing and the completion grid print it.
inline std::string cell(const std::string& name) {
    std::string text = name;
    if (text.size() < 30) text.append(30 - text.size(), ' ');
    return text;
}

inline void nothing(PipeSide*, VexoString*, void*) {}

}  // namespace shelltest
