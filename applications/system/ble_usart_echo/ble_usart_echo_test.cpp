// The "ble_usart_echo" command: its nested shell, its start on its own boot of the network
// processor as a phone sees it, what the end gives back, the steps whose failure ends the
// worker, and a start refused while another driver runs the network processor.
#include "ble_usart_echo/ble_usart_echo_test_support.h"
#include "sdk/ble.h"

namespace {

using namespace echotest;

TEST(BleUsartEcho, StartsOnItsOwnBootAdvertisesTheNameAndGivesAllBackOnExit) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        {
            sim::nwp::Phone phone;
            Shell shell;
            uint8_t address[RSI_DEV_ADDR_LEN] = {};
            ASSERT_EQ(rsi_bt_get_local_device_address(address), 0);
            EXPECT_EQ(shell.start_notes, label("Wireless Initialization Success") + label(version_line()) +
                                             label("Local device address " + address_text(address)) +
                                             label(kAdvertising));

            const sim::nwp::BootConfiguration& boot = sim::nwp::model().boot_configuration();
            EXPECT_EQ(boot.boot_option, 0x31);
            EXPECT_EQ(boot.region_code, 1);
            EXPECT_EQ(boot.oper_mode, 0);
            EXPECT_EQ(boot.coex_mode, 13);
            EXPECT_EQ(boot.feature_bit_map, 0xB0u);
            EXPECT_EQ(boot.tcp_ip_feature_bit_map, 0x80000004u);
            EXPECT_EQ(boot.custom_feature_bit_map, 0x80000000u);
            EXPECT_EQ(boot.ext_custom_feature_bit_map, 0xA0480000u);
            EXPECT_EQ(boot.bt_feature_bit_map, 0xC0000000u);
            EXPECT_EQ(boot.ext_tcp_ip_feature_bit_map, 0x80000000u);
            EXPECT_EQ(boot.ble_feature_bit_map, 0xE81E1A50u);
            EXPECT_EQ(boot.ble_ext_feature_bit_map, 0x4C02u);
            EXPECT_EQ(boot.config_feature_bit_map, 1u);

            const auto report = phone.scan();
            ASSERT_TRUE(report.has_value());
            EXPECT_TRUE(report->connectable);
            std::vector<uint8_t> advertising = {0x02, 0x01, 0x06, 0x0F, 0x09};
            for (char c : std::string("KVX_Usart_Echo")) advertising.push_back(static_cast<uint8_t>(c));
            EXPECT_EQ(report->data, advertising);
            EXPECT_EQ(report->name(), "KVX_Usart_Echo");
            EXPECT_EQ(controller().local_name(), "KVX_Usart_Echo");
            EXPECT_TRUE(sim::sdk::ble_gap_gatt_callbacks_registered());

            // No sub-commands of its own.
            const std::string help = shell.line("help");
            EXPECT_NE(help.find(shelltest::cell("help") + shelltest::cell("exit") + shelltest::cell("?")),
                      std::string::npos)
                << help;
            EXPECT_NE(shell.line("echo").find("could not find command"), std::string::npos);

            // "exit" while a phone is connected.
            ASSERT_TRUE(phone.connect());
            shell.next(label("Tx Phy rate = 0x2  and Rx Phy rate = 0x2"));
            shell.exit();
            EXPECT_TRUE(phone.wait_disconnected(100));
        }
        // The network processor it booted is shut down, and the BLE callbacks it took
        // over are free again.
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Off);
        EXPECT_FALSE(sim::sdk::ble_gap_gatt_callbacks_registered());
    }));
}

// A failed step of the start notifies its message and ends the worker: nothing
// advertises, the network processor it booted is shut down, and the shell stays open
// until "exit". A failed advertising start is reported and the worker goes on.
TEST(BleUsartEcho, AFailedStepEndsTheWorker) {
    const struct {
        bool local_address;  // else the controller's call below
        sim::nwp::BleOp op;
        const char* message;
        bool ends;
    } cases[] = {
        {true, sim::nwp::BleOp::Count, "\033[31mGet local device address failed = 0x00004e01\033[0m", true},
        {false, sim::nwp::BleOp::SetLocalName, "\33[31mFailed to set local name, error code : 0x00004e01\33[0m", true},
        {false, sim::nwp::BleOp::SetAdvertiseData,
         "\033[31mFailed to start advertising, error code : 0x00004e01\033[0m", false},
        {false, sim::nwp::BleOp::StartAdvertising,
         "\033[31mFailed to start advertising, error code : 0x00004e01\033[0m", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_SIM_OK(simtest::run_with_scrubber([&c] {
            if (c.local_address) {
                sim::nwp::model().fail_command(sim::nwp::Command::BleAddress, 0x4E01);
            } else {
                controller().fail(c.op, 0x4E01);
            }
            {
                Shell shell(label(c.message));
                const std::string last = label(c.message);
                ASSERT_GE(shell.start_notes.size(), last.size());
                EXPECT_EQ(shell.start_notes.substr(shell.start_notes.size() - last.size()), last) << shell.start_notes;
                EXPECT_EQ(shell.start_notes.find(label(kAdvertising)), std::string::npos);
                vexo_delay_ms(100);
                EXPECT_FALSE(controller().advertising());
                EXPECT_EQ(sim::nwp::model().state(), c.ends ? sim::nwp::State::Off : sim::nwp::State::Ready);
                EXPECT_EQ(shell.during(100), "");
            }
            EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Off);
            EXPECT_FALSE(sim::sdk::ble_gap_gatt_callbacks_registered());
        }));
    }
}

// A start refused because another driver runs the network processor leaves that driver
// and the callbacks alone; the shell offers only its built-ins.
TEST(BleUsartEcho, AStartRefusedByARunningDriverLeavesThatDriver) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        const sl_wifi_device_configuration_t configuration{};
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        {
            const std::string refused = red("Wi-Fi Initialization Failed, Error Code : 0x0x00000012");
            Shell shell(refused);
            EXPECT_EQ(shell.start_notes, refused);
            const std::string help = shell.line("help");
            EXPECT_NE(help.find("\033[32m" + shelltest::cell("help") + shelltest::cell("exit") + shelltest::cell("?") +
                                "\r\n"),
                      std::string::npos)
                << help;
        }
        EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Ready);
        EXPECT_FALSE(sim::sdk::ble_gap_gatt_callbacks_registered());
    }));
}

}  // namespace
