// "wifi_cli_test" typed in a shell: the network processor booted in each mode, shut
// down, and scans of the simulated air.
#include "wifi_cli_test/wifi_cli_test.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "sdk/wifi_events.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_callbacks/wifi_callbacks.h"

namespace {

using shelltest::Rig;

// Short names for the simulator's network processor model and its air. The tests read and change
// both directly, besides driving them through the shell.
sim::nwp::Model& model() { return sim::nwp::model(); }
sim::nwp::Air& air() { return sim::nwp::air(); }

// The shell's prompt. It appears in the text drained straight from the terminal, where it follows
// a command's output.
const std::string kPrompt = "\r\n917>: ";

// Runs one scenario with "wifi_cli_test" registered as a shell command. Every test passes a
// capture-less lambda, which converts to this function pointer.
void with_shell(void (*scenario)(Rig& rig)) { shelltest::with_command("wifi_cli_test", wifi_cli_test_command, scenario); }

using shelltest::output;

// Printed when no sub-command or an unknown one is given. The text after each hyphen in the
// wifi_init line is the number that selects that mode.
const std::string kUsage =
    "Usage:\r\n"
    "wifi_cli_test <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\twifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", \"eap-3\", "
    "\"transmit_test-6\"\r\n"
    "\twifi_deinit Deinit Wi-Fi interface\r\n"
    "\twifi_scan Start Wi-Fi scanning\r\n";

// Column header printed before the listed networks when a scan has results.
const std::string kScanHeader = "\r\n   SSID                 SECURITY NETWORK       BSSID      CHANNEL RSSI\r\n";

// The default air's three networks as the scan lists them, in the air's order.
const std::string kDefaultNetworks =
    "KovaHome                    2,     1,   02:4b:41:50:00:01,    6,  -42\r\n"
    "KovaCafe                    0,     1,   02:4b:41:50:00:02,   11,  -67\r\n"
    "KovaOffice                  7,     1,   02:4b:41:50:00:03,    1,  -58\r\n";

// An unknown sub-command such as "wifi_start" is treated like a missing one, and neither boots the
// network processor: its state stays Off.
TEST(WifiCliTest, NoSubCommandOrAnUnknownOnePrintsTheUsage) {
    with_shell([](Rig& rig) {
        EXPECT_EQ(output(rig, "wifi_cli_test"), kUsage);
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_start"), kUsage);
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
    });
}

// One row per wifi_init argument: the message expected and the boot configuration fields that
// differ between modes. The fields that are the same in every mode are checked as constants in the
// test.
struct ModeCase {
    const char* argument;  // after "wifi_init"
    const char* message;
    // The numeric fields below are compared one to one with the same-named fields of the boot
    // configuration.
    uint8_t region_code;
    uint16_t oper_mode;
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t config_feature_bit_map;
    // When false, the scan is expected to be refused with status 0xf.
    bool scans;  // the mode has a station that scans
};

// The empty argument and " 2" expect the same row, so wifi_init without a mode starts STA + AP.
// The " 6" row's feature bitmaps equal those of wifi_rf_test_configuration.
const ModeCase kModes[] = {
    {"", "Started STA + AP mode", 1, 9, 4, 0x80000814u, 0x20480000u, 0, 0x80000000u, 1, true},
    {" 0", "Started client mode", 1, 0, 0x81, 0x80020D0Cu, 0x28480000u, 0, 0x8000A100u, 0x04000001u, true},
    {" 1", "Started AP mode", 1, 6, 1, 0x10, 0x00080000u, 0, 0, 0, false},
    {" 2", "Started STA + AP mode", 1, 9, 4, 0x80000814u, 0x20480000u, 0, 0x80000000u, 1, true},
    {" 3", "Started enterprise client mode", 1, 2, 5, 0x80000804u, 0x28480000u, 0, 0xA100, 0, true},
    {" 6", "Started Transmit Test mode", 4, 8, 0x81, 0x80000004u, 0x20000000u, 0x40000000u, 0x80000000u, 1, false},
};

// Each mode boots the network processor with its configuration, scans as the mode
// allows, and wifi_deinit shuts it down again.
TEST(WifiCliTest, EachModeBootsItsConfigurationScansAndShutsDown) {
    with_shell([](Rig& rig) {
        // The default air is added once before the loop, so every scanning mode lists the same
        // three networks.
        air().add_default_access_points();
        for (const ModeCase& c : kModes) {
            SCOPED_TRACE(c.message);
            // Each wifi_init must boot exactly once more than before. This shows that the previous
            // row's wifi_deinit left the processor able to boot again.
            const uint32_t boots = model().boot_count();
            EXPECT_EQ(output(rig, std::string("wifi_cli_test wifi_init") + c.argument), c.message);
            // On failure the ASSERT returns from the whole scenario, ending the loop, because the
            // configuration checks below need a booted processor.
            ASSERT_EQ(model().state(), sim::nwp::State::Ready);
            EXPECT_EQ(model().boot_count(), boots + 1);
            const sim::nwp::BootConfiguration& boot = model().boot_configuration();
            // Boot option, MAC, band, coex, custom and BLE maps are the same in every mode.
            EXPECT_EQ(boot.boot_option, 0x31);
            EXPECT_FALSE(boot.mac_address.has_value());
            EXPECT_EQ(boot.band, 0);
            EXPECT_EQ(boot.region_code, c.region_code);
            EXPECT_EQ(boot.oper_mode, c.oper_mode);
            EXPECT_EQ(boot.coex_mode, 0);
            EXPECT_EQ(boot.feature_bit_map, c.feature_bit_map);
            EXPECT_EQ(boot.tcp_ip_feature_bit_map, c.tcp_ip_feature_bit_map);
            EXPECT_EQ(boot.custom_feature_bit_map, 0x80000000u);
            EXPECT_EQ(boot.ext_custom_feature_bit_map, c.ext_custom_feature_bit_map);
            EXPECT_EQ(boot.bt_feature_bit_map, c.bt_feature_bit_map);
            EXPECT_EQ(boot.ext_tcp_ip_feature_bit_map, c.ext_tcp_ip_feature_bit_map);
            EXPECT_EQ(boot.ble_feature_bit_map, 0u);
            EXPECT_EQ(boot.ble_ext_feature_bit_map, 0u);
            EXPECT_EQ(boot.config_feature_bit_map, c.config_feature_bit_map);

            // With the same air, each scanning mode prints the same three networks in the air's
            // order.
            if (c.scans) {
                EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan"),
                          "Scanning...\r\n3 scan results:\r\n" + kScanHeader + kDefaultNetworks + "End");
            } else {
                // No station in this mode: the network processor refuses the scan.
                EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan"), "Failed to scan Wi-Fi: 0xf\r\n");
            }
            // wifi_deinit prints nothing. The Off state it leaves behind is what lets the next
            // row's wifi_init boot.
            EXPECT_EQ(output(rig, "wifi_cli_test wifi_deinit"), "");
            EXPECT_EQ(model().state(), sim::nwp::State::Off);
        }
    });
}

// Covers numbers that parse but name no supported mode, arguments that do not parse, a second
// init, and a second deinit.
TEST(WifiCliTest, ModesNotSupportedABadNumberAndASecondInit) {
    with_shell([](Rig& rig) {
        // 4294967295 is the largest 32-bit value, so it parses and is refused as unsupported with
        // 0xb36. One past it, 4294967296 fails to parse, like "ap" and "-1" below.
        for (const char* mode : {"4", "5", "7", "4294967295"}) {
            EXPECT_EQ(output(rig, std::string("wifi_cli_test wifi_init ") + mode),
                      "Selected Wi-Fi mode is not supported. Try 'help'Failed to start Wi-Fi interface: 0xb36\r\n");
        }
        // Refused modes never reach a boot.
        EXPECT_EQ(model().boot_count(), 0u);
        // A mode that is no number prints only the usage.
        for (const char* mode : {"ap", "-1", "4294967296"}) {
            EXPECT_EQ(output(rig, std::string("wifi_cli_test wifi_init ") + mode),
                      std::string("wifi_cli_test wifi_init: illegal option -- ") + mode +
                          "\r\nusage: wifi_cli_test wifi_init wifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", "
                          "\"ble_coex\", \"client-0\", \"client_ipv6\", \"eap-3\", \"transmit_test-6\"\r\n");
        }
        EXPECT_EQ(model().boot_count(), 0u);

        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init 0"), "Started client mode");
        // A second init while running fails with 0x12 and leaves the first boot's configuration
        // (oper_mode 0) in place.
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init 1"), "Failed to start Wi-Fi interface: 0x12\r\n");
        EXPECT_EQ(model().boot_configuration().oper_mode, 0);
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_deinit"), "");
        // Once the processor is Off, another deinit fails with 0x11.
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_deinit"), "Failed to stop Wi-Fi interface: 0x11\r\n");
        // Without a running network processor the scan cannot start.
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan"), "Failed to scan Wi-Fi: 0x11\r\n");
    });
}

// A change of the air changes what the scan shows: a network leaves, another comes.
TEST(WifiCliTest, TheScanFollowsTheAir) {
    with_shell([](Rig& rig) {
        // Nothing has been added to the air yet, so the scan finds 0 results.
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init"), "Started STA + AP mode");
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan"), "Scanning...\r\n0 scan results:\r\n       BSSID      CHANNEL RSSI\r\nEnd");

        air().add_default_access_points();
        // Marking KovaCafe absent drops it from the scan while the other networks keep their
        // order.
        air().set_present(static_cast<size_t>(air().find("KovaCafe")), false);
        // Added after the defaults, so it is listed last; its Wpa2 security prints as 2.
        sim::nwp::AccessPoint lab;
        lab.ssid = "LabAP-2G";
        lab.bssid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        lab.channel = 13;
        lab.security = sim::nwp::Security::Wpa2;
        lab.rssi_dbm = -81;
        air().add_access_point(lab);
        // The extra argument is reported as unused, and the scan still runs.
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan extra"),
                  "wifi_cli_test wifi_scan not used arg\r\nScanning...\r\n3 scan results:\r\n" + kScanHeader +
                      "KovaHome                    2,     1,   02:4b:41:50:00:01,    6,  -42\r\n"
                      "KovaOffice                  7,     1,   02:4b:41:50:00:03,    1,  -58\r\n"
                      "LabAP-2G                    2,     1,   00:11:22:33:44:55,   13,  -81\r\n"
                      "End");
    });
}

// The scan lists at most 16 networks. A name of the full field length is printed whole, with no
// terminator needed.
TEST(WifiCliTest, TwentyNetworksListSixteenAndAFullLengthNameStaysInItsField) {
    with_shell([](Rig& rig) {
        for (int i = 0; i < 20; ++i) {
            sim::nwp::AccessPoint ap;
            // Network 0 gets a 34-byte name; the others are "Net1" to "Net19".
            ap.ssid = i == 0 ? std::string(34, 'N') : "Net" + std::to_string(i);
            ap.bssid = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i)};
            // Channels cycle through 1 to 13 and RSSI falls from -40 to -59, so each entry is
            // distinct.
            ap.channel = static_cast<uint8_t>(1 + i % 13);
            ap.rssi_dbm = static_cast<int8_t>(-40 - i);
            air().add_access_point(ap);
        }
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init"), "Started STA + AP mode");
        const std::string text = output(rig, "wifi_cli_test wifi_scan");
        // rfind at position 0 returning 0 means the text starts with this prefix.
        EXPECT_EQ(text.rfind("Scanning...\r\n16 scan results:\r\n" + kScanHeader, 0), 0u) << text;
        // The first name fills its 34 bytes without a terminator: exactly those are shown.
        EXPECT_NE(text.find(kScanHeader + std::string(34, 'N') + "    2,     1,   02:00:00:00:00:00,    1,  -40\r\n"),
                  std::string::npos)
            << text;
        // The listing keeps the air's order. Network 0 plus Net1 to Net15 make the 16 shown, and
        // Net16 onward are left out. The trailing space keeps "Net1" from matching "Net15".
        EXPECT_NE(text.find("Net15 "), std::string::npos);
        EXPECT_EQ(text.find("Net16 "), std::string::npos);
        // Counts the CRLFs after the header. Each listed network ends in one and the closing "End"
        // does not, so the count equals the entries listed.
        size_t lines = 0;
        for (size_t at = text.find(kScanHeader) + kScanHeader.size(); (at = text.find("\r\n", at)) != std::string::npos;
             at += 2) {
            ++lines;
        }
        EXPECT_EQ(lines, 16u);
    });
}

// A stand-in for the Wi-Fi service's scan callback: what it receives, and with what.
struct Owner {
    // How often the owner's callback ran, and the result count from its latest event.
    uint32_t calls = 0;
    uint32_t last_count = 0;
};
// Global, so the pointer registered with the callback stays valid beyond any one scenario.
Owner owner;
// Reads the first four bytes of the event data as the number of scan results; shorter or null data
// leaves last_count as it was.
sl_status_t owner_callback(sl_wifi_event_t, void* data, uint32_t data_length, void* arg) {
    Owner* o = static_cast<Owner*>(arg);
    ++o->calls;
    if (data != nullptr && data_length >= 4) std::memcpy(&o->last_count, data, 4);
    return SL_STATUS_OK;
}

// Clears the counts and registers the owner for scan result events. A failing ASSERT returns only
// from this helper.
void register_owner() {
    owner = Owner{};
    ASSERT_EQ(wifi_callbacks_register(SL_WIFI_SCAN_RESULT_EVENTS, owner_callback, &owner), SL_STATUS_OK);
}

// Checks that the SDK's scan-result slot again holds the owner's callback and argument.
void expect_owner_registered() {
    EXPECT_EQ(sim::sdk::wifi_registered_callback(SL_WIFI_SCAN_RESULT_EVENTS),
              (sim::sdk::WifiCallback{owner_callback, &owner}));
}

// The scan borrows the scan-result callback and gives it back; the owner's own scans
// reach it again.
TEST(WifiCliTest, TheScanGivesTheCallbackBack) {
    with_shell([](Rig& rig) {
        air().add_default_access_points();
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init 0"), "Started client mode");
        register_owner();
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan"),
                  "Scanning...\r\n3 scan results:\r\n" + kScanHeader + kDefaultNetworks + "End");
        // During the shell's scan the callback is borrowed, so the owner receives nothing.
        EXPECT_EQ(owner.calls, 0u);
        expect_owner_registered();
        const sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
        // The owner's own scan starts asynchronously. Its result reaches the owner within the 2000
        // ms waited below, carrying the air's 3 networks.
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration), SL_STATUS_IN_PROGRESS);
        vexo_delay_ms(2000);
        EXPECT_EQ(owner.calls, 1u);
        EXPECT_EQ(owner.last_count, 3u);
    });
}

// No answer within 10 s: status 7. The result that comes later goes to the owner of the
// callback, not into the freed results.
TEST(WifiCliTest, AScanWithoutAnswerTimesOutAndItsLateResultGoesToTheOwner) {
    with_shell([](Rig& rig) {
        air().add_default_access_points();
        // 12 s of scan time exceeds the shell's 10 s wait, so the shell gives up with status 7.
        model().station().set_scan_time_us(12'000'000);
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init 0"), "Started client mode");
        register_owner();
        const uint32_t start = vexo_get_tick();
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan"), "Scanning...\r\nFailed to scan Wi-Fi: 0x7\r\n");
        const uint32_t waited = vexo_get_tick() - start;
        EXPECT_GE(waited, 10000u);
        // The wait is measured in ticks and must end between 10000 and 10200 ms after the start.
        EXPECT_LT(waited, 10200u);
        expect_owner_registered();
        // About 12.5 s after the start, the late result has arrived and went to the owner: one
        // call with count 3.
        vexo_delay_ms(2500);
        EXPECT_EQ(owner.calls, 1u);
        EXPECT_EQ(owner.last_count, 3u);
    });
}

TEST(WifiCliTest, AFailedScanReportsItsStatusWithAnEmptyList) {
    with_shell([](Rig& rig) {
        air().add_default_access_points();
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init"), "Started STA + AP mode");
        // The scan completes with 0x1234. The shell prints the empty list first, then the failure
        // status.
        model().station().fail_next_scan_completion(0x1234);
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_scan"),
                  "Scanning...\r\n0 scan results:\r\n       BSSID      CHANNEL RSSI\r\nEndFailed to scan Wi-Fi: 0x1234\r\n");
    });
}

// A result event shorter than its count says: only the entries it holds are read.
TEST(WifiCliTest, AShortResultIsReadOnlyWithinItsLength) {
    with_shell([](Rig& rig) {
        EXPECT_EQ(output(rig, "wifi_cli_test wifi_init"), "Started STA + AP mode");
        // A 5 s scan keeps the simulated completion away during the 200 ms the test waits, so the
        // posted event is the only result.
        model().station().set_scan_time_us(5'000'000);
        const std::string line = "wifi_cli_test wifi_scan\r";
        // The command is written straight to the terminal so the test can post an event while the
        // scan waits.
        ASSERT_EQ(pipe_send(rig.terminal(), line.data(), line.size()), line.size());
        vexo_delay_ms(100);
        // A count of 5 and one whole entry, then half of the second.
        std::vector<uint8_t> data(8 + 46 + 23, 0);
        data[0] = 5;
        data[8] = 3;                        // channel
        data[10] = 50;                      // rssi
        data[11] = 1;                       // network type
        std::memcpy(&data[12], "Short", 5);  // ssid
        data[8 + 38] = 0xAA;                // bssid
        EXPECT_TRUE(model().post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT, data));
        vexo_delay_ms(100);
        // Takes everything written so far, including the echoed command and the prompt that
        // follows the output.
        const std::string text = shelltest::drain(rig.terminal());
        EXPECT_EQ(text, "wifi_cli_test wifi_scan\r\nScanning...\r\n1 scan results:\r\n" + kScanHeader +
                            "Short                       0,     1,   aa:00:00:00:00:00,    3,  -50\r\nEnd" + kPrompt)
            << text;
    });
}

}  // namespace
