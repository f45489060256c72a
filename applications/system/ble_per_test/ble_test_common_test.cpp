// What both BLE radio test shells share: the nested shell (sub-commands only after a
// start that succeeded, the app stopped once after the shell), the boot configuration,
// the network processor's boot and shutdown by ownership, and the numeric guard.
#include <string>

#include "ble_per_test/ble_test_i.h"
#include "cli/shell/cli_shell_line_test_support.h"
#include "nwp/nwp.h"

namespace {

// ---- The nested shell

int starts;
// Counts the calls to stop; the tests check it before and after the shell ends.
int stops;
// Records the app that stop received, so a test can check it is the one start returned.
void* stopped_app;
bool start_succeeds;
// The app the fake start returns. The first sub-command prints it as its context.
char app_text[] = "the app";

// The greeting that CommandShell waits for after entering the nested shell.
void motd(void*) { printf("Hi\r\n"); }
// Returns null when start_succeeds is false, which acts as a start that failed.
void* start(CliShell*) {
    ++starts;
    return start_succeeds ? app_text : nullptr;
}
void stop(void* app) {
    ++stops;
    stopped_app = app;
}
// Echoes its context and the arguments left after the command name, showing what the nested shell
// hands over.
void first(PipeSide*, VexoString* args, void* context) {
    printf("first of %s with [%s]", static_cast<const char*>(context), vexo_string_get_cstr(args));
}
void second(PipeSide*, VexoString*, void*) { printf("second"); }

// Two sub-commands; kShell's count of 2 must match this array.
const BleTestSubCommand kCommands[] = {{"first", first}, {"second", second}};
const BleTestShell kShell = {motd, start, stop, kCommands, 2};

// Adapts ble_test_shell_run to a command callback, so CommandShell can enter it as "nested".
void run_shell(PipeSide* pipe, VexoString*, void*) { ble_test_shell_run(pipe, &kShell); }

TEST(BleTestShellRun, AStartThatSucceedsGetsItsSubCommandsWithTheAppAndIsStoppedOnce) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start_succeeds = true;
        {
            shelltest::CommandShell shell("nested", run_shell, 2048, "ble_per", "Hi\r\n");
            EXPECT_EQ(starts, 1);
            // The command name is stripped, so first sees only "1 2" and the app as its context.
            EXPECT_EQ(shell.line("first 1 2"), "first of the app with [1 2]");
            EXPECT_EQ(shell.line("second"), "second");
            const std::string help = shell.line("help");
            EXPECT_NE(help.find(shelltest::cell("first")), std::string::npos) << help;
            EXPECT_NE(help.find(shelltest::cell("second")), std::string::npos) << help;
            // The app is not stopped while the shell still runs.
            EXPECT_EQ(stops, 0);
        }
        // Leaving the scope exits the nested shell, and only then is the app stopped, exactly once
        // and with the app that start returned.
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(stopped_app, app_text);
    }));
}

TEST(BleTestShellRun, AStartThatFailsLeavesOnlyTheBuiltInsAndNothingToStop) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start_succeeds = false;
        {
            shelltest::CommandShell shell("nested", run_shell, 2048, "ble_per", "Hi\r\n");
            // Without an app, the sub-commands are never registered.
            EXPECT_NE(shell.line("first").find("could not find command `first`"), std::string::npos);
            const std::string help = shell.line("help");
            EXPECT_EQ(help.find("second"), std::string::npos) << help;
            // The built-in exit is still offered, so the user can leave.
            EXPECT_NE(help.find(shelltest::cell("exit")), std::string::npos) << help;
        }
        EXPECT_EQ(starts, 1);
        // Start ran, but with no app there is nothing to stop.
        EXPECT_EQ(stops, 0);
    }));
}

// ---- The boot

TEST(BleTestBoot, TheConfigurationOfBothShells) {
    // Being constexpr, the configuration is built at compile time, as the static_assert on the
    // coex mode proves.
    constexpr sl_wifi_device_configuration_t per = ble_test_boot_configuration(13, 0x80000000u);
    static_assert(per.boot_config.coex_mode == 13);
    EXPECT_EQ(per.boot_option, 0x31);
    EXPECT_EQ(per.mac_address, nullptr);
    EXPECT_EQ(per.band, SL_WIFI_BAND_MODE_2_4GHZ);
    EXPECT_EQ(per.region_code, SL_WIFI_REGION_US);
    EXPECT_EQ(per.boot_config.oper_mode, SL_WIFI_CLIENT_MODE);
    EXPECT_EQ(per.boot_config.tcp_ip_feature_bit_map, 0x80000000u);
    EXPECT_EQ(per.boot_config.feature_bit_map, 0xB0u);
    EXPECT_EQ(per.boot_config.custom_feature_bit_map, 0x80000000u);
    EXPECT_EQ(per.boot_config.ext_custom_feature_bit_map, 0xA0480000u);
    EXPECT_EQ(per.boot_config.bt_feature_bit_map, 0xC0000000u);
    EXPECT_EQ(per.boot_config.ext_tcp_ip_feature_bit_map, 0x80000000u);
    EXPECT_EQ(per.boot_config.ble_feature_bit_map, 0xE81E1A50u);
    EXPECT_EQ(per.boot_config.ble_ext_feature_bit_map, 0x4C02u);
    EXPECT_EQ(per.boot_config.config_feature_bit_map, 1u);
    // The direct test mode's configuration differs only in the coex mode and the TCP/IP feature
    // map; the BLE map is the same.
    constexpr sl_wifi_device_configuration_t dtm = ble_test_boot_configuration(12, 0x80000004u);
    EXPECT_EQ(dtm.boot_config.coex_mode, 12);
    EXPECT_EQ(dtm.boot_config.tcp_ip_feature_bit_map, 0x80000004u);
    EXPECT_EQ(dtm.boot_config.ble_feature_bit_map, 0xE81E1A50u);
}

TEST(BleTestBoot, OnlyItsOwnBootIsShutDown) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        constexpr sl_wifi_device_configuration_t configuration = ble_test_boot_configuration(13, 0x80000000u);
        bool booted = false;
        ASSERT_EQ(ble_test_nwp_boot(&configuration, &booted), SL_STATUS_OK);
        EXPECT_TRUE(booted);
        EXPECT_EQ(sim::nwp::model().boot_configuration().coex_mode, 13);
        // A second boot is refused while this one runs, and owns nothing.
        bool again = true;
        // The processor already runs, so the second boot fails, and again is set to false even
        // though it was passed as true.
        EXPECT_EQ(ble_test_nwp_boot(&configuration, &again), SL_STATUS_ALREADY_INITIALIZED);
        EXPECT_FALSE(again);
        // This sentinel shows that a shutdown without ownership does not write *status.
        sl_status_t status = 0x1234;
        EXPECT_FALSE(ble_test_nwp_shutdown(again, &status));
        EXPECT_EQ(status, 0x1234u);
        // The refused shutdown left the running processor alone.
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Ready);
        EXPECT_TRUE(ble_test_nwp_shutdown(booted, &status));
        EXPECT_EQ(status, SL_STATUS_OK);
        // Only the owning boot's shutdown turns the processor off.
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Off);
    }));
}

// ---- The numeric guard

std::string* captured;
// Appends each chunk of thread stdout to the string the guard helper points captured at.
void capture(const char* data, size_t size, void*) { captured->append(data, size); }

// The guard on `text`; what it printed in `printed`.
bool guard(uint8_t state, const char* text, uint8_t min, uint8_t max, uint8_t* value, std::string* printed) {
    // Calls the guard with expected state 0 and returns everything it printed.
    std::string output;
    captured = &output;
    vexo_thread_set_stdout_callback(capture, nullptr);
    VexoString* args = vexo_string_alloc_set_str(text);
    const bool accepted = ble_test_check_number(state, args, 0, min, max, value);
    vexo_string_free(args);
    (void)vexo_thread_stdout_flush();
    vexo_thread_set_stdout_callback(nullptr, nullptr);
    *printed = output;
    return accepted;
}

TEST(BleTestGuard, StateNumberAndBoundsAreCheckedInThatOrder) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        std::string printed;
        uint8_t value = 99;
        // The state is checked first: "5" is within bounds, yet it is refused for the state.
        EXPECT_FALSE(guard(2, "5", 0, 39, &value, &printed));
        EXPECT_EQ(printed, "\033[31minvalid state 2; expected to be in state 0\r\n\033[0m");
        // A non-numeric argument in a wrong state still reports the state, not the argument.
        EXPECT_FALSE(guard(1, "x", 0, 39, &value, &printed));
        EXPECT_EQ(printed, "\033[31minvalid state 1; expected to be in state 0\r\n\033[0m");
        // Empty, blank or sign-only text is not a number.
        for (const char* text : {"", "x", "  ", "-"}) {
            EXPECT_FALSE(guard(0, text, 0, 39, &value, &printed)) << text;
            EXPECT_EQ(printed, "\033[31mexpected numeric argument\r\n\033[0m") << text;
        }
        // 256 is refused rather than wrapped to 0, and so are the int extremes.
        for (const char* text : {"40", "-1", "256", "2147483647", "-2147483648"}) {
            EXPECT_FALSE(guard(0, text, 0, 39, &value, &printed)) << text;
            EXPECT_EQ(printed, "\033[31margument out of bounds; expected >= 0, <= 39\r\n\033[0m") << text;
        }
        // The lower bound counts too: 0 is below min 1.
        EXPECT_FALSE(guard(0, "0", 1, 255, &value, &printed));
        EXPECT_EQ(printed, "\033[31margument out of bounds; expected >= 1, <= 255\r\n\033[0m");
        // No refusal above wrote value, so it still holds 99.
        EXPECT_EQ(value, 99);
        EXPECT_TRUE(guard(0, "39", 0, 39, &value, &printed));
        EXPECT_EQ(value, 39);
        // An accepted number prints nothing.
        EXPECT_EQ(printed, "");
        // 255, the top of uint8_t, is accepted as max.
        EXPECT_TRUE(guard(0, "255", 1, 255, &value, &printed));
        EXPECT_EQ(value, 255);
    }));
}

}  // namespace
