// The packet error rate test shell's app: its start on its own boot of the network
// processor (each step notified), the sub-commands it adds, its stop, and the starts that
// fail, at each step, leaving only the built-in commands and no network processor of
// someone else's shut down.
#include <string>

#include "ble_per_test/ble_per_test_test_support.h"
#include "sdk/wifi_events.h"
#include "sl_wifi.h"

namespace {

using namespace pertest;

// The sub-commands the app adds. The tests look for each one in the help output: every one must be
// listed after a good start, and none after a refused or failed start.
const char* const kSubCommands[] = {"tx",           "rx",   "stop",    "channel", "phy_rate", "payload_len",
                                    "payload_type", "mode", "hopping", "tx_power"};

// Builds the version notification from the model's default firmware version. The chip and ROM ids
// are printed in hex with no separator between them and the other fields in decimal, so the
// expected text follows whatever the model reports.
std::string version_text() {
    const sim::nwp::FirmwareVersion v = sim::nwp::kDefaultFirmwareVersion;
    char text[64];
    snprintf(text, sizeof text, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major, v.minor,
             v.security_version, v.patch_num, v.customer_id, v.build_num);
    return text;
}

// Prints the model's default BLE address from its last byte to its first: index 5 comes first in
// the text and index 0 last.
std::string address_text() {
    const sim::nwp::Mac a = sim::nwp::kDefaultBleAddress;
    char text[32];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
    return text;
}

// The start's notifications, in order, and what the SDK printed on the pipe.
TEST(BlePerTestApp, StartsOnItsOwnBootNotifyingEachStep) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        simtest::collect_log();
        // The boot count is taken before the shell is made, so the check below sees exactly one
        // boot made by this start.
        const uint32_t boots = model().boot_count();
        {
            Shell shell;
            const std::vector<std::string> notes = notifications(shell.started);
            const std::vector<std::string> expected = {
                "Wireless Initialization Success",
                "Set Region Success",
                "Disable WLAN radio success",
                version_text(),
                "Local device address : " + address_text(),
                "Local name set to: BLE_PERIPHERAL",
                "start_app: 1",
            };
            EXPECT_EQ(notes, expected) << shell.started;
            // The SDK's own print, on the pipe, between the radio's and the version's.
            const size_t printed = shell.started.find("\r\n" + version_text() + "\r\n");
            EXPECT_NE(printed, std::string::npos) << shell.started;
            EXPECT_GT(printed, shell.started.find("Disable WLAN radio success"));
            EXPECT_LT(printed, shell.started.find(label(version_text())));

            EXPECT_EQ(model().state(), sim::nwp::State::Ready);
            EXPECT_EQ(model().boot_count(), boots + 1);
            EXPECT_EQ(model().region(), 1);
            EXPECT_FALSE(model().wlan_radio_enabled());
            EXPECT_EQ(model().ble().local_name(), "BLE_PERIPHERAL");
            EXPECT_NE(simtest::collected_log().find("[BLEPerTestApp] \033[0mStarting"), std::string::npos);

            // The sub-commands, and nothing started yet.
            const std::string help = shell.line("help");
            for (const char* name : kSubCommands) EXPECT_NE(help.find(shelltest::cell(name)), std::string::npos) << name;
            EXPECT_FALSE(radio().per_transmitting);
            EXPECT_FALSE(radio().per_receiving);
        }
        // Leaving shuts the driver down and logs its status.
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
        const std::string& log = simtest::collected_log();
        EXPECT_NE(log.find("[BLEPerTestApp] \033[0mStopping"), std::string::npos) << log;
        EXPECT_NE(log.find("[BLEPerTestApp] \033[0mWi-Fi deinit status: 0x00000000"), std::string::npos) << log;
    }));
}

// The network processor is booted anew with the test's own configuration.
TEST(BlePerTestApp, BootsTheNetworkProcessorWithItsOwnConfiguration) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        // The shell's constructor waits until the start has notified its last step, so these are
        // the values this start booted with. The numbers are compared exactly as given.
        const sim::nwp::BootConfiguration& boot = model().boot_configuration();
        EXPECT_EQ(boot.boot_option, 0x31);
        EXPECT_FALSE(boot.mac_address.has_value());
        EXPECT_EQ(boot.band, 0);
        EXPECT_EQ(boot.region_code, 1);
        EXPECT_EQ(boot.oper_mode, 0);
        EXPECT_EQ(boot.coex_mode, 13);
        EXPECT_EQ(boot.feature_bit_map, 0xB0u);
        EXPECT_EQ(boot.tcp_ip_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.custom_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.ext_custom_feature_bit_map, 0xA0480000u);
        EXPECT_EQ(boot.bt_feature_bit_map, 0xC0000000u);
        EXPECT_EQ(boot.ext_tcp_ip_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.ble_feature_bit_map, 0xE81E1A50u);
        EXPECT_EQ(boot.ble_ext_feature_bit_map, 0x4C02u);
        EXPECT_EQ(boot.config_feature_bit_map, 1u);
    }));
}

// A start refused because another driver runs the network processor: the built-ins only,
// nothing to stop, and that driver still runs.
TEST(BlePerTestApp, AStartRefusedByARunningDriverOffersOnlyTheBuiltInsAndLeavesThatDriver) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        simtest::collect_log();
        const sl_wifi_device_configuration_t configuration{};
        // Another driver is initialised before the shell exists, so the app's own initialisation
        // fails with the code shown in the first expected notification.
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        {
            Shell shell;
            const std::vector<std::string> expected = {"Wireless initialization failed, error code: 0x00000012",
                                                       "Failed to start BLE PER test"};
            EXPECT_EQ(notifications(shell.started), expected) << shell.started;
            const std::string help = shell.line("help");
            // None of the sub-commands is listed, but the built-in exit still is, and typing tx
            // finds no command.
            for (const char* name : kSubCommands) EXPECT_EQ(help.find(shelltest::cell(name)), std::string::npos) << name;
            EXPECT_NE(help.find(shelltest::cell("exit")), std::string::npos) << help;
            EXPECT_NE(shell.line("tx").find("could not find command `tx`"), std::string::npos);
        }
        // The other driver's processor is still Ready, and no deinit status is logged: the refused
        // start shut down nothing it had not booted. Stopping is still logged.
        EXPECT_EQ(model().state(), sim::nwp::State::Ready);
        EXPECT_EQ(simtest::collected_log().find("Wi-Fi deinit status"), std::string::npos);
        EXPECT_NE(simtest::collected_log().find("[BLEPerTestApp] \033[0mStopping"), std::string::npos);
    }));
}

// A failure at a later step: its message, then the start's failure; the app's own boot is
// shut down and no sub-command is added.
struct LaterFailure {
    // Used by SCOPED_TRACE to name the failing step.
    const char* name;
    // Arms the failure in the model before the shell is made, so the start meets it.
    void (*inject)();
    // The expected notifications before the start's own failure line. "VERSION" and "ADDRESS" are
    // placeholders, replaced with version_text() and address_text() when the list is built.
    std::vector<std::string> notes;
};

// Each entry fails one step, and its notes list every earlier step's success. Together they fix
// the order: initialisation, region, radio, version, address, set name, get name. The last code,
// -3, is printed as its 32-bit two's complement, 0xFFFFFFFD.
const LaterFailure kLaterFailures[] = {
    {"region", [] { model().fail_command(sim::nwp::Command::SetRegion, 0x21); },
     {"Wireless Initialization Success", "Failed to set region, error code: 0x00000021"}},
    {"radio", [] { model().fail_command(sim::nwp::Command::DisableRadio, 0x22); },
     {"Wireless Initialization Success", "Set Region Success", "Failed to disable WLAN radio, error code: 0x00000022"}},
    {"version", [] { model().fail_command(sim::nwp::Command::FirmwareVersion, 0x23); },
     {"Wireless Initialization Success", "Set Region Success", "Disable WLAN radio success",
      "Failed to fetch firmware version, error code: 0x00000023"}},
    {"address", [] { model().fail_command(sim::nwp::Command::BleAddress, 0x24); },
     {"Wireless Initialization Success", "Set Region Success", "Disable WLAN radio success", "VERSION",
      "Failed to get local device address, error code: 0x00000024"}},
    {"set name", [] { model().ble().fail(sim::nwp::BleOp::SetLocalName, 0x4E12); },
     {"Wireless Initialization Success", "Set Region Success", "Disable WLAN radio success", "VERSION", "ADDRESS",
      "Failed to set local name, error code: 0x00004E12"}},
    {"get name", [] { model().ble().fail(sim::nwp::BleOp::GetLocalName, -3); },
     {"Wireless Initialization Success", "Set Region Success", "Disable WLAN radio success", "VERSION", "ADDRESS",
      "Failed to get local name, error code: 0xFFFFFFFD"}},
};

TEST(BlePerTestApp, AFailureAtAnyLaterStepShutsItsOwnBootDownAndAddsNoSubCommands) {
    for (size_t i = 0; i < sizeof kLaterFailures / sizeof kLaterFailures[0]; ++i) {
        SCOPED_TRACE(kLaterFailures[i].name);
        // The lambda passed to run_with_scrubber captures nothing, so the index reaches it through
        // this static, which is set before each run.
        static size_t which;
        which = i;
        EXPECT_SIM_OK(simtest::run_with_scrubber([] {
            const LaterFailure& failure = kLaterFailures[which];
            // The failure is injected before the Shell's constructor types ble_per_test, so the
            // start hits it.
            failure.inject();
            {
                Shell shell;
                std::vector<std::string> expected;
                for (const std::string& note : failure.notes) {
                    if (note == "VERSION") {
                        expected.push_back(version_text());
                    } else if (note == "ADDRESS") {
                        expected.push_back("Local device address : " + address_text());
                    } else {
                        expected.push_back(note);
                    }
                }
                expected.push_back("Failed to start BLE PER test");
                EXPECT_EQ(notifications(shell.started), expected) << shell.started;
                // The processor is already Off inside the scope. The failed start shut its own
                // boot down before the shell was left, not at exit.
                EXPECT_EQ(model().state(), sim::nwp::State::Off);
                // Stop is unknown here, which shows that no sub-command was added.
                EXPECT_NE(shell.line("stop").find("could not find command `stop`"), std::string::npos);
            }
            EXPECT_EQ(model().state(), sim::nwp::State::Off);
        }));
    }
}

// The test takes over no event callback: those registered before are there after it.
TEST(BlePerTestApp, LeavesTheEventCallbacksAsItFoundThem) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        // The marker's address is the context stored with each callback, and the final check
        // compares it.
        static int marker;
        const sl_wifi_callback_function_t callback = [](sl_wifi_event_t, void*, uint32_t, void*) -> sl_status_t {
            return SL_STATUS_OK;
        };
        // A callback is registered in every event group before the shell starts, so any group the
        // test replaced would show a different pair afterwards.
        for (uint32_t group = 0; group < SL_WIFI_EVENT_GROUP_COUNT; ++group) {
            ASSERT_EQ(sli_wifi_set_callback(static_cast<sl_wifi_event_group_t>(group), callback, nullptr, &marker),
                      SL_STATUS_OK);
        }
        {
            Shell shell;
            // A receive run is started and stopped, so the test-mode path runs between the
            // registration and the check.
            EXPECT_NE(shell.type("rx").output.find("BLE PER test Rx started"), std::string::npos);
            (void)shell.next_notification();
            EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");
        }
        for (uint32_t group = 0; group < SL_WIFI_EVENT_GROUP_COUNT; ++group) {
            // Each group must still hold the same callback and context pair it held before the
            // shell ran.
            EXPECT_EQ(sim::sdk::wifi_registered_callback(static_cast<sl_wifi_event_group_t>(group)),
                      (sim::sdk::WifiCallback{callback, &marker}))
                << group;
        }
    }));
}

}  // namespace
