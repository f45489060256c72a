// The direct test mode shell: its start on its own boot of the network processor, the
// sub-commands' reports and refusals, the received packet count from the radio's state,
// and a start refused while another driver runs the network processor.
#include "ble_per_test/ble_test.h"

#include "cli/shell/cli_shell_line_test_support.h"
#include "nwp/ble_controller.h"
#include "nwp/nwp.h"
#include "sl_wifi.h"

namespace {

// The greeting the direct test mode shell prints on entry. CommandShell reads it off before the
// tests begin.
const std::string kGreeting =
    "\r\n+----------------------------+\r\n| Welcome to BLE Test shell! |\r\n+----------------------------+\r\n\r\n"
    "Tests the BLE GAP peripheral role.\r\n";

// The way the shell prints a notification: the prompt tag in bright cyan, the text, a colour
// reset, and an erase to the end of the line.
std::string label(const std::string& text) { return "\033[96m[ble_per]\033[0m " + text + "\033[0m\033[0K\r\n"; }

// What the start notified, read until its last notification (the address line or a
// failure) has come.
std::string start_notifications(PipeSide* terminal) {
    // Polls every 50 ms for up to 10 s. It stops at the address line, which ends a successful
    // start, or at "Failed".
    std::string notes;
    for (int waited = 0; waited < 10'000; waited += 50) {
        vexo_delay_ms(50);
        notes += shelltest::drain(terminal);
        if (notes.find("address") != std::string::npos || notes.find("Failed") != std::string::npos) break;
    }
    return notes;
}

// The simulated radio's direct test mode state, which the tests read and preset.
sim::nwp::BleTestModeState& radio() { return sim::nwp::model().ble().test_mode(); }

// The shell entered, its start's notifications read off.
struct Shell : shelltest::CommandShell {
    Shell() : CommandShell("ble_test", ble_test_command, 2048, "ble_per", kGreeting) {
        // The start notifications are drained here, so each later line() returns only that
        // command's reply.
        start_notes = start_notifications(terminal());
    }
    std::string start_notes;
};

TEST(BleTestShell, StartsOnItsOwnBootAndShutsTheDriverDownWhenItEnds) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        {
            Shell shell;
            EXPECT_NE(shell.start_notes.find(label("Wi-Fi initialization is successful")), std::string::npos)
                << shell.start_notes;
            EXPECT_NE(shell.start_notes.find("Local device address "), std::string::npos) << shell.start_notes;
            // While the shell runs, the processor carries the direct test mode configuration: coex
            // 12 and TCP/IP map 0x80000004.
            EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Ready);
            EXPECT_EQ(sim::nwp::model().boot_configuration().coex_mode, 12);
            EXPECT_EQ(sim::nwp::model().boot_configuration().tcp_ip_feature_bit_map, 0x80000004u);
            const std::string help = shell.line("help");
            for (const char* name : {"tx", "rx", "stop", "channel", "phy_rate", "payload_len", "payload_type"}) {
                EXPECT_NE(help.find(shelltest::cell(name)), std::string::npos) << name;
            }
        }
        // After the shell ends, the app's stop has shut down its own boot.
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Off);
    }));
}

TEST(BleTestShell, ReportsWithTheDefaultsAndTheSettings) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        // The defaults: channel 16 (2434 MHz), PHY 1Mbps, 32 bytes, PRBS9.
        EXPECT_EQ(shell.line("tx"), "Tx test mode started. Channel:2434Mhz, Phy:1Mbps, Payload_len:32, Payload_type:PRBS9");
        EXPECT_TRUE(radio().dtm_tx);
        EXPECT_EQ(radio().dtm_channel, 16);
        // A second tx is refused because the state is already Tx.
        EXPECT_EQ(shell.line("tx"), "\033[31mInvalid state\033[0m");
        // Settings are refused while a test runs. The guard names state 1 against the expected 0,
        // and the usage text follows.
        EXPECT_EQ(shell.line("channel 3"), "\033[31minvalid state 1; expected to be in state 0\r\n\033[0m"
                                           "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing");
        EXPECT_EQ(shell.line("stop"), "Tx mode stopped");
        EXPECT_FALSE(radio().dtm_tx);
        // After a stop the state is Idle, so a second stop is refused.
        EXPECT_EQ(shell.line("stop"), "\033[31mInvalid state\033[0m");

        // An accepted setting prints nothing.
        EXPECT_EQ(shell.line("channel 39"), "");
        EXPECT_EQ(shell.line("phy_rate 2"), "");
        EXPECT_EQ(shell.line("payload_len 251"), "");
        EXPECT_EQ(shell.line("payload_type 7"), "");
        EXPECT_EQ(shell.line("tx"),
                  "Tx test mode started. Channel:2480Mhz, Phy:125Kbps, Payload_len:251, Payload_type:Alt Zero Alt One");
        // phy_rate 2 was a table index; the radio received that row's value 3, printed as 125Kbps.
        EXPECT_EQ(radio().dtm_phy, 3);
        EXPECT_EQ(shell.line("stop"), "Tx mode stopped");
        // The settings outlive the stop: rx reuses the same channel and PHY.
        EXPECT_EQ(shell.line("rx"), "Rx test mode started. Channel:2480Mhz, Phy:125Kbps");
        EXPECT_TRUE(radio().dtm_rx);
        // Only the prefix is checked, since the count depends on the radio.
        EXPECT_EQ(shell.line("stop").rfind("Rx mode stopped, number of packets: ", 0), 0u);
    }));
}

TEST(BleTestShell, TheReceivedCountIsWhatTheRadioCounted) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        // Nothing on the air: nothing received, however long the test runs.
        ASSERT_EQ(shell.line("rx"), "Rx test mode started. Channel:2434Mhz, Phy:1Mbps");
        vexo_delay_ms(2000);
        EXPECT_EQ(shell.line("stop"), "Rx mode stopped, number of packets: 0");
        ASSERT_EQ(shell.line("rx"), "Rx test mode started. Channel:2434Mhz, Phy:1Mbps");
        // The reported count is whatever the radio counted, preset here.
        radio().dtm_rx_packets = 1234;
        EXPECT_EQ(shell.line("stop"), "Rx mode stopped, number of packets: 1234");
        // A transmitter test on the shell's channel and PHY (LE 1M, 32 bytes: one packet
        // every 625 us) for the half second the test runs, and a while more.
        radio().test_transmitter = sim::nwp::BleTestTransmitter{};
        ASSERT_EQ(shell.line("rx"), "Rx test mode started. Channel:2434Mhz, Phy:1Mbps");
        const uint64_t from = simtest::now_us();
        vexo_delay_ms(500);
        const std::string stopped = shell.line("stop");
        const uint64_t elapsed_us = simtest::now_us() - from;
        // The count is the number after the last space of the reply.
        const int packets = atoi(stopped.c_str() + stopped.rfind(' ') + 1);
        // 500 ms at one packet per 625 us is 500000 / 625 = 800 packets at least. The upper bound
        // allows for the whole elapsed time plus one packet.
        EXPECT_GE(packets, 800) << stopped;
        EXPECT_LE(packets, static_cast<int>(elapsed_us / 625 + 1)) << stopped;
        // On another channel it is not heard.
        EXPECT_EQ(shell.line("channel 17"), "");
        ASSERT_EQ(shell.line("rx"), "Rx test mode started. Channel:2436Mhz, Phy:1Mbps");
        vexo_delay_ms(500);
        EXPECT_EQ(shell.line("stop"), "Rx mode stopped, number of packets: 0");
    }));
}

TEST(BleTestShell, TheGuardsBoundsAndTheirUsages) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        const std::string numeric = "\033[31mexpected numeric argument\r\n\033[0m";
        const std::string payload_types =
            "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, "
            "4: 11111111, 5: 00000000, 6: 00001111, 7: 01010101";
        // Each refused line and its full output: the guard's message, then the command's usage.
        const struct {
            const char* line;
            std::string output;
        } cases[] = {
            {"channel 40", "\033[31margument out of bounds; expected >= 0, <= 39\r\n\033[0mUsage: channel <0..39>\r\n"
                           "  BLE channels 2402MHz to 2480MHz with 2MHz spacing"},
            {"channel -1", "\033[31margument out of bounds; expected >= 0, <= 39\r\n\033[0mUsage: channel <0..39>\r\n"
                           "  BLE channels 2402MHz to 2480MHz with 2MHz spacing"},
            {"channel", numeric + "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing"},
            {"phy_rate 4", "\033[31margument out of bounds; expected >= 0, <= 3\r\n\033[0mUsage: phy_rate <0..3>\r\n"
                           "  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps"},
            {"payload_len 252", "\033[31margument out of bounds; expected >= 1, <= 251\r\n\033[0mUsage: payload_len "
                                "<1..251>\r\n  Payload length"},
            {"payload_len 0", "\033[31margument out of bounds; expected >= 1, <= 251\r\n\033[0mUsage: payload_len "
                              "<1..251>\r\n  Payload length"},
            {"payload_type x", numeric + payload_types},
            {"payload_type 8", "\033[31margument out of bounds; expected >= 0, <= 7\r\n\033[0m" + payload_types},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            EXPECT_EQ(shell.line(c.line), c.output);
        }
        // Nothing changed.
        EXPECT_EQ(shell.line("tx"), "Tx test mode started. Channel:2434Mhz, Phy:1Mbps, Payload_len:32, Payload_type:PRBS9");
    }));
}

TEST(BleTestShell, AStartRefusedByARunningDriverOffersOnlyTheBuiltInsAndLeavesThatDriver) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        // Someone else's driver runs the network processor.
        const sl_wifi_device_configuration_t configuration{};
        // The driver is started before the shell, so the shell's own boot is refused.
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        {
            // Built without a greeting, so the test types the command itself and reads the start's
            // notifications.
            shelltest::CommandShell shell("ble_test", ble_test_command, 2048);
            const std::string typed = "ble_test\r";
            ASSERT_EQ(pipe_send(shell.terminal(), typed.data(), typed.size()), typed.size());
            const std::string notes = start_notifications(shell.terminal());
            EXPECT_NE(notes.find(kGreeting), std::string::npos) << notes;
            EXPECT_NE(notes.find(label("Wi-Fi Initialization Failed, Error Code : 0x12")), std::string::npos) << notes;
            // A failed start notifies no address.
            EXPECT_EQ(notes.find("address"), std::string::npos) << notes;
            const std::string help = shelltest::type_line(shell.terminal(), "help", "ble_per");
            EXPECT_EQ(help.find(shelltest::cell("tx")), std::string::npos) << help;
            EXPECT_NE(help.find(shelltest::cell("exit")), std::string::npos) << help;
            // The sub-commands were never registered.
            EXPECT_NE(shelltest::type_line(shell.terminal(), "tx", "ble_per").find("could not find command"),
                      std::string::npos);
            // exit leaves the nested shell for the outer one and prints nothing.
            EXPECT_EQ(shelltest::type_line(shell.terminal(), "exit", "917"), "");
        }
        // The shell did not own the boot, so the other driver keeps the processor running.
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Ready);
    }));
}

}  // namespace
