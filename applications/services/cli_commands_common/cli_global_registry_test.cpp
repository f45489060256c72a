// The complete global registry, as the firmware's generated command table and the
// start-up hook make it: "help" lists the 19 commands in the registry's order, then
// "help", "exit" and "?", and Tab on an empty line shows the same 22 names in the
// completion grid; every command has its table row's stack and flags.
#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "cli_commands_common/cli_commands.h"
#include "core/record.h"

namespace {

using shelltest::cell;
using shelltest::Rig;

// Registration order.
const char* const kGlobalNames[] = {
    "device_info", "free",        "echo",        "wifi_rf_test",   "ble_test",      "uptime", "top",
    "ble_per_test", "free_blocks", "ble_ibeacon", "ble_usart_echo", "wifi_cli_test", "log",    "wifi_calibration",
    "crash",       "netstat",     "crypto_test", "nvm_test",       "crypto",
};

// Listing order.
const char* const kListed[] = {
    "crypto",       "crypto_test", "wifi_calibration", "log",      "echo",          "device_info", "free_blocks",
    "ble_test",     "wifi_rf_test", "crash",           "top",      "netstat",       "ble_per_test", "ble_ibeacon",
    "ble_usart_echo", "nvm_test",  "wifi_cli_test",    "uptime",   "free",          "help",        "exit",
    "?",
};

// The grid that Tab on the empty line of a "917" shell shows for `names`: three columns of
// 30, the first name highlighted, then the cursor back up to the input line.
std::string tab_grid(const char* const* names, size_t count) {
    const size_t prompt_length = 6;  // "917>: "
    std::string text = "\n\r";
    for (size_t i = 0; i < count; i++) {
        if (i == 0) text += "\033[7m";
        text += cell(names[i]);
        if (i == 0) text += "\033[0m";
        if (i % 3 == 2) text += "\r\n";
    }
    return text + "\033[0J\033[" + std::to_string(count / 3 + 1) + "A\033[" + std::to_string(prompt_length + 1) + "G";
}

std::vector<std::string> missing_from(CliRegistry* registry) {
    std::vector<std::string> missing;
    for (const char* name : kGlobalNames) {
        VexoString* key = vexo_string_alloc_set_str(name);
        CliRegistryCommand command = {};
        if (!cli_registry_get_command(registry, key, &command)) missing.emplace_back(name);
        vexo_string_free(key);
    }
    return missing;
}

// What a shell on `registry` prints for `keys`.
std::string shown(CliRegistry* registry, const std::string& keys) {
    Rig rig;
    rig.start(registry);
    const std::string output = rig.type(keys);
    rig.stop();
    return output;
}

TEST(CompleteGlobalRegistry, HelpListsThe19CommandsInOrderAndTabShowsAll22) {
    simtest::Options options;
    options.init_scrubs_after_body = true;
    const simtest::Outcome outcome = simtest::run(
        [] {
            VexoThread* tester = vexo_thread_alloc_ex(
                "tester", 4096,
                [](void*) -> int32_t {
                    cli_on_system_start();
                    auto* registry = static_cast<CliRegistry*>(vexo_record_open(RECORD_CLI));
                    const std::vector<std::string> missing = missing_from(registry);
                    for (const std::string& name : missing) ADD_FAILURE() << "not registered: " << name;
                    std::string listing = "help\r\nAvailable commands:\r\n\033[32m";
                    for (size_t i = 0; i < sizeof kListed / sizeof kListed[0]; i++) {
                        listing += cell(kListed[i]);
                        if (i % 3 == 2) listing += "\r\n";
                    }
                    listing += "\033[0m\r\nFind out more: " KOVALUME_CLI_DOCS_LINK "\r\n917>: ";
                    EXPECT_EQ(shown(registry, "help\r"), listing);
                    EXPECT_EQ(shown(registry, "?\r"), "?" + listing.substr(4));
                    // Tab on the empty line: all 22 names in 8 rows, the first highlighted.
                    EXPECT_EQ(shown(registry, "\t"), tab_grid(kListed, sizeof kListed / sizeof kListed[0]));
                    // Every command as its table row registers it.
                    for (const char* name : kGlobalNames) {
                        SCOPED_TRACE(name);
                        VexoString* key = vexo_string_alloc_set_str(name);
                        CliRegistryCommand command = {};
                        EXPECT_TRUE(cli_registry_get_command(registry, key, &command));
                        vexo_string_free(key);
                        const std::string n = name;
                        const bool big = n == "device_info" || n == "crypto_test" || n == "crypto";
                        EXPECT_EQ(command.stack_depth, big ? 4096u : 2048u);
                        EXPECT_EQ(command.flags, n == "device_info" ? CliCommandFlagParallelSafe : CliCommandFlagDefault);
                        EXPECT_EQ(command.context, nullptr);
                    }
                    simtest::finish();
                },
                nullptr);
            vexo_thread_start(tester);
        },
        options);
    EXPECT_SIM_OK(outcome);
}

}  // namespace
