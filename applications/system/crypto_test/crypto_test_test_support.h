// The crypto self-test shell under test: the network processor up and record "wifi"
// made, a shell whose registry holds "crypto_test" as its table row gives it, and the
// nested shell entered.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/shell/cli_shell_line_test_support.h"
#include "core/record.h"
#include "crypto_test/crypto_test.h"
#include "sl_wifi.h"
#include "wifi/wifi.h"

namespace cryptotestshell {

const std::string kGreeting =
    "\r\n+-------------------------------+\r\n| Welcome to crypto test shell! |\r\n"
    "+-------------------------------+\r\n\r\n";

inline simtest::Outcome run(const std::function<void()>& body) {
    return simtest::run_with_scrubber([&body] {
        simtest::collect_log();
        const sl_wifi_device_configuration_t configuration{};
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        vexo_record_create(RECORD_WIFI, nullptr);
        body();
    });
}

struct Shell {
    shelltest::Rig rig;
    CliRegistry* registry = nullptr;

    Shell() {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crypto_test", CliCommandFlagDefault, crypto_test_command, nullptr, 4096);
        rig.start(registry);
        EXPECT_EQ(shelltest::type_line(rig.terminal(), "crypto_test", "crypto_test"), kGreeting);
    }
    ~Shell() {
        EXPECT_EQ(shelltest::type_line(rig.terminal(), "exit", "917"), "");
        rig.stop();
        cli_registry_free(registry);
    }

    std::string line(const std::string& text) { return shelltest::type_line(rig.terminal(), text, "crypto_test"); }
};

// The lines of `output`, without their CR LF.
inline std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = output.find("\r\n", start)) != std::string::npos; start = end + 2) {
        result.push_back(output.substr(start, end - start));
    }
    if (start < output.size()) result.push_back(output.substr(start));
    return result;
}

// The last line of `output`, without a colour reset that an earlier line left at its start.
inline std::string last_line(const std::string& output) {
    std::string line = lines(output).back();
    if (line.rfind("\033[0m", 0) == 0) line.erase(0, 4);
    return line;
}

// Lines that hold a green or a red colour sequence.
inline std::vector<std::string> coloured(const std::string& output, const char* colour) {
    std::vector<std::string> found;
    for (const std::string& line : lines(output)) {
        if (line.find(colour) != std::string::npos) found.push_back(line);
    }
    return found;
}

inline std::vector<std::string> green(const std::string& output) { return coloured(output, "\033[32m"); }
inline std::vector<std::string> red(const std::string& output) { return coloured(output, "\033[31m"); }

}  // namespace cryptotestshell
