// The test shells on the booted device: they need the network processor to themselves, so
// the operator shuts its driver down first (`wifi_cli_test wifi_deinit`); each shell boots
// it with its own configuration and shuts the driver down again when it ends. With the
// driver down the supervisor cannot read the device key: its checks pause, quietly, and
// the device goes on answering; when a shell boots the driver again they resume.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "device/booted_device.h"
#include "sdk/wifi_events.h"

namespace {

constexpr char kPaused[] = "[I][Supervisor] Health checks paused: network processor down";
constexpr char kResumed[] = "[I][Supervisor] Health checks resumed";
constexpr char kThreshold[] = "Error threshold exceeded";
constexpr char kGlobalPrompt[] = "917>: ";

// The device key the supervisor checks (EcdsaPriv256, id 17), as hex for `crypto write`.
std::string device_key_hex() {
    std::string text;
    char digits[3];
    for (unsigned i = 0; i < 32; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", (0x11u + 7u * i) & 0xFFu);
        text += digits;
    }
    return text;
}

size_t count_from(const std::string& line, size_t from) { return booted::log_starting(line, from).size(); }

// Puts the device key in and waits for a few polls that check it.
void provision_device_key() {
    const std::string answer = booted::shell_command("crypto write 0 8 11 0 32 " + device_key_hex());
    ASSERT_NE(answer.find("Key 0:8:11 write SUCCESS\r\nRET: 0\r\n"), std::string::npos) << answer;
    booted::sleep_ms(3000);
    EXPECT_EQ(booted::log_count(kPaused), 0u);
}

// The device answers on the remote shell and on the TLS channel.
void expect_device_answers(booted::Device& d) {
    EXPECT_NE(booted::shell_command("uptime").find("Uptime: "), std::string::npos);
    const size_t asked = d.services.tls_answers().size();
    d.services.get_certificate(7, 1);
    const auto answer = d.services.wait_tls(asked, 5000);
    ASSERT_TRUE(answer.has_value()) << "no answer on the TLS channel";
    EXPECT_EQ(answer->id, 7u);
}

// The paused checks log nothing else: no failed read a second, no failed check.
void expect_quiet_since(size_t from) {
    for (const std::string& line : booted::error_lines(from)) ADD_FAILURE() << line;
    for (const std::string& line : booted::log_starting("[W][Supervisor]", from)) ADD_FAILURE() << line;
}

void expect_no_stop() {
    for (const booted::LogLine& line : booted::log_lines()) {
        EXPECT_EQ(line.text.find(kThreshold), std::string::npos) << line.text;
    }
}

TEST(TestShellsSupervisor, WithTheDriverShutDownChecksPauseOnceAndResumeWhenItBootsAgain) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(booted::shell_open());
        provision_device_key();
        const size_t before = booted::log_lines().size();
        EXPECT_EQ(booted::shell_command("wifi_cli_test wifi_deinit"), "wifi_cli_test wifi_deinit\r\n\r\n917>: ");
        booted::sleep_ms(30'000);
        EXPECT_EQ(booted::log_count(kPaused), 1u);
        EXPECT_EQ(booted::log_count(kResumed), 0u);
        expect_quiet_since(before);
        expect_device_answers(d);
        expect_no_stop();
        // The driver back: checks run again, once announced.
        const std::string started = booted::shell_command("wifi_cli_test wifi_init");
        EXPECT_NE(started.find("Started STA + AP mode"), std::string::npos) << started;
        booted::sleep_ms(15'000);
        EXPECT_EQ(booted::log_count(kResumed), 1u);
        EXPECT_EQ(booted::log_count(kPaused), 1u);
        expect_no_stop();
    }));
}

// The RF test shell takes the statistics events over while it runs; when it ends the
// Wi-Fi service's callbacks are registered again, both of them.
TEST(WifiTestShells, TheRfTestShellGivesTheWifiServicesCallbacksBack) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        // The service answers once it has brought the station up and registered its callbacks.
        ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
        d.wifi.init();
        ASSERT_TRUE(d.wifi.wait_reply(5000, [](const sim::mainproc::WifiReply& reply) { return reply.type == 0; }));
        const sim::sdk::WifiCallback scan = sim::sdk::wifi_registered_callback(SL_WIFI_SCAN_RESULT_EVENTS);
        const sim::sdk::WifiCallback stats = sim::sdk::wifi_registered_callback(SL_WIFI_STATS_RESPONSE_EVENTS);
        ASSERT_NE(scan.function, nullptr);
        ASSERT_NE(stats.function, nullptr);
        ASSERT_TRUE(booted::shell_open());
        provision_device_key();
        EXPECT_EQ(booted::shell_command("wifi_cli_test wifi_deinit"), "wifi_cli_test wifi_deinit\r\n\r\n917>: ");
        const size_t from = d.shell.output().size();
        ASSERT_FALSE(booted::shell_command("wifi_rf_test", "wifi_rf_test>: ").empty());
        ASSERT_TRUE(d.shell.wait_output("start_app: 1", 10000, from)) << d.shell.output().substr(from);
        EXPECT_NE(sim::sdk::wifi_registered_callback(SL_WIFI_STATS_RESPONSE_EVENTS), stats);
        ASSERT_FALSE(booted::shell_command("exit", kGlobalPrompt).empty());
        EXPECT_EQ(sim::sdk::wifi_registered_callback(SL_WIFI_STATS_RESPONSE_EVENTS), stats);
        EXPECT_EQ(sim::sdk::wifi_registered_callback(SL_WIFI_SCAN_RESULT_EVENTS), scan);
        expect_no_stop();
    }));
}

struct ShellCase {
    const char* command;
    const char* prompt;  // the prompt's text: its name, then ">: "
};

void PrintTo(const ShellCase& shell, std::ostream* out) { *out << shell.command; }

class TestShellEnd : public testing::TestWithParam<ShellCase> {};

TEST_P(TestShellEnd, LeavingTheShellNeverHaltsTheDevice) {
    const ShellCase shell = GetParam();
    booted::expect_healthy(booted::run([&shell](booted::Device& d) {
        ASSERT_TRUE(booted::shell_open());
        provision_device_key();
        EXPECT_EQ(booted::shell_command("wifi_cli_test wifi_deinit"), "wifi_cli_test wifi_deinit\r\n\r\n917>: ");
        booted::sleep_ms(2000);
        EXPECT_EQ(booted::log_count(kPaused), 1u);
        // The shell boots the driver with its own configuration: checks resume.
        const std::string entered = booted::shell_command(shell.command, shell.prompt);
        ASSERT_FALSE(entered.empty()) << "no prompt " << shell.prompt;
        EXPECT_TRUE(booted::wait_log(kResumed, 10'000)) << "checks never resumed";
        booted::sleep_ms(3000);
        EXPECT_EQ(booted::log_count(kResumed), 1u);
        // Leaving it shuts the driver down again.
        ASSERT_FALSE(booted::shell_command("exit", kGlobalPrompt).empty());
        const size_t after_exit = booted::log_lines().size();
        booted::sleep_ms(30'000);
        EXPECT_EQ(count_from(kPaused, after_exit), 1u);
        EXPECT_EQ(count_from(kResumed, after_exit), 0u);
        expect_quiet_since(after_exit);
        expect_device_answers(d);
        expect_no_stop();
    }));
}

const ShellCase kShells[] = {
    {"wifi_rf_test", "wifi_rf_test>: "},   {"wifi_calibration", "wifi_calibration>: "},
    {"ble_test", "ble_per>: "},            {"ble_per_test", "ble_per>: "},
    {"ble_ibeacon", "ibeacon>: "},         {"ble_usart_echo", "ble_usart>: "},
};

INSTANTIATE_TEST_SUITE_P(EachShell, TestShellEnd, testing::ValuesIn(kShells),
                         [](const testing::TestParamInfo<ShellCase>& info) { return std::string(info.param.command); });

}  // namespace
