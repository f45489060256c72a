// The global registry from the start-up hook, the greeting, and the output of "echo",
// "free", "free_blocks" and "uptime".
#include "cli_commands_common/cli_commands.h"

#include <regex>
#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "crash/crash_cli.h"
#include "core/pubsub.h"
#include "firmware_applications_si917/applications/applications.h"
#include "nwp/nwp.h"
#include "sl_wifi.h"
#include "version/version.h"

// The command table of this program: the rows of the commands that exist, in the order
// of the generated table.
extern "C" {
// The row is a placeholder: with a count of 0, no service is started from this table.
const BrimbleInternalApplication BRIMBLE_SERVICES[] = {{nullptr, nullptr, nullptr, 0}};
const size_t BRIMBLE_SERVICES_COUNT = 0;
// The only start-up hook is the shell's own, so the global registry exists once hooks have run.
const BrimbleInternalOnStartHook BRIMBLE_ON_SYSTEM_START[] = {{cli_on_system_start, 512}};
const size_t BRIMBLE_ON_SYSTEM_START_COUNT = 1;
// Seven rows. Flags 0u must read back as CliCommandFlagDefault, as the GlobalRegistry test checks.
const BrimbleInternalCommandApplication BRIMBLE_CLI_COMMANDS[] = {
    {cli_command_free, "free", 2048, 0u},   {cli_command_echo, "echo", 2048, 0u},
    {cli_command_uptime, "uptime", 2048, 0u}, {cli_command_top, "top", 2048, 0u},
    {cli_command_free_blocks, "free_blocks", 2048, 0u}, {cli_command_log, "log", 2048, 0u},
    {crash_cli_command, "crash", 2048, 0u},
};
// cli_commands_init loops over this count, so it must equal the number of rows above.
const size_t BRIMBLE_CLI_COMMANDS_COUNT = 7;
}

namespace {

using shelltest::cell;
using shelltest::Rig;

const std::string kPrompt = "\r\n917>: ";

// A shell on the global registry that the start-up hook published.
void run_with_global_registry(void (*scenario)(CliRegistry* registry), uint64_t sim_time_limit_ms = 3'600'000) {
    // The thread lambda below cannot capture, so the scenario passes through this static. The
    // default limit is 3,600,000 ms of simulated time.
    static void (*body)(CliRegistry*);
    body = scenario;
    simtest::Options options;
    options.init_scrubs_after_body = true;
    options.sim_time_limit_ms = sim_time_limit_ms;
    EXPECT_SIM_OK(simtest::run(
        [] {
            VexoThread* tester = vexo_thread_alloc_ex("tester", 4096,
                                                      [](void*) -> int32_t {
                                                          // The hook runs before the record is opened, so
                                                          // RECORD_CLI exists by the time it is read. The
                                                          // tester then ends the simulation itself.
                                                          cli_on_system_start();
                                                          body(static_cast<CliRegistry*>(vexo_record_open(RECORD_CLI)));
                                                          simtest::finish();
                                                      },
                                                      nullptr);
            vexo_thread_start(tester);
        },
        options));
}

TEST(GlobalRegistry, TheHookPublishesTheTableCommandsInTheirListingOrder) {
    run_with_global_registry([](CliRegistry* registry) {
        // This is the registry's listing order, not the table's order. "device_info" appears even
        // though it has no table row, because cli_commands_init adds it directly. The built-in
        // "help", "exit" and "?" come last.
        const char* const listed[] = {"free_blocks", "device_info", "crash", "top",  "uptime", "free",
                                      "log",         "echo",        "help",  "exit", "?"};
        std::string expected = "help\r\nAvailable commands:\r\n\033[32m";
        for (size_t i = 0; i < sizeof listed / sizeof listed[0]; i++) {
            expected += cell(listed[i]);
            // A line end follows every third padded name, so 11 names give three full rows and a
            // last row of two.
            if (i % 3 == 2) expected += "\r\n";
        }
        expected += "\033[0m\r\nFind out more: " KOVALUME_CLI_DOCS_LINK + kPrompt;
        Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("help\r"), expected);
        rig.stop();

        // Each command as its table row says.
        VexoString* name = vexo_string_alloc_set_str("free_blocks");
        // free_blocks must carry its table row's values: stack 2048, flags 0 read as default, and
        // no context.
        CliRegistryCommand command = {};
        EXPECT_TRUE(cli_registry_get_command(registry, name, &command));
        EXPECT_EQ(command.execute_callback, cli_command_free_blocks);
        EXPECT_EQ(command.stack_depth, 2048u);
        EXPECT_EQ(command.flags, CliCommandFlagDefault);
        EXPECT_EQ(command.context, nullptr);
        vexo_string_free(name);
    });
}

TEST(Greeting, TheWelcomeTextThenTheFirmwareVersion) {
    shelltest::run_on_tester([] {
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        // The bundle's other side is installed as this thread's stdio, so printf output can be
        // read from alices_side. The fflush is needed before reading.
        pipe_install_as_stdio(pipe.bobs_side);
        cli_main_motd(nullptr);
        fflush(stdout);
        const Version* version = version_get();
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(shelltest::drain(pipe.alices_side),
                  std::string("\033[38;2;255;130;0m\r\n\033[97mWelcome to Kovalume \033[93m917\033[97m Command Line "
                              "Interface!\r\nRead the manual: [insert docs link here]\r\nRun `help` or `?` to list "
                              "available commands\r\n\r\n\033[0m") +
                      "Firmware version: " + version_get_gitbranch(version) + " r693 (" +
                      version_get_githash(version) + " built on " + version_get_builddate(version) + ")\r\n");
        // Stdio is detached before either side is freed, so later output of this thread does not
        // reach a freed pipe.
        vexo_thread_set_stdout_callback(nullptr, nullptr);
        vexo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Echo, TheArgumentTextAsItIs) {
    run_with_global_registry([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        // With no argument, echo prints an empty line.
        EXPECT_EQ(rig.type("echo\r"), "echo\r\n\r\n" + kPrompt);
        // The expectation keeps the inner double space but drops the trailing space.
        EXPECT_EQ(rig.type("echo hello  world \r"), "echo hello  world \r\nhello  world\r\n" + kPrompt);
        // Format characters come out as typed, and the second of the two leading spaces survives.
        EXPECT_EQ(rig.type("echo  %s %n\r"), "echo  %s %n\r\n %s %n\r\n" + kPrompt);
        rig.stop();
    });
}

// The lines between the command's echo and the next prompt.
std::vector<std::string> output_lines(const std::string& output, const std::string& command) {
    // The output must start with the command's echo and end with the prompt. Only the text between
    // them is split into lines.
    const std::string head = command + "\r\n";
    EXPECT_EQ(output.substr(0, head.size()), head);
    EXPECT_EQ(output.substr(output.size() - kPrompt.size()), kPrompt);
    std::string body = output.substr(head.size(), output.size() - head.size() - kPrompt.size());
    std::vector<std::string> lines;
    size_t at = 0;
    // Every line must end in "\r\n". An unterminated tail is reported and stops the split, and an
    // empty body gives no lines.
    while (at < body.size()) {
        const size_t end = body.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "unterminated line in " << body;
        if (end == std::string::npos) break;
        lines.push_back(body.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

size_t value_of(const std::string& line, const std::string& label) {
    EXPECT_EQ(line.substr(0, label.size()), label);
    // std::stoull parses the text after the label and throws if it does not start with a number.
    return std::stoull(line.substr(label.size()));
}

// A key left-aligned in 30 columns, ": " and the value.
std::string device_info_line(const std::string& key, const std::string& value) {
    std::string line = key;
    // Keys of 30 characters or more get no padding, matching the "%-30s" in
    // cli_command_device_info_print.
    if (line.size() < 30) line.append(30 - line.size(), ' ');
    return line + ": " + value;
}

TEST(DeviceInfoCommand, OneLinePerPropertyWithTheKeyInThirtyColumns) {
    run_with_global_registry([](CliRegistry* registry) {
        // The network processor up and record "wifi" there, as the Wi-Fi service leaves them.
        const sl_wifi_device_configuration_t configuration{};
        // A zero configuration is enough to bring up the network processor model that the MAC and
        // processor lines are read from.
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        vexo_record_create("wifi", vexo_pubsub_alloc());
        VexoString* name = vexo_string_alloc_set_str("device_info");
        CliRegistryCommand command = {};
        EXPECT_TRUE(cli_registry_get_command(registry, name, &command));
        EXPECT_EQ(command.execute_callback, cli_command_device_info);
        // device_info is registered apart from the table, through cli_registry_add_command, yet it
        // reads back with a 4096 stack and ParallelSafe flags.
        EXPECT_EQ(command.stack_depth, 4096u);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        vexo_string_free(name);

        Rig rig;
        rig.start(registry);
        // More than the pipe holds: read on until the prompt is back.
        std::string output = rig.type("device_info ignored words\r");
        // At most 100 rounds of settling and draining run. The size check comes first so the
        // compare never starts before the string begins.
        for (int i = 0; i < 100 && (output.size() < kPrompt.size() ||
                                    output.compare(output.size() - kPrompt.size(), kPrompt.size(), kPrompt) != 0);
             ++i) {
            shelltest::settle();
            output += shelltest::drain(rig.terminal());
        }
        const std::vector<std::string> lines = output_lines(output, "device_info ignored words");
        rig.stop();
        const Version* v = version_get();
        const sim::nwp::Mac mac = sim::nwp::model().station_mac();
        // 18 bytes hold the 17 characters of six hex pairs with five colons, plus the terminator.
        char wifi_mac[18];
        snprintf(wifi_mac, sizeof wifi_mac, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
        // The order is the order in which vexo_hal_info_get reports the properties, each joined
        // with '_'.
        const std::vector<std::string> expected = {
            device_info_line("sl_firmware_commit", version_get_githash(v)),
            device_info_line("sl_firmware_commit_dirty", version_get_dirty_flag(v) ? "true" : "false"),
            device_info_line("sl_firmware_branch", version_get_gitbranch(v)),
            device_info_line("sl_firmware_version", version_get_version(v)),
            device_info_line("sl_firmware_builddate", version_get_builddate(v)),
            device_info_line("sl_firmware_target", std::to_string(version_get_target(v))),
            device_info_line("sl_firmware_api_major", "0"),
            device_info_line("sl_firmware_api_minor", "0"),
            device_info_line("sl_firmware_origin_fork", version_get_firmware_origin(v)),
            device_info_line("sl_firmware_origin_git", version_get_git_origin(v)),
            device_info_line("sl_wifi_mac", wifi_mac),
            device_info_line("sl_ble_mac", "02:4b:56:00:00:02"),
            device_info_line("sl_nwp_firmware", "917.2.10.1.0.0.5"),
            device_info_line("sl_nwp_antirollback", "false"),
            device_info_line("sl_nwp_signature", "false"),
            device_info_line("sl_nwp_encrypt", "none"),
            device_info_line("sl_nwp_secureboot", "false"),
            device_info_line("sl_m4_antirollback", "false"),
            device_info_line("sl_m4_signature", "false"),
            device_info_line("sl_m4_encrypt", "false"),
            device_info_line("sl_m4_secureboot", "false"),
            device_info_line("sl_m4_encryptionmode", "none"),
            device_info_line("sl_m4_accessfromtass", "true"),
            device_info_line("sl_m4_debug", "true"),
            device_info_line("sl_nwp_debug", "true"),
            device_info_line("sl_mbr_variant", "00"),
        };
        EXPECT_EQ(lines, expected);
    });
}

TEST(Free, SixLinesOfHeapAndPoolFigures) {
    run_with_global_registry([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        const std::vector<std::string> lines = output_lines(rig.type("free\r"), "free");
        // The output must have six lines, each a label, ": " and a decimal number.
        ASSERT_EQ(lines.size(), 6u);
        for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, std::regex("[A-Za-z ]+: [0-9]+"))) << line;
        const size_t free_bytes = value_of(lines[0], "Free heap size: ");
        // Total heap and the pool figures are compared exactly. The free, minimum and
        // largest-block figures are checked only against each other and the total, because running
        // the command itself allocates.
        EXPECT_EQ(value_of(lines[1], "Total heap size: "), memmgr_get_total_heap());
        const size_t minimum = value_of(lines[2], "Minimum heap size: ");
        const size_t largest = value_of(lines[3], "Maximum heap block: ");
        EXPECT_EQ(value_of(lines[4], "Pool free: "), memmgr_pool_get_free());
        EXPECT_EQ(value_of(lines[5], "Maximum pool block: "), memmgr_pool_get_max_block());
        EXPECT_LE(minimum, free_bytes);
        EXPECT_LE(largest, free_bytes);
        EXPECT_LT(free_bytes, memmgr_get_total_heap());
        rig.stop();
    });
}

TEST(FreeBlocks, OneLinePerFreeBlockWithAddressAndSize) {
    run_with_global_registry([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        const std::vector<std::string> lines = output_lines(rig.type("free_blocks\r"), "free_blocks");
        // At least one free block must be listed.
        ASSERT_GE(lines.size(), 1u);
        size_t total = 0;
        for (const std::string& line : lines) {
            std::smatch match;
            // Each line is "A 0x<hex address> S <size>". The sizes are summed, and the sum may not
            // exceed the total heap.
            ASSERT_TRUE(std::regex_match(line, match, std::regex("A 0x[0-9a-f]+ S ([0-9]+)"))) << line;
            total += std::stoull(match[1]);
        }
        EXPECT_LE(total, memmgr_get_total_heap());
        rig.stop();
    });
}

TEST(Uptime, DaysHoursMinutesSecondsWithoutALineEnd) {
    run_with_global_registry([](CliRegistry* registry) {
        Rig rig;
        rig.start(registry);
        // The delay runs until the tick count reaches 61000, which the expected text shows as 1
        // minute and 1 second.
        vexo_delay_ms(61000 - vexo_get_tick());
        // With no line end after the seconds, the prompt's "\r\n" follows straight after them.
        EXPECT_EQ(rig.type("uptime\r"), "uptime\r\nUptime: 00d 00h 01m 01s" + kPrompt);
        rig.stop();
    });
}

TEST(Uptime, OneDayOneHourOneMinuteOneSecondPrintsEachAsTwoDigits) {
    shelltest::run_on_tester([] {
        PipeSideBundle pipe = pipe_alloc(256, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        // 86400 + 3600 + 60 + 1 sets each field to 1, which is printed as two digits with a
        // leading zero.
        cli_command_uptime_print(86400 + 3600 + 60 + 1);
        // This is the largest count whose day field still fits in two digits: 99 days, 23 hours,
        // 59 minutes and 59 seconds.
        cli_command_uptime_print(99 * 86400 + 23 * 3600 + 59 * 60 + 59);
        fflush(stdout);
        // Neither call prints a line end, so the two outputs run together.
        EXPECT_EQ(shelltest::drain(pipe.alices_side), "Uptime: 01d 01h 01m 01sUptime: 99d 23h 59m 59s");
        vexo_thread_set_stdout_callback(nullptr, nullptr);
        vexo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

}  // namespace
