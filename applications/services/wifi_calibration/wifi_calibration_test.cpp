// "wifi_calibration": its nested shell, the test transmission it keeps on the air, the
// calibration sub-commands against the radio's calibration store, and the DPD sweep.
#include "wifi_calibration/wifi_calibration.h"

#include <string>

#include "cli/shell/cli_shell_test_support.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "sl_net.h"

namespace {

using shelltest::Rig;

sim::nwp::Model& model() { return sim::nwp::model(); }
sim::nwp::Radio& radio() { return sim::nwp::model().radio(); }

// The nested shell's name; notifications and sub-command output are matched against it.
const std::string kPromptName = "wifi_calibration";
const std::string kPrompt = "\r\nwifi_calibration>: ";
const std::string kGreeting =
    "\r\n+-------------------------------------+\r\n"
    "| Welcome to Wi-Fi calibration shell! |\r\n"
    "+-------------------------------------+\r\n\r\n";

// Formats text the way the nested shell shows an asynchronous message under its own prompt name.
std::string notification(const std::string& text) { return shelltest::notification(kPromptName, text); }

// After the start: the channel the carrier goes out on, or that nothing does.
std::string transmits_on(unsigned channel) {
    return notification("The radio transmits a carrier on channel " + std::to_string(channel) +
                        "; set_* changes it, sl_* calibrates.");
}
const std::string kTransmitsNothing =
    notification("The radio transmits nothing: the start failed, so only help and exit answer.");

// Registers wifi_calibration_command as "wifi_calibration" in a test rig and runs the scenario
// against it.
void with_shell(void (*scenario)(Rig& rig)) {
    shelltest::with_command("wifi_calibration", wifi_calibration_command, scenario);
}

// Opens the nested shell; everything it printed in its first second.
std::string open(Rig& rig) {
    // Runs the command until the nested prompt appears, then collects one more second. The start's
    // notifications arrive after the prompt, as opened() shows.
    const std::string text = rig.run("wifi_calibration", kPromptName);
    return text + rig.collect(1000);
}

// Runs one line in the nested shell and returns only what it printed.
std::string sub(Rig& rig, const std::string& line) { return shelltest::output(rig, line, kPromptName); }

// The full transcript of a successful open: greeting and prompt first, then the initialization,
// transmit-start and channel notifications, in that order.
std::string opened(unsigned channel) {
    return "wifi_calibration\r\n" + kGreeting + kPrompt + notification("Wi-Fi initialization successful") +
           notification("Transmit test started") + transmits_on(channel);
}
// A fresh transmit request starts on channel 1.
const std::string kOpened = opened(1);

void expect_emission(uint16_t channel, uint16_t mode, int32_t power_dbm) {
    // Asserted rather than expected, because the lines below dereference the optional emission.
    ASSERT_TRUE(radio().emission().has_value());
    EXPECT_EQ(radio().emission()->request.channel, channel);
    EXPECT_EQ(radio().emission()->request.mode, mode);
    EXPECT_EQ(radio().emission()->power_dbm, power_dbm);
}

TEST(WifiCalibration, OpensTransmittingACarrierAndLeavesWithTheRadioQuiet) {
    with_shell([](Rig& rig) {
        EXPECT_EQ(open(rig), kOpened);
        ASSERT_EQ(model().state(), sim::nwp::State::Ready);
        const sim::nwp::BootConfiguration& boot = model().boot_configuration();
        // The boot fields are compared with fixed values, so any change to the boot configuration
        // of the start shows up here.
        EXPECT_EQ(boot.boot_option, 0x31);
        EXPECT_EQ(boot.region_code, 4);
        EXPECT_EQ(boot.oper_mode, 8);
        EXPECT_EQ(boot.feature_bit_map, 6u);
        EXPECT_EQ(boot.tcp_ip_feature_bit_map, 4u);
        EXPECT_EQ(boot.custom_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.ext_custom_feature_bit_map, 0x28440000u);
        EXPECT_EQ(boot.ext_tcp_ip_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.config_feature_bit_map, 0u);
        // A continuous burst first, then the carrier: 12 dBm on channel 1 at 6 Mbit/s.
        EXPECT_EQ(radio().transmissions(), 2u);
        expect_emission(1, 2, 12);
        EXPECT_EQ(radio().emission()->centre_khz, 2412000u);
        EXPECT_EQ(radio().emission()->request.rate, 0x8Bu);
        EXPECT_EQ(radio().emission()->request.length, 30);

        // Exit returns to the outer prompt; the app booted the network processor itself, so it
        // stops the carrier and shuts the processor off.
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
        EXPECT_FALSE(radio().emission().has_value());
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
        // Start and stop are each logged under the Calibration tag.
        const std::string& log = simtest::collected_log();
        EXPECT_NE(log.find("[Calibration] \033[0mStarting"), std::string::npos) << log;
        EXPECT_NE(log.find("[Calibration] \033[0mStopping"), std::string::npos) << log;
    });
}

TEST(WifiCalibration, AStartThatFailsLeavesTheOtherOwnersNetworkProcessorRunning) {
    with_shell([](Rig& rig) {
        sl_wifi_device_configuration_t configuration = {};
        configuration.boot_option = 0x31;
        // Another owner boots the network processor first, with only the boot option set, so its
        // operating mode stays 0.
        ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &configuration, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(open(rig), "wifi_calibration\r\n" + kGreeting + kPrompt +
                                 notification("Failed to start Wi-Fi client interface: 0x12") + kTransmitsNothing);
        // After a failed start the sub-commands are not found; only help and exit answer.
        EXPECT_EQ(sub(rig, "set_power 5"), "\033[31mcould not find command `set_power`, try `help`\033[0m");
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
        // Still Ready with operating mode 0: the app neither shut down nor rebooted a processor it
        // did not boot.
        EXPECT_EQ(model().state(), sim::nwp::State::Ready);
        EXPECT_EQ(model().boot_configuration().oper_mode, 0);
        EXPECT_EQ(radio().transmissions(), 0u);
    });
}

TEST(WifiCalibration, AFailedTransmissionAtTheStartShutsItsOwnNetworkProcessorDown) {
    with_shell([](Rig& rig) {
        // Initialization succeeds but the transmit start fails, so the app shuts down the
        // processor it booted itself.
        model().fail_command(sim::nwp::Command::TransmitStart, 0x55);
        EXPECT_EQ(open(rig), "wifi_calibration\r\n" + kGreeting + kPrompt +
                                 notification("Wi-Fi initialization successful") +
                                 notification("Transmit test start failed: 0x55") + kTransmitsNothing);
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
    });
}

struct Case {
    const char* line;
    const char* output;
};

const char* const kRestarted = "Transmit test started\r\n";

TEST(WifiCalibration, SettersRestartTheTransmissionWithWhatTheySet) {
    with_shell([](Rig& rig) {
        (void)open(rig);
        // Rejected input: power must be 2 to 18 or exactly 127, channel 1 to 13, mode 0 to 4.
        // Non-numbers print the usage with the current default.
        const Case cases[] = {
            {"set_power x", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n"},
            {"set_power", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n"},
            {"set_power 1", "Invalid power value\r\n"},
            {"set_power 19", "Invalid power value\r\n"},
            {"set_power 126", "Invalid power value\r\n"},
            {"set_channel 14", "Invalid channel number\r\n"},
            {"set_channel 0", "Invalid channel number\r\n"},
            {"set_channel six", "set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n"},
            {"set_mode", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
            {"set_mode -1", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
        };
        const uint32_t transmissions = radio().transmissions();
        for (const Case& c : cases) EXPECT_EQ(sub(rig, c.line), c.output) << c.line;
        // None of the rejected lines touched the radio.
        EXPECT_EQ(radio().transmissions(), transmissions);

        const uint32_t start = vexo_get_tick();
        // A restart takes at least 600 ms and makes two transmissions, a burst and then the
        // carrier, just like the start.
        EXPECT_EQ(sub(rig, "set_channel 13"), kRestarted);
        EXPECT_GE(vexo_get_tick() - start, 600u);
        EXPECT_EQ(radio().transmissions(), transmissions + 2);
        expect_emission(13, 2, 12);
        // Channel 13 is 2412000 + (13 − 1) × 5000 = 2472000 kHz.
        EXPECT_EQ(radio().emission()->centre_khz, 2472000u);
        EXPECT_EQ(sub(rig, "set_power 127"), kRestarted);
        // Power 127 transmits at the top of the range, 18 dBm.
        expect_emission(13, 2, 18);
        EXPECT_EQ(sub(rig, "set_power 7"), kRestarted);
        // The usage's default follows the last power that was set, 7 here.
        EXPECT_EQ(sub(rig, "set_power x"), "set_power <power>  default=7, 2-18dBm, 127-max power\r\n");
        EXPECT_EQ(sub(rig, "set_mode 3"), kRestarted);
        expect_emission(13, 3, 7);
        EXPECT_EQ(sub(rig, "set_rate 54"), std::string(kRestarted) + "Rate set\r\n");
        EXPECT_EQ(radio().emission()->request.rate, 0x8Cu);
        // Names outside the rate table print every variant, in table order.
        EXPECT_EQ(sub(rig, "set_rate MCS8"),
                  "\033[31munrecognized variant\r\n\033[0mavailable variants:\r\n  1  2  5.5  11  6  9  12  18  24  36  48  "
                  "54  MCS0  MCS1  MCS2  MCS3  MCS4  MCS5  MCS6  MCS7  MCS7_SG\r\n");
        EXPECT_EQ(sub(rig, "set_rate 802.11g"),
                  "\033[31munrecognized variant\r\n\033[0mavailable variants:\r\n  1  2  5.5  11  6  9  12  18  24  36  48  "
                  "54  MCS0  MCS1  MCS2  MCS3  MCS4  MCS5  MCS6  MCS7  MCS7_SG\r\n");
        // A restart that fails says so; the rate is set all the same.
        model().fail_command(sim::nwp::Command::TransmitStart, 0x66);
        // The restart's failure is printed first, and "Rate set" still follows.
        EXPECT_EQ(sub(rig, "set_rate MCS7"), "Transmit test start failed: 0x66\r\nRate set\r\n");
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
    });
}

TEST(WifiCalibration, CalibrationValuesAreWrittenReadBackAndChangeTheTransmitPower) {
    with_shell([](Rig& rig) {
        (void)open(rig);
        const std::string usage =
            "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> <xo_ctune> "
            "<gain_offset_ch14>\r\n";
        // Five numbers write the three gain offsets; the read-back reports XO tune 80 and
        // channel-14 offset 0.
        EXPECT_EQ(sub(rig, "sl_calib_write 1 6 3 -2 1"),
                  "Calibration data write successful\r\nCalibration data read successful\r\n"
                  "target 1, gain_offset_low:3, gain_offset_2:-2, gain_offset_3:1,xo_tune:80,gain_offset_ch14:0\r\n");
        const sim::nwp::CalibrationRecord& stored = radio().calibration(1);
        EXPECT_EQ(stored.flags, 6u);
        EXPECT_EQ(stored.gain_offset[0], 3);
        EXPECT_EQ(stored.xo_ctune, 80);
        // The low sub-band's offset raises the carrier on channel 1.
        EXPECT_EQ(sub(rig, "set_power 10"), kRestarted);
        // The stored low-band offset adds to the set power: 10 + 3 = 13 dBm on channel 1.
        expect_emission(1, 2, 13);

        // Six numbers, four numbers, no numbers and an offset of 200 all print the usage.
        EXPECT_EQ(sub(rig, "sl_calib_write 1 6 3 -2 1 5"), usage);
        EXPECT_EQ(sub(rig, "sl_calib_write 1 6 3 -2"), usage);
        EXPECT_EQ(sub(rig, "sl_calib_write 1 6 3 -2 200"), usage);
        EXPECT_EQ(sub(rig, "sl_calib_write"), usage);
        EXPECT_EQ(sub(rig, "sl_calib_write 0 14 -1 -1 -1 -5 4"),
                  "Calibration data write successful\r\nCalibration data read successful\r\n"
                  "target 0, gain_offset_low:-1, gain_offset_2:-1, gain_offset_3:-1,xo_tune:-5,gain_offset_ch14:4\r\n");
        // Five numbers again keep the last XO tune and channel-14 offset.
        EXPECT_EQ(sub(rig, "sl_calib_write 0 14 0 0 0"),
                  "Calibration data write successful\r\nCalibration data read successful\r\n"
                  "target 0, gain_offset_low:0, gain_offset_2:0, gain_offset_3:0,xo_tune:-5,gain_offset_ch14:4\r\n");
        // Each injected failure hits only one call here: after the read failure the write succeeds
        // again.
        model().fail_command(sim::nwp::Command::CalibrationWrite, 0x21);
        EXPECT_EQ(sub(rig, "sl_calib_write 1 6 0 0 0"), "Calibration data write failed: 0x21\r\n");
        model().fail_command(sim::nwp::Command::CalibrationRead, 0x22);
        EXPECT_EQ(sub(rig, "sl_calib_write 1 6 0 0 0"),
                  "Calibration data write successful\r\nCalibration data read failed: 0x22\r\n");
        // Target 5 is refused with 0x21 even with no failure injected; target 7 of sl_evm_write
        // below is refused the same way.
        EXPECT_EQ(sub(rig, "sl_calib_write 5 6 0 0 0"), "Calibration data write failed: 0x21\r\n");
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
    });
}

TEST(WifiCalibration, FrequencyAndEvmCorrections) {
    with_shell([](Rig& rig) {
        radio().set_crystal_error_khz(25);
        (void)open(rig);
        // The carrier is off by the crystal error of 25 kHz until a correction is made.
        EXPECT_EQ(radio().emission()->carrier_error_khz, 25);
        EXPECT_EQ(sub(rig, "sl_freq_offset 25"), "Frequency offset correction successful\r\n");
        EXPECT_EQ(radio().emission()->carrier_error_khz, 0);
        // Offsets are not cumulative: 25 − (−40) = 65 kHz, not 0 + 40.
        EXPECT_EQ(sub(rig, "sl_freq_offset -40"), "Frequency offset correction successful\r\n");
        EXPECT_EQ(radio().emission()->carrier_error_khz, 65);
        EXPECT_EQ(sub(rig, "sl_freq_offset khz"), "sl_freq_offset <freq_offset_in_KHz>\r\n");
        model().fail_command(sim::nwp::Command::FrequencyOffset, 0x31);
        EXPECT_EQ(sub(rig, "sl_freq_offset 1"), "Frequency offset correction failed: 0x31\r\n");

        // An EVM offset stops the transmission, writes the offset and restarts the transmission
        // with the unchanged request.
        EXPECT_EQ(sub(rig, "sl_evm_offset 2 -3"),
                  "Transmit test stopped\r\nEVM offset correction successful\r\nTransmit test started\r\n");
        EXPECT_EQ(radio().evm_offsets()[2], -3);
        expect_emission(1, 2, 12);
        EXPECT_EQ(sub(rig, "sl_evm_offset 2"), "sl_evm_offset <index> <evm_offset>\r\n");
        EXPECT_EQ(sub(rig, "sl_evm_offset 2 -200"), "sl_evm_offset <index> <evm_offset>\r\n");
        model().fail_command(sim::nwp::Command::EvmOffset, 0x32);
        EXPECT_EQ(sub(rig, "sl_evm_offset 1 1"), "Transmit test stopped\r\nEVM offset correction failed: 0x32\r\n");
        // After a failed EVM offset the transmission stays stopped.
        EXPECT_FALSE(radio().emission().has_value());

        // Seven numbers: target, flags and five EVM offsets, stored in that order.
        EXPECT_EQ(sub(rig, "sl_evm_write 0 1 1 2 3 4 5"), "EVM offset correction successful\r\n");
        EXPECT_EQ(radio().calibration(0).evm_offset, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
        EXPECT_EQ(sub(rig, "sl_evm_write 0 1 1 2 3 4"),
                  "sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
                  "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0> <evm_offset_11N_MCS7>\r\n");
        EXPECT_EQ(sub(rig, "sl_evm_write 7 1 1 2 3 4 5"), "EVM offset correction failed: 0x21\r\n");
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
    });
}

TEST(WifiCalibration, TheDpdSweepMeasuresEachChannelAndStoresTheResult) {
    with_shell([](Rig& rig) {
        (void)open(rig);
        // One stop first, then per channel a start, a stop and a collection. Channels print in
        // hex, so 11 and 13 show as "b" and "d".
        std::string expected = "Transmit command stopped\r\n";
        for (const char* channel : {"1", "3", "6", "8", "b", "d"}) {
            expected += std::string("Transmit command started with channel num ") + channel +
                        "\r\nTransmit command stopped\r\ncalib val collect\r\n";
        }
        // "calib-write pass" carries no line ending, so the next message follows on the same line.
        expected += "calib-write pass";
        expected += "DPD calibration successful\r\n";
        const uint32_t start = vexo_get_tick();
        EXPECT_EQ(sub(rig, "sl_process_dpd_calibration"), expected);
        // Six channels take at least 19 seconds in all.
        EXPECT_GE(vexo_get_tick() - start, 19000u);
        // One bit per swept channel: 1, 3, 6, 8, 11 and 13.
        EXPECT_EQ(radio().calibration(1).dpd_channels, (1u << 1) | (1u << 3) | (1u << 6) | (1u << 8) | (1u << 11) | (1u << 13));
        EXPECT_EQ(radio().calibration(1).flags, 0x100u);
        // The transmission stays stopped; the next change restarts it on channel 13.
        EXPECT_FALSE(radio().emission().has_value());
        EXPECT_EQ(sub(rig, "set_power 12"), kRestarted);
        expect_emission(13, 2, 12);

        model().fail_command(sim::nwp::Command::DpdCalibration, 0x33);
        // A failed DPD measurement ends the sweep after its first channel and prints the status
        // twice, in two formats.
        EXPECT_EQ(sub(rig, "sl_process_dpd_calibration"),
                  "Transmit command stopped\r\nTransmit command started with channel num 1\r\nTransmit command "
                  "stopped\r\nrsi_calibration_dpd_failed 33\r\nDPD calibration failed: 0x33\r\n");
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
    });
}

// The transmit request outlives the shell: the next run starts where the last one left,
// and names that channel once it transmits there.
TEST(WifiCalibration, TheTransmitRequestCarriesOverToTheNextRun) {
    // tx_test_info outlives the app, so channel and power set in one run are where the next run
    // starts.
    with_shell([](Rig& rig) {
        (void)open(rig);
        EXPECT_EQ(sub(rig, "set_channel 6"), kRestarted);
        EXPECT_EQ(sub(rig, "set_power 15"), kRestarted);
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
        EXPECT_EQ(open(rig), opened(6));
        expect_emission(6, 2, 15);
        EXPECT_EQ(sub(rig, "set_power x"), "set_power <power>  default=15, 2-18dBm, 127-max power\r\n");
        // The DPD sweep leaves the request on its last channel.
        (void)sub(rig, "sl_process_dpd_calibration");
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
        // After the DPD sweep, the next run opens on channel 13, the sweep's last channel.
        EXPECT_EQ(open(rig), opened(13));
        expect_emission(13, 2, 15);
        EXPECT_EQ(rig.run("exit"), "exit\r\n\r\n917>: ");
    });
}

}  // namespace
