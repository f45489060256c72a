// The packet error rate test shell's sub-commands against their exact output: the
// reports of tx and rx with the defaults and with every setter's field, stop in each
// state, the numeric guard's refusals with each usage, the setters refused outside Idle,
// and a test the controller refuses.
#include <string>

#include "ble_per_test/ble_per_test_test_support.h"

namespace {

using namespace pertest;

// Runs the sub-commands in a simulated shell and compares their exact text with strings built
// here: the usages, the guard's red messages from bounds and wrong_state, and the reports from
// tx_report and rx_report with the defaults in TxFields. Each test types lines into Shell, reads
// back the request the simulated radio received, and consumes status notifications with
// next_notification after each burst transmit or receive start. Failures injected through
// model().ble().fail show which state each refusal leaves.
const std::string kUsageChannel = "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing";
const std::string kUsagePhy = "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps";
const std::string kUsagePayloadLen = "Usage: payload_len <1..255>\r\n  Payload length";
const std::string kUsagePayloadType =
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: 11111111, "
    "5: 00000000, 6: 00001111, 7: 01010101";
const std::string kUsageHopping =
    "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping";
const std::string kUsageTxPower =
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by Country "
    "region";
// The guard's messages are wrapped in the ANSI red start \033[31m and the reset \033[0m.
const std::string kNumeric = "\033[31mexpected numeric argument\r\n\033[0m";

// bounds(0, 39) is what channel 40 and channel -1 produce.
std::string bounds(int min, int max) {
    return "\033[31margument out of bounds; expected >= " + std::to_string(min) + ", <= " + std::to_string(max) +
           "\r\n\033[0m";
}
// The expected state is always 0, Idle; the tests pass 1 while a transmit test runs and 2 while a
// receive test runs.
std::string wrong_state(int state) {
    return "\033[31minvalid state " + std::to_string(state) + "; expected to be in state 0\r\n\033[0m";
}

// The untouched transmit request reports these values: the access address 0x7176 << 16 | 0x4129 =
// 0x71764129, PHY value 2, channel 10, power 127 and burst mode 0.
struct TxFields {
    int access_addr_hi = 0x7176, access_addr_lo = 0x4129;
    int pkt_len = 32, phy_rate = 2, channel = 10, payload_type = 0, tx_power = 127, transmit_mode = 0,
        freq_hop_en = 0;
};

// %X prints uppercase hex with no prefix and no leading zeros, as the report's 0x%lX does after
// its literal 0x.
std::string hex(int value) {
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
}

// The fields that TxFields leaves out are ones no setter touches; cmd id 0x13 is the 19 that the
// first test reads from the sent request.
std::string tx_report(const TxFields& f) {
    return "BLE PER test Tx started\r\ncmd id: 0x13\r\nenable: 1\r\naccess_addr: 0x" +
           hex(f.access_addr_hi << 16 | f.access_addr_lo) + "\r\npkt_len: " + std::to_string(f.pkt_len) +
           "\r\nphy_rate: " + std::to_string(f.phy_rate) + "\r\nrx_chnl_num: " + std::to_string(f.channel) +
           "\r\ntx_chnl_num: " + std::to_string(f.channel) + "\r\nscrambler_seed: 0\r\npayload_type: " +
           std::to_string(f.payload_type) + "\r\nle_chnl_type: 1\r\ntx_power: " + std::to_string(f.tx_power) +
           "\r\ntransmit_mode: " + std::to_string(f.transmit_mode) + "\r\nfreq_hop_en: " +
           std::to_string(f.freq_hop_en) + "\r\nant_sel: 2\r\ninter_pkt_gap: 0\r\npll_mode: 0\r\nrf_type: 1\r\n"
           "rf_chain: 2\r\n";
}

// Only the PHY and the channel vary, since they are the only fields the setters write to the
// receive request; cmd id 0x14 is 20.
std::string rx_report(int phy_rate, int channel) {
    return "BLE PER test Rx started\r\ncmd id: 0x14\r\nenable: 1\r\naccess_addr: 0x71764129\r\n"
           "ext_data_len_indication: 1\r\nphy_rate: " +
           std::to_string(phy_rate) + "\r\nrx_chnl_num: " + std::to_string(channel) + "\r\ntx_chnl_num: " +
           std::to_string(channel) +
           "\r\nscrambler_seed: 0\r\nle_chnl_type: 1\r\nloop_back_mode: 0\r\nfreq_hop_en: 0\r\nant_sel: 2\r\n"
           "duty_cycling_en: 0\r\npll_mode: 0\r\nrf_type: 1\r\nrf_chain: 2\r\n";
}

TEST(BlePerTestCommands, TxAndRxReportTheDefaultsAndStopEndsEach) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        EXPECT_EQ(shell.line("stop"), "Invalid state\r\n");
        // The default mode is burst, so this start also launches the status thread.
        EXPECT_EQ(shell.type("tx").output, tx_report({}));
        EXPECT_TRUE(radio().per_transmitting);
        EXPECT_EQ(radio().per_transmit.cmd_ix, 19);
        (void)shell.next_notification();
        // A second start while Tx is refused by tx_cmd's own state check, printed in red.
        EXPECT_EQ(shell.type("tx").output, red("Invalid state\r\n"));
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("rx").output, red("Invalid state\r\n"));
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Tx stopped\r\n");
        EXPECT_FALSE(radio().per_transmitting);
        EXPECT_EQ(radio().per_transmit.transmit_enable, 0);
        EXPECT_EQ(shell.line("stop"), "Invalid state\r\n");

        EXPECT_EQ(shell.type("rx").output, rx_report(2, 10));
        EXPECT_TRUE(radio().per_receiving);
        EXPECT_EQ(radio().per_receive.cmd_ix, 20);
        (void)shell.next_notification();
        // During Rx the guard reports state 2, and the setter appends its usage.
        EXPECT_EQ(shell.type("channel 3").output, wrong_state(2) + kUsageChannel);
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");
        EXPECT_FALSE(radio().per_receiving);
        // Idle again: the setters work.
        EXPECT_EQ(shell.line("channel 3"), "BLE channel set to 3");
    }));
}

TEST(BlePerTestCommands, EverySetterReachesItsFieldsAndPrintsWhatWasTyped) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        // Each message echoes the typed number, not the value the tables store.
        EXPECT_EQ(shell.line("channel 39"), "BLE channel set to 39");
        EXPECT_EQ(shell.line("phy_rate 2"), "PHY rate set to 2");
        EXPECT_EQ(shell.line("payload_len 252"), "Payload length set to 252");
        EXPECT_EQ(shell.line("payload_type 7"), "Payload type set to 7");
        EXPECT_EQ(shell.line("hopping 2"), "Hopping set to 2\r\n");
        EXPECT_EQ(shell.line("tx_power 10"), "Tx power set to 10");
        EXPECT_EQ(shell.line("mode 1"), "Transmit mode set to 1");
        TxFields f;
        f.channel = 39;
        f.phy_rate = 4;  // 125 kbit/s, the table's value for row 2
        f.pkt_len = 252;
        f.payload_type = 7;
        f.freq_hop_en = 2;
        f.tx_power = 10;
        f.transmit_mode = 1;
        // Continuous: no status thread, so nothing follows the report.
        const Typed tx = shell.type("tx");
        EXPECT_EQ(tx.output, tx_report(f));
        EXPECT_EQ(tx.after, "");
        // The sent request shows the table lookups: PHY row 2 became 4 and hopping row 2 became 2.
        const rsi_ble_per_transmit_t& sent = radio().per_transmit;
        EXPECT_EQ(sent.phy_rate, 4);
        EXPECT_EQ(sent.tx_chnl_num, 39);
        EXPECT_EQ(sent.rx_chnl_num, 39);
        EXPECT_EQ(sent.pkt_len[0], 252);
        EXPECT_EQ(sent.pkt_len[1], 0);
        EXPECT_EQ(sent.payload_type, 7);
        EXPECT_EQ(sent.freq_hop_en, 2);
        EXPECT_EQ(sent.tx_power, 10);
        EXPECT_EQ(sent.transmit_mode, 1);
        // 1.5 s spans three status periods, and nothing arrives while the continuous test runs.
        EXPECT_EQ(shell.collect(1500), "");
        EXPECT_EQ(shell.line("stop"), "BLE PER test Tx stopped\r\n");

        // The receive request took the channel and the PHY, not the transmit-only fields.
        const Typed rx = shell.type("rx");
        // The channel 39 and the PHY value 4 reached the receive request as well.
        EXPECT_EQ(rx.output, rx_report(4, 39));
        EXPECT_EQ(radio().per_receive.phy_rate, 4);
        EXPECT_EQ(radio().per_receive.rx_chnl_num, 39);
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");

        // The other rows of each table.
        EXPECT_EQ(shell.line("phy_rate 0"), "PHY rate set to 0");
        EXPECT_EQ(shell.line("mode 2"), "Transmit mode set to 2");
        EXPECT_EQ(shell.line("tx_power 127"), "Tx power set to 127");
        EXPECT_EQ(shell.line("tx_power 1"), "Tx power set to 1");
        EXPECT_EQ(shell.line("payload_len 1"), "Payload length set to 1");
        EXPECT_EQ(shell.line("hopping 0"), "Hopping set to 0\r\n");
        EXPECT_EQ(shell.line("channel 0"), "BLE channel set to 0");
        // The struct restarts from its defaults, but the shell's payload type was not changed
        // again, so it stays 7.
        f = TxFields{};
        f.phy_rate = 1;
        f.transmit_mode = 2;
        f.tx_power = 1;
        f.pkt_len = 1;
        f.channel = 0;
        f.payload_type = 7;
        // Mode 2 starts no status thread, so no notification is consumed before the stop.
        EXPECT_EQ(shell.type("tx").output, tx_report(f));
        EXPECT_EQ(shell.line("stop"), "BLE PER test Tx stopped\r\n");
        EXPECT_EQ(shell.line("phy_rate 3"), "PHY rate set to 3");
        EXPECT_EQ(shell.line("mode 0"), "Transmit mode set to 0");
        // Row 3 stores 8; mode 0 is burst again, hence the notification taken below.
        f.phy_rate = 8;
        f.transmit_mode = 0;
        EXPECT_EQ(shell.type("tx").output, tx_report(f));
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Tx stopped\r\n");
    }));
}

TEST(BlePerTestCommands, TheGuardRefusesBadAndOutOfRangeNumbersWithTheUsages) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        const struct {
            const char* line;
            std::string output;
        } cases[] = {
            {"channel 40", bounds(0, 39) + kUsageChannel},
            {"channel -1", bounds(0, 39) + kUsageChannel},
            {"channel", kNumeric + kUsageChannel},
            {"channel x", kNumeric + kUsageChannel},
            {"phy_rate 4", bounds(0, 3) + kUsagePhy},
            {"phy_rate two", kNumeric + kUsagePhy},
            {"payload_len 0", bounds(1, 255) + kUsagePayloadLen},
            {"payload_len 256", bounds(1, 255) + kUsagePayloadLen},
            {"payload_len", kNumeric + kUsagePayloadLen},
            {"payload_type 8", bounds(0, 7) + kUsagePayloadType},
            {"payload_type ?", kNumeric + kUsagePayloadType},
            {"mode 3", bounds(0, 2)},
            {"mode", kNumeric},
            {"hopping 3", bounds(0, 2) + kUsageHopping},
            {"hopping -5", bounds(0, 2) + kUsageHopping},
            {"tx_power 0", bounds(1, 127) + kUsageTxPower},
            {"tx_power 11", kUsageTxPower},
            {"tx_power 126", kUsageTxPower},
            {"tx_power 128", bounds(1, 127) + kUsageTxPower},
            {"tx_power max", kNumeric + kUsageTxPower},
        };
        // Every case runs in Idle; 256 draws the bounds message rather than wrapping into a byte,
        // and tx_power 11 and 126 pass the guard, so only the usage appears.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            EXPECT_EQ(shell.line(c.line), c.output);
        }
        // Nothing changed.
        EXPECT_EQ(shell.type("tx").output, tx_report({}));
        (void)shell.next_notification();
        // Outside Idle every setter is refused by state, before its number is read.
        const struct {
            const char* line;
            std::string usage;
        } busy[] = {
            {"channel 1", kUsageChannel},         {"phy_rate 1", kUsagePhy},     {"payload_len 1", kUsagePayloadLen},
            {"payload_type 1", kUsagePayloadType}, {"mode 1", ""},                {"hopping 1", kUsageHopping},
            {"tx_power 1", kUsageTxPower},        {"channel x", kUsageChannel},
        };
        // Each line draws wrong_state(1) and its usage; channel x shows the state is checked
        // before parsing, and mode adds no usage.
        for (const auto& c : busy) {
            SCOPED_TRACE(c.line);
            EXPECT_EQ(shell.type(c.line).output, wrong_state(1) + c.usage);
        }
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Tx stopped\r\n");
    }));
}

TEST(BlePerTestCommands, ATestTheControllerRefusesLeavesIdle) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        // Makes the next transmit request fail with this status, which %08lX prints as 0x00004E0C.
        model().ble().fail(sim::nwp::BleOp::PerTransmit, 0x4E0C);
        const Typed tx = shell.type("tx");
        // The transmit start failure has no trailing \r\n, unlike the receive one below.
        EXPECT_EQ(tx.output, red("Failed to start BLE PER TX test, error code: 0x00004E0C"));
        // 700 ms exceeds one status period, so the silence shows no status thread was started.
        EXPECT_EQ(shell.collect(700), "");  // no status thread
        model().ble().fail(sim::nwp::BleOp::PerReceive, 0x4E12);
        EXPECT_EQ(shell.type("rx").output, red("Failed to start BLE PER RX test, error code: 0x00004E12\r\n"));
        EXPECT_EQ(shell.collect(700), "");
        // Both refused starts left the state Idle.
        EXPECT_EQ(shell.line("stop"), "Invalid state\r\n");
        EXPECT_EQ(shell.line("channel 5"), "BLE channel set to 5");

        // A stop the controller refuses still ends the status thread and returns to Idle.
        ASSERT_EQ(shell.type("rx").output, rx_report(2, 5));
        (void)shell.next_notification();
        model().ble().fail(sim::nwp::BleOp::PerReceive, 0x4E0C);
        // A refused stop is reported in red and still ends the status thread.
        EXPECT_EQ(shell.type("stop").output, red("Failed to stop BLE PER RX test, error code: 0x00004E0C\r\n"));
        EXPECT_EQ(shell.collect(700), "");
        // The setter's success shows the state is Idle again, while per_receiving shows the
        // controller still receiving.
        EXPECT_EQ(shell.line("channel 6"), "BLE channel set to 6");
        EXPECT_TRUE(radio().per_receiving);  // the controller's test runs on
        // Starting from this state succeeds; only the report's first line is checked.
        ASSERT_EQ(shell.type("tx").output.rfind("BLE PER test Tx started", 0), 0u);
        (void)shell.next_notification();
        model().ble().fail(sim::nwp::BleOp::PerTransmit, 0x4E0C);
        // A refused transmit stop behaves the same way.
        EXPECT_EQ(shell.type("stop").output, red("Failed to stop BLE PER TX test, error code: 0x00004E0C\r\n"));
    }));
}

}  // namespace
