// The packet error rate test shell's tests: the shell entered from a global shell, the
// texts it prints, and the BLE controller's test-mode state behind it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ble_per_test/ble_test.h"
#include "cli/shell/cli_shell_line_test_support.h"
#include "nwp/ble_controller.h"
#include "nwp/nwp.h"

namespace pertest {

inline const std::string kPrompt = "ble_per";

inline const std::string kGreeting =
    "\r\n+---------------------------+\r\n| Welcome to BLE PER shell! |\r\n+---------------------------+\r\n\r\n"
    "Tests the BLE PER peripheral role.\r\n"
    "Set up with channel, phy_rate, payload_len, payload_type, mode, hopping and tx_power; run with tx or rx, end "
    "with stop.\r\n";

inline sim::nwp::Model& model() { return sim::nwp::model(); }
inline sim::nwp::BleTestModeState& radio() { return sim::nwp::model().ble().test_mode(); }

// One labelled line of a notification.
inline std::string label(const std::string& text) {
    return "\033[96m[" + kPrompt + "]\033[0m " + text + "\033[0m\033[0K\r\n";
}
// A whole notification printed while the input line is empty.
inline std::string notification(const std::string& text) { return shelltest::notification(kPrompt, text); }

inline std::string red(const std::string& text) { return "\033[31m" + text + "\033[0m"; }

inline std::string tx_stats(int tx_dones) { return "Tx Stats\r\ntx_dones: " + std::to_string(tx_dones); }
inline std::string rx_stats(int fail, int pass, int rssi) {
    return "Rx Stats\r\ncrc_fail_cnt: " + std::to_string(fail) + "\r\ncrc_pass_cnt: " + std::to_string(pass) +
           "\r\nrssi: " + std::to_string(rssi);
}

// What the start printed, read until its last notification ("start_app: 1", or the
// failure's) has come.
inline std::string start_output(PipeSide* terminal) {
    std::string text;
    for (int waited = 0; waited < 10'000; waited += 10) {
        vexo_delay_ms(10);
        text += shelltest::drain(terminal);
        const size_t last = text.find("start_app: 1");
        const size_t failed = text.find("Failed to start BLE PER test");
        const size_t end = last != std::string::npos ? last : failed;
        if (end != std::string::npos && text.find(kPrompt + ">: ", end) != std::string::npos) break;
    }
    return text;
}

// A typed line's output (between its echo and the prompt after it) and what came after
// that prompt by the time it was read (notifications of the status thread).
struct Typed {
    std::string output;
    std::string after;
};

// Types `text` and Enter, and reads until the prompt after the line's output is back.
inline Typed type(PipeSide* terminal, const std::string& text, int limit_ms = 60'000) {
    const std::string typed = text + "\r";
    EXPECT_EQ(pipe_send(terminal, typed.data(), typed.size()), typed.size());
    const std::string echo = text + "\r\n";
    const std::string prompt = "\r\n" + kPrompt + ">: ";
    std::string read;
    for (int waited = 0; waited < limit_ms; waited += 5) {
        vexo_delay_ms(5);
        read += shelltest::drain(terminal);
        if (read.size() < echo.size()) continue;
        const size_t end = read.find(prompt, echo.size() - 2);
        if (end == std::string::npos) continue;
        EXPECT_EQ(read.substr(0, echo.size()), echo) << read;
        const size_t start = std::min(echo.size(), end);
        return {read.substr(start, end - start), read.substr(end + prompt.size())};
    }
    ADD_FAILURE() << "no prompt after " << text << ": " << read;
    return {read, ""};
}

// The shell entered from a global shell (prompt "917"), its greeting checked and its
// start's output read off (a start that fails at once notifies right after the
// greeting); the end leaves it with "exit".
struct Shell : shelltest::CommandShell {
    Shell() : CommandShell("ble_per_test", ble_per_test_command, 2048) {
        const std::string typed = "ble_per_test\r";
        EXPECT_EQ(pipe_send(terminal(), typed.data(), typed.size()), typed.size());
        started = start_output(terminal());
        const std::string head = "ble_per_test\r\n" + kGreeting + "\r\n" + kPrompt + ">: ";
        EXPECT_EQ(started.substr(0, head.size()), head);
    }
    ~Shell() { EXPECT_EQ(shelltest::type_line(terminal(), "exit", "917"), ""); }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Types `text` and Enter; what it printed before the prompt came back (for lines
    // after which no notification comes).
    std::string line(const std::string& text) { return shelltest::type_line(terminal(), text, kPrompt); }
    // Everything the shell prints in the next `ms` of simulated time.
    std::string collect(uint32_t ms) {
        std::string text;
        for (uint32_t waited = 0; waited < ms; waited += 5) {
            vexo_delay_ms(5);
            text += shelltest::drain(terminal());
        }
        return text;
    }
    Typed type(const std::string& text) { return pertest::type(terminal(), text); }
    // Reads until the next notification has come whole; what was read, or "" after
    // `limit_ms`.
    std::string next_notification(uint32_t limit_ms = 2000) {
        std::string text;
        const std::string end = "\033[1G" + kPrompt + ">: ";
        for (uint32_t waited = 0; waited < limit_ms; waited += 1) {
            vexo_delay_ms(1);
            text += shelltest::drain(terminal());
            const size_t at = text.find(end);
            if (at != std::string::npos && text.find("G", at + end.size()) != std::string::npos) return text;
        }
        return "";
    }
    std::string started;
};

// The notifications of `text` that have come whole (the input line drawn again after
// them), in order: the labelled lines of each joined by "\r\n".
inline std::vector<std::string> notifications(const std::string& text) {
    std::vector<std::string> found;
    const std::string line_head = "\033[96m[" + kPrompt + "]\033[0m ";
    const std::string head = "\033[1G" + line_head;
    const std::string line_end = "\033[0m\033[0K\r\n";
    const std::string redrawn = "\033[1G" + kPrompt + ">: ";
    size_t at = text.find(head);
    while (at != std::string::npos) {
        std::string joined;
        size_t line = at + 4;  // past "\033[1G"
        while (text.compare(line, line_head.size(), line_head) == 0) {
            const size_t start = line + line_head.size();
            const size_t end = text.find(line_end, start);
            if (end == std::string::npos) return found;
            if (!joined.empty()) joined += "\r\n";
            joined += text.substr(start, end - start);
            line = end + line_end.size();
        }
        if (text.compare(line, redrawn.size(), redrawn) != 0) return found;
        found.push_back(joined);
        at = text.find(head, line);
    }
    return found;
}

}  // namespace pertest
