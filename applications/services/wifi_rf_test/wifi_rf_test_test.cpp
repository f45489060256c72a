// "wifi_rf_test": its nested shell, its start and its end, the transmit test and the
// setters with their guards.
#include <string>

#include "sdk/wifi_events.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_callbacks/wifi_callbacks.h"
#include "wifi_rf_test/wifi_rf_test_test_support.h"

namespace {

using namespace rftest;

// Output a successful start adds after the prompt: two notifications, one for the initialization
// and one for the app's start.
const std::string kStarted = notification("Wi-Fi initialization successful") + notification("start_app: 1");

// A callback registered by another owner of the statistics events before the app opens. The tests
// expect this same function and argument to be registered again after the app leaves.
sl_status_t owner_callback(sl_wifi_event_t, void*, uint32_t, void*) { return SL_STATUS_OK; }
int owner_arg;

// Compares what is registered for the statistics events right now with the given function and
// argument pair.
void expect_stats_callback(sl_wifi_callback_function_t function, void* arg) {
    EXPECT_EQ(sim::sdk::wifi_registered_callback(SL_WIFI_STATS_RESPONSE_EVENTS), (sim::sdk::WifiCallback{function, arg}));
}

// Covers the whole life of the app: the boot configuration it chooses, ending a running
// transmission at exit, shutting the network processor down, and giving the statistics events
// back.
TEST(WifiRfTest, OpensWithItsGreetingBootsTheTestModeAndGivesEverythingBackAtExit) {
    with_shell([](Rig& rig) {
        ASSERT_EQ(wifi_callbacks_register(SL_WIFI_STATS_RESPONSE_EVENTS, owner_callback, &owner_arg), SL_STATUS_OK);
        EXPECT_EQ(open(rig), "wifi_rf_test\r\n" + kGreeting + kPrompt + kStarted);
        // ASSERT rather than EXPECT, because the checks that follow read the boot configuration
        // the model recorded.
        ASSERT_EQ(model().state(), sim::nwp::State::Ready);
        const sim::nwp::BootConfiguration& boot = model().boot_configuration();
        EXPECT_EQ(boot.boot_option, 0x31);
        EXPECT_EQ(boot.region_code, 4);
        EXPECT_EQ(boot.oper_mode, 8);
        EXPECT_EQ(boot.feature_bit_map, 0x81u);
        EXPECT_EQ(boot.tcp_ip_feature_bit_map, 0x80000004u);
        EXPECT_EQ(boot.custom_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.ext_custom_feature_bit_map, 0x20000000u);
        EXPECT_EQ(boot.bt_feature_bit_map, 0x40000000u);
        EXPECT_EQ(boot.ext_tcp_ip_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.config_feature_bit_map, 1u);
        EXPECT_EQ(radio().antenna(), SL_WIFI_ANTENNA_INTERNAL);

        // Leaving while transmitting ends the transmission, then shuts the driver down.
        EXPECT_EQ(sub(rig, "tx_start"), "Transmit test start Success\r\n");
        EXPECT_TRUE(radio().emission().has_value());
        // After "exit" the outer shell's prompt comes back. The transmission is ended before the
        // driver goes down, so the emission is gone.
        EXPECT_EQ(leave(rig), "exit\r\n\r\n917>: ");
        EXPECT_FALSE(radio().emission().has_value());
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
        expect_stats_callback(owner_callback, &owner_arg);
        EXPECT_NE(simtest::collected_log().find("[WifiRfTestApp] \033[0mStarting"), std::string::npos)
            << simtest::collected_log();
        EXPECT_NE(simtest::collected_log().find("[WifiRfTestApp] \033[0mStopping"), std::string::npos);
    });
}

// While another part of the system holds the network processor (the Wi-Fi service
// boots it through the network layer), the start fails, leaves only the built-ins, and
// the network processor keeps running.
TEST(WifiRfTest, AStartThatFailsLeavesTheOtherOwnersNetworkProcessorRunning) {
    // sl_net_init boots the network processor first with another configuration. The app's own
    // start then fails with 0x12 and registers none of its sub-commands. The processor stays Ready
    // after a single boot, still holding the other owner's oper_mode 0, and the other owner's
    // callback is restored.
    with_shell([](Rig& rig) {
        sl_wifi_device_configuration_t configuration = {};
        configuration.boot_option = 0x31;
        ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &configuration, nullptr, nullptr), SL_STATUS_OK);
        ASSERT_EQ(wifi_callbacks_register(SL_WIFI_STATS_RESPONSE_EVENTS, owner_callback, &owner_arg), SL_STATUS_OK);
        EXPECT_EQ(open(rig), "wifi_rf_test\r\n" + kGreeting + kPrompt +
                                 notification("\033[31mFailed to start Wi-Fi client interface: 0x12\033[0m"));
        EXPECT_EQ(sub(rig, "rx"), "\033[31mcould not find command `rx`, try `help`\033[0m");
        EXPECT_EQ(leave(rig), "exit\r\n\r\n917>: ");
        EXPECT_EQ(model().state(), sim::nwp::State::Ready);
        EXPECT_EQ(model().boot_count(), 1u);
        EXPECT_EQ(model().boot_configuration().oper_mode, 0);
        expect_stats_callback(owner_callback, &owner_arg);
    });
}

// The antenna command fails after initialization succeeds. Because the app booted the processor
// itself, it shuts it down again (Off), and the sub-commands are never registered.
TEST(WifiRfTest, AFailedAntennaIsShownAndItsOwnNetworkProcessorIsShutDown) {
    with_shell([](Rig& rig) {
        model().fail_command(sim::nwp::Command::Antenna, 0x2A);
        EXPECT_EQ(open(rig), "wifi_rf_test\r\n" + kGreeting + kPrompt + notification("Wi-Fi initialization successful") +
                                 notification("\033[31mFailed to start set Antenna: 0x2a\033[0m"));
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
        EXPECT_EQ(sub(rig, "tx_start"), "\033[31mcould not find command `tx_start`, try `help`\033[0m");
        EXPECT_EQ(leave(rig), "exit\r\n\r\n917>: ");
    });
}

// One command line and the exact output it must produce.
struct Case {
    const char* line;
    const char* output;
};

// The rate table's names in table order, each after two spaces, as the variant list prints them.
const std::string kRateNames =
    "  1  2  5.5  11  6  9  12  18  24  36  48  54  MCS0  MCS1  MCS2  MCS3  MCS4  MCS5  MCS6  MCS7  MCS7_SG  "
    "802.11b_1  802.11b_5.5  802.11g  802.11n\r\n";

TEST(WifiRfTest, SettersCheckTheirArgumentsAndPrintWhatTheySet) {
    with_shell([](Rig& rig) {
        (void)open(rig);
        const std::string numeric = red("expected numeric argument\r\n");
        const std::string power_bounds = red("argument out of bounds; expected >= 2, <= 127\r\n");
        const std::string channel_bounds = red("argument out of bounds; expected >= 1, <= 14\r\n");
        const std::string modes = "available variants:\r\n  burst  continuous  cw  cw_low  cw_high\r\n";
        // Power passes the generic bounds 2..127 and is then narrowed: 19 and 126 get a second
        // message naming 2..18 or 127. Channels 1..13 step by 5 MHz from 2412 (13 gives 2472),
        // while 14 gives 2484.
        const Case cases[] = {
            {"set_power 1", power_bounds.c_str()},
            {"set_power 128", power_bounds.c_str()},
            {"set_power -5", power_bounds.c_str()},
            {"set_power 19", "\033[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\033[0m"},
            {"set_power 126", "\033[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\033[0m"},
            {"set_power", numeric.c_str()},
            {"set_power high", numeric.c_str()},
            {"set_power 2", "Power set to 2\r\n"},
            {"set_power 18", "Power set to 18\r\n"},
            {"set_power 127", "Power set to 127\r\n"},
            {"set_channel 0", channel_bounds.c_str()},
            {"set_channel 15", channel_bounds.c_str()},
            {"set_channel", numeric.c_str()},
            {"set_channel 1", "Channel set: 2412 MHz\r\n"},
            {"set_channel 13", "Channel set: 2472 MHz\r\n"},
            {"set_channel 14", "Channel set: 2484 MHz\r\n"},
            {"set_mode cw", "Mode set\r\n"},
            {"set_rate MCS7_SG", "Rate set\r\n"},
        };
        // Each line's output is compared in full, and a failure names the line.
        for (const Case& c : cases) EXPECT_EQ(sub(rig, c.line), c.output) << c.line;
        // A case difference is refused, and the refusal is followed by the mode table's names.
        EXPECT_EQ(sub(rig, "set_mode CW"), red("unrecognized variant\r\n") + modes);
        EXPECT_EQ(sub(rig, "set_mode"), red("expected string argument\r\n") + modes);
        // "7" is not a rate name even though "MCS7" is, so the whole rate list is printed.
        EXPECT_EQ(sub(rig, "set_rate 7"), red("unrecognized variant\r\n") + "available variants:\r\n" + kRateNames);
        // This later rate replaces MCS7_SG, which is why the emission below carries 0x100.
        EXPECT_EQ(sub(rig, "set_rate 802.11n"), "Rate set\r\n");
        EXPECT_EQ(sub(rig, "set_mode burst"), "Mode set\r\n");
        // What the transmit test then puts on the air: channel 14, 127 as the maximum.
        EXPECT_EQ(sub(rig, "tx_start"), "Transmit test start Success\r\n");
        ASSERT_TRUE(radio().emission().has_value());
        const sim::nwp::Emission& emission = *radio().emission();
        // The values of the last successful setters reach the request: channel 14 is centred at
        // 2484000 kHz. Power 127 is sent as requested and emitted at 18 dBm. Length is 100 and
        // mode 0 is burst.
        EXPECT_EQ(emission.request.channel, 14);
        EXPECT_EQ(emission.centre_khz, 2484000u);
        EXPECT_EQ(emission.request.power, 127);
        EXPECT_EQ(emission.power_dbm, 18);
        EXPECT_EQ(emission.request.rate, 0x100u);
        EXPECT_EQ(emission.request.length, 100);
        EXPECT_EQ(emission.request.mode, 0);
        (void)leave(rig);
    });
}

// Only Idle takes settings; the refusal names the current and the expected state.
TEST(WifiRfTest, SettersOutsideIdleNameTheStates) {
    with_shell([](Rig& rig) {
        (void)open(rig);
        // In Idle, tx_stop only reports that no transmission runs; the state does not change.
        EXPECT_EQ(sub(rig, "tx_stop"), "Transmit test not started\r\n");
        EXPECT_EQ(sub(rig, "tx_start"), "Transmit test start Success\r\n");
        for (const char* line : {"set_power 5", "set_channel 3", "set_mode cw", "set_rate 6"}) {
            EXPECT_EQ(sub(rig, line), red("invalid state 2; expected to be in state 0\r\n")) << line;
        }
        EXPECT_EQ(sub(rig, "tx_stop"), "Transmit test stop Success\r\n");
        EXPECT_FALSE(radio().emission().has_value());
        // A refused rx count still leaves the app in receive (state 1), as the next setter's
        // refusal shows.
        EXPECT_EQ(sub(rig, "rx abc"), "\033[31minvalid argument\r\n\033[0mNOTE: Receive stats testing should be done in "
                                      "a controlled environment (RF shield box or chamber).");
        EXPECT_EQ(sub(rig, "set_power 5"), red("invalid state 1; expected to be in state 0\r\n"));
        (void)leave(rig);
    });
}

// A mode other than burst starts with a 200 ms continuous burst, then the mode asked for.
TEST(WifiRfTest, TxStartInAWaveModeSendsAContinuousBurstFirst) {
    with_shell([](Rig& rig) {
        (void)open(rig);
        EXPECT_EQ(sub(rig, "set_mode cw_high"), "Mode set\r\n");
        EXPECT_EQ(sub(rig, "set_power 9"), "Power set to 9\r\n");
        EXPECT_EQ(sub(rig, "set_channel 6"), "Channel set: 2437 MHz\r\n");
        const uint32_t before = radio().transmissions();
        const uint32_t start = vexo_get_tick();
        EXPECT_EQ(sub(rig, "tx_start"), "Transmit test start Success\r\n");
        // The tx_start takes at least 200 ms and makes two transmissions: a continuous burst
        // first, then the asked-for cw_high (mode 4) on channel 6 at 9 dBm.
        EXPECT_GE(vexo_get_tick() - start, 200u);
        EXPECT_EQ(radio().transmissions(), before + 2);
        ASSERT_TRUE(radio().emission().has_value());
        EXPECT_EQ(radio().emission()->request.mode, 4);
        EXPECT_EQ(radio().emission()->request.channel, 6);
        EXPECT_EQ(radio().emission()->power_dbm, 9);

        // A failing start: the state is Transmit all the same, and the mode is kept.
        model().fail_command(sim::nwp::Command::TransmitStart, 0x4B);
        // The failure prints its status in hex. The state still becomes Transmit, so setters are
        // refused afterwards.
        EXPECT_EQ(sub(rig, "tx_start"), "\033[31mTransmit test start failed 0x4B\r\n\033[0m");
        EXPECT_EQ(sub(rig, "set_mode burst"), red("invalid state 2; expected to be in state 0\r\n"));
        model().fail_command(sim::nwp::Command::TransmitStop, 0x4C);
        // Even after a failing stop, the next tx_start succeeds and still uses the mode set
        // earlier.
        EXPECT_EQ(sub(rig, "tx_stop"), "\033[31mTransmit test stop failed 0x4C\r\n\033[0m");
        EXPECT_EQ(sub(rig, "tx_start"), "Transmit test start Success\r\n");
        EXPECT_EQ(radio().emission()->request.mode, 4);
        (void)leave(rig);
    });
}

}  // namespace
