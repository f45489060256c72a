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

    // Everything the shell prints within the next `ms` of simulated time, read as it
    // comes so that the pipe never fills.
    std::string collect(uint32_t ms) {
        std::string text;
        for (uint32_t waited = 0; waited < ms; waited += 10) {
            vexo_delay_ms(10);
            text += drain(terminal());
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

// What a command line printed between its echo and the prompt `prompt` that follows it.
inline std::string output(Rig& rig, const std::string& line, const std::string& prompt = "917") {
    const std::string text = rig.run(line, prompt);
    const std::string head = line + "\r\n";
    const std::string end = "\r\n" + prompt + ">: ";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    if (text.size() < head.size() + end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
        ADD_FAILURE() << "no prompt after " << line << ": " << text;
        return text;
    }
    return text.substr(head.size(), text.size() - head.size() - end.size());
}

// A shell (prompt "917") whose registry holds the one command `name` (a 2048-byte
// stack), on a tester thread that collects the log; `scenario` types into it.
inline void with_command(const char* name, CliCommandExecuteCallback command, void (*scenario)(Rig& rig)) {
    static const char* command_name;
    static CliCommandExecuteCallback command_callback;
    static void (*body)(Rig&);
    command_name = name;
    command_callback = command;
    body = scenario;
    run_on_tester([] {
        simtest::collect_log();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, command_name, CliCommandFlagDefault, command_callback, nullptr, 2048);
        Rig rig;
        rig.start(registry);
        body(rig);
        rig.stop();
        cli_registry_free(registry);
    });
}

// A notification as a shell with the prompt name `prompt` and an empty input line prints
// it: each "\r\n"-separated piece on a labelled line, then the input line again.
inline std::string notification(const std::string& prompt, const std::string& text) {
    std::string out = "\033[1G";
    size_t start = 0;
    for (;;) {
        const size_t at = text.find("\r\n", start);
        out += "\033[96m[" + prompt + "]\033[0m " +
               text.substr(start, at == std::string::npos ? std::string::npos : at - start) + "\033[0m\033[0K\r\n";
        if (at == std::string::npos) break;
        start = at + 2;
    }
    return out + "\033[1G" + prompt + ">: \033[0K\033[" + std::to_string(prompt.size() + 4) + "G";
}

// Every name as the help listing and the completion grid print it.
inline std::string cell(const std::string& name) {
    std::string text = name;
    if (text.size() < 30) text.append(30 - text.size(), ' ');
    return text;
}

inline void nothing(PipeSide*, VexoString*, void*) {}

}  // namespace shelltest
