// The iBeacon demonstration: its start on its own boot, the advertising and scan response
// bytes a phone sees, a phone's connections and disconnections, "exit" while connected,
// failed steps, and a start refused while another driver runs the network processor.
#include "ble_ibeacon/ble_ibeacon.h"

#include "cli/shell/cli_shell_line_test_support.h"
#include "nwp/ble_controller.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "sl_wifi.h"

namespace {

const std::string kGreeting =
    "\r\n+-------------------------------+\r\n| Welcome to BLE iBeacon shell! |\r\n"
    "+-------------------------------+\r\n\r\n"
    "This application emulates an iBeacon beacon named \"iBeaconKVX\" with the ability to connect to it\r\n";

// One notification as the shell prints it: the coloured "[ibeacon]" tag, the text, a colour reset
// and an erase to the end of the line, then CRLF.
std::string label(const std::string& text) { return "\033[96m[ibeacon]\033[0m " + text + "\033[0m\033[0K\r\n"; }

// The notification lines in what the shell printed (without the prompt's redraws).
std::string notifications(const std::string& printed) {
    const std::string start = "\033[96m[ibeacon]";
    const std::string end = "\033[0K\r\n";
    std::string lines;
    // The search resumes after each end marker; a start with no end yet stops the scan, so a line
    // still being printed is left out until more output is drained.
    for (size_t at = printed.find(start); at != std::string::npos; at = printed.find(start, at)) {
        const size_t stop = printed.find(end, at);
        if (stop == std::string::npos) break;
        lines += printed.substr(at, stop + end.size() - at);
        at = stop + end.size();
    }
    return lines;
}

// What the shell printed until the notifications hold `until` (or 10 s of simulated
// time passed).
std::string read_until(PipeSide* terminal, const std::string& until) {
    std::string printed;
    // 500 polls 20 ms apart, so at most 10 000 ms of simulated time.
    for (int waited = 0; waited < 10'000; waited += 20) {
        vexo_delay_ms(20);
        printed += shelltest::drain(terminal);
        if (notifications(printed).find(until) != std::string::npos) break;
    }
    return printed;
}

sim::nwp::BleController& controller() { return sim::nwp::model().ble(); }

// The demonstration entered from the outer shell; its start's notifications read off until
// `until` (by default the last line of a good start), "exit" typed at the end.
struct Shell {
    // By default it reads until the last two lines of a good start, the scan response success and
    // the second "Start advertising ...".
    explicit Shell(const std::string& until = label("Set Scan Response Data Success") + label("Start advertising ..."))
        : outer("ble_ibeacon", ble_ibeacon_command, 2048) {
        const std::string typed = "ble_ibeacon\r";
        EXPECT_EQ(pipe_send(terminal(), typed.data(), typed.size()), typed.size());
        const std::string printed = read_until(terminal(), until);
        // rfind at position 0 returning 0 means the output starts with the echo, the greeting and
        // the first prompt.
        EXPECT_EQ(printed.rfind("ble_ibeacon\r\n" + kGreeting + "\r\nibeacon>: ", 0), 0u) << printed;
        start_notes = notifications(printed);
    }
    // Typing "exit" on destruction must print nothing; the app is stopped on the way out.
    ~Shell() { EXPECT_EQ(shelltest::type_line(terminal(), "exit", "917"), ""); }
    std::string line(const std::string& text) { return shelltest::type_line(terminal(), text, "ibeacon"); }
    // The next notifications, until `until` has come.
    std::string next(const std::string& until) { return notifications(read_until(terminal(), until)); }
    PipeSide* terminal() const { return outer.terminal(); }

    shelltest::CommandShell outer;
    std::string start_notes;
};

// The bytes fill_advertising_data lays out: head, UUID, major 0x11 0x22, minor 0x33 0x44, measured
// power 0x33.
const std::vector<uint8_t> kAdvertisingData = {0x02, 0x01, 0x02, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xFB,
                                               0x0B, 0x57, 0xA2, 0x82, 0x28, 0x44, 0xCD, 0x91, 0x3A, 0x94,
                                               0xA1, 0x22, 0xBA, 0x12, 0x06, 0x11, 0x22, 0x33, 0x44, 0x33};

TEST(BleIBeacon, AdvertisesTheBeaconOnItsOwnBootAndShutsItDownOnExit) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        {
            // In range before the shell starts, so that "exit" comes while it is connected.
            sim::nwp::Phone phone;
            Shell shell;
            uint8_t address[RSI_DEV_ADDR_LEN] = {};
            ASSERT_EQ(rsi_bt_get_local_device_address(address), 0);
            uint8_t text[RSI_DEV_ADDR_STR_LEN] = {};
            rsi_6byte_dev_address_to_ascii(text, address);
            const std::string expected =
                label("Wi-Fi coex mode initialization is successful") + "VERSION" +
                label("Local device address " + std::string(reinterpret_cast<char*>(text))) +
                label("Local name set to: iBeaconKVX") + label("Start advertising ...") +
                label("Set Advertise Data Success") + label("Set Scan Response Data Success") +
                label("Start advertising ...");
            // The version line is the model's own; everything around it is exact.
            const size_t version_at = shell.start_notes.find(label("Wi-Fi coex mode initialization is successful"));
            ASSERT_EQ(version_at, 0u) << shell.start_notes;
            const size_t version_start = label("Wi-Fi coex mode initialization is successful").size();
            // The +2 keeps the line's CRLF in the cut.
            const size_t version_end = shell.start_notes.find("\r\n", version_start) + 2;
            const std::string version = shell.start_notes.substr(version_start, version_end - version_start);
            EXPECT_EQ(version.rfind("\033[96m[ibeacon]\033[0m Firmware version is: ", 0), 0u) << version;
            std::string got = shell.start_notes;
            got.replace(version_start, version.size(), "VERSION");
            EXPECT_EQ(got, expected);

            // The boot the demonstration made must carry its own configuration's values.
            EXPECT_EQ(sim::nwp::model().boot_configuration().coex_mode, 13);
            EXPECT_EQ(sim::nwp::model().boot_configuration().tcp_ip_feature_bit_map, 0x80000004u);
            EXPECT_EQ(sim::nwp::model().boot_configuration().config_feature_bit_map, 0x04000001u);

            const auto report = phone.scan();
            ASSERT_TRUE(report.has_value());
            EXPECT_TRUE(report->connectable);
            EXPECT_EQ(report->data, kAdvertisingData);
            // 0x0B is 11: the 10-character name plus one; the rest is padded to 31 zero bytes.
            std::vector<uint8_t> scan_response = {0x02, 0x01, 0x06, 0x0B, 0x09};
            for (char c : std::string("iBeaconKVX")) scan_response.push_back(static_cast<uint8_t>(c));
            scan_response.resize(31, 0);
            ASSERT_TRUE(report->scan_response.has_value());
            EXPECT_EQ(*report->scan_response, scan_response);
            EXPECT_EQ(controller().local_name(), "iBeaconKVX");

            // Connect, disconnect, connect again from farther away; "exit" while connected.
            // The report shows the phone's signal as the air has it.
            const int8_t signals[2] = {-58, -77};
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                // The second connection comes from farther away, so the reported RSSI must change
                // to -77.
                if (round == 1) phone.set_rssi_dbm(signals[1]);
                ASSERT_TRUE(phone.connect());
                uint8_t remote[RSI_DEV_ADDR_STR_LEN] = {};
                const sim::nwp::BleAddress shown = phone.address();
                rsi_6byte_dev_address_to_ascii(remote, shown.data());
                const std::string connected =
                    "Connected to address : " + std::string(reinterpret_cast<char*>(remote)) + " RSSI : ";
                const std::string notes = shell.next(" RSSI : ");
                // Compares the tag prefix of a label followed by the connected text, since the
                // RSSI and the line's end vary.
                EXPECT_EQ(notes.rfind(label(connected).substr(0, label(connected).find(connected)) + connected, 0), 0u)
                    << notes;
                // Skips the 8 characters of " RSSI : " to parse the number after it.
                const int rssi = atoi(notes.c_str() + notes.find(" RSSI : ") + 8);
                EXPECT_EQ(rssi, signals[round]) << notes;
                // The controller stops advertising while a phone is connected; it advertises again
                // only after the disconnection.
                EXPECT_FALSE(controller().advertising());
                // The second round ends connected, so the shell's destructor sends "exit" while
                // the phone is still connected.
                if (round == 1) break;
                ASSERT_TRUE(phone.disconnect());
                EXPECT_EQ(shell.next(label("Start advertising ...")),
                          label("Disconnected") + label("Start advertising ..."));
                EXPECT_TRUE(controller().advertising());
            }
            EXPECT_EQ(shell.line("help").find("could not"), std::string::npos);
        }
        // Once the shell is gone, the worker's deinit has shut the processor down.
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Off);
    }));
}

// A failed step notifies its message and ends the worker: nothing advertises, the network
// processor it booted is shut down, and the shell stays open until "exit".
TEST(BleIBeacon, AFailedStepEndsTheWorker) {
    const struct {
        sim::nwp::BleOp op;
        const char* message;
    } cases[] = {
        {sim::nwp::BleOp::SetLocalName, "Failed to set local name, error code : 4e01"},
        {sim::nwp::BleOp::GetLocalName, "Failed to get local name, error code : 4e01"},
        {sim::nwp::BleOp::SetAdvertiseData, "Set Advertise Data Failed, error code : 4e01"},
        {sim::nwp::BleOp::SetScanResponseData, "Set Scan Response Data Failed, error code : 4e01"},
        {sim::nwp::BleOp::StartAdvertising, "Failed to start advertising, error code : 4e01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_SIM_OK(simtest::run_with_scrubber([&c] {
            // Each case fails one step with status 0x4E01, printed by "%lx" as "4e01".
            controller().fail(c.op, 0x4E01);
            Shell shell(label(c.message));
            EXPECT_NE(shell.start_notes.find(label(c.message)), std::string::npos) << shell.start_notes;
            // Gives the worker time to shut the processor down after its failure.
            vexo_delay_ms(100);
            EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Off);
            EXPECT_FALSE(controller().advertising());
            // After the failure the worker sends nothing more, though the shell stays open.
            EXPECT_EQ(notifications(shelltest::drain(shell.terminal())), "");
        }));
    }
}

TEST(BleIBeacon, AStartRefusedByARunningDriverOffersOnlyTheBuiltInsAndLeavesThatDriver) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        const sl_wifi_device_configuration_t configuration{};
        // Another driver boots first, so the demonstration's own boot is refused.
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        {
            // The refused boot is the only notification; the worker then just waits for the stop.
            Shell shell(label("Wi-Fi Initialization Failed, Error Code : 0x12"));
            EXPECT_EQ(shell.start_notes, label("Wi-Fi Initialization Failed, Error Code : 0x12"));
            const std::string help = shell.line("help");
            std::string names;
            // Only the first green span of the help output is taken.
            for (size_t at = help.find("\033[32m"); at != std::string::npos && at < help.size();) {
                names = help.substr(at + 5, help.find("\033[0m", at) - at - 5);
                break;
            }
            // With an empty registry only the built-ins "help", "exit" and "?" are listed.
            EXPECT_EQ(names, shelltest::cell("help") + shelltest::cell("exit") + shelltest::cell("?") + "\r\n") << help;
            EXPECT_NE(shell.line("advertise").find("could not find command"), std::string::npos);
        }
        // The driver that booted first is left running, since the worker does no deinit on a
        // refused boot.
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Ready);
    }));
}

}  // namespace
