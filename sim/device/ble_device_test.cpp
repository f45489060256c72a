// The BLE service on the booted device: an Init that the main processor sends the moment
// the chip announces channel 5, while the network processor still boots, and the status
// after Disable or Deinit ends a phone's connection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "rsi_bt.h"
#include "sl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::mainproc::BleFrame;
namespace mp = sim::mainproc;

// A system frame's 14 header bytes as the device sends its reply: the request's
// service index and num (0), source System, frame type Response.
Bytes reply_header(uint8_t result, uint8_t command, uint32_t data_size) {
    return {result, command, 0, 0, 0, 0, 0, 0, mp::kBleSourceSystem, mp::kBleResponse,
            static_cast<uint8_t>(data_size), 0, 0, 0};
}

// A status: the status byte, then 18 address bytes (all zero: nobody connected).
Bytes status_data(uint8_t status, const std::string& address = "") {
    Bytes data(1 + 18, 0);
    data[0] = status;
    for (size_t i = 0; i < address.size(); ++i) data[1 + i] = static_cast<uint8_t>(address[i]);
    return data;
}

// The GetStatus reply, whole.
std::optional<BleFrame> get_status(booted::Device& d) {
    d.ble.get_status();
    return d.ble.wait_reply(mp::kBleGetStatus, 5000);
}

// The network processor takes two seconds to boot here, so the chip announces channel 5
// well before the driver runs; until it does the SDK answers "not initialised" at once. The
// Init waits for the boot (it loads the bond first, which waits for the flash object
// store, made once the boot was tried) and is answered as a worker's: the request echoed,
// its result 1 included. The worker then advertises on Enable.
TEST(BleOnTheBootedDevice, AnInitSentWhileTheNetworkProcessorBootsIsAnsweredWithAWorker) {
    booted::Options options;
    options.before_boot = [] { sim::nwp::model().set_boot_time_us(2'000'000); };
    booted::expect_healthy(booted::run(
        [](booted::Device& d) {
            ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
            ASSERT_NE(sim::nwp::model().state(), sim::nwp::State::Ready);
            uint8_t address[6] = {};
            EXPECT_EQ(rsi_bt_get_local_device_address(address), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
            d.ble.send_system(mp::kBleInit, {}, mp::kBleRequest, 1);
            const auto init = d.ble.wait_reply(mp::kBleInit, 10000);
            ASSERT_TRUE(init.has_value());
            EXPECT_EQ(init->encode(), reply_header(1, mp::kBleInit, 0));
            EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Ready);
            EXPECT_EQ(booted::log_starting("[W][BleWorker] Get local device address failed").size(), 0u);
            EXPECT_EQ(booted::log_starting("[I][BleWorker] Local device address ").size(), 1u);

            d.ble.enable();
            const auto enable = d.ble.wait_reply(mp::kBleEnable, 5000);
            ASSERT_TRUE(enable.has_value());
            Bytes expected = reply_header(1, mp::kBleEnable, 1);
            expected.push_back(mp::kBleStatusAdvertising);
            EXPECT_EQ(enable->encode(), expected);
            sim::nwp::Phone phone;
            EXPECT_TRUE(phone.scan(2000).has_value());
            for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
        },
        options));
}

// Disable, or the main processor's Deinit, while a bonded phone is connected: the phone is
// disconnected, and GetStatus reports Ready (Error after Deinit) with the all-zero address.
void ends_the_connection(uint8_t command, uint8_t status_after) {
    booted::expect_healthy(booted::run([command, status_after](booted::Device& d) {
        ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
        d.ble.init();
        ASSERT_TRUE(d.ble.wait_reply(mp::kBleInit, 5000).has_value());
        d.ble.enable();
        ASSERT_TRUE(d.ble.wait_reply(mp::kBleEnable, 5000).has_value());
        sim::nwp::Phone phone;
        ASSERT_TRUE(phone.connect(2000)) << phone.last_failure();
        ASSERT_TRUE(phone.pair());
        const auto connected = d.ble.wait_report(5000);
        ASSERT_TRUE(connected.has_value());
        ASSERT_EQ(connected->status(), mp::kBleStatusConnected);
        const std::string address = connected->address();
        ASSERT_EQ(address.size(), 17u);
        auto before = get_status(d);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->data, status_data(mp::kBleStatusConnected, address));

        d.ble.send_system(command);
        if (command == mp::kBleDisable) {
            const auto disable = d.ble.wait_reply(mp::kBleDisable, 5000);
            ASSERT_TRUE(disable.has_value());
            EXPECT_EQ(disable->encode(), reply_header(1, mp::kBleDisable, 0));
        }
        EXPECT_TRUE(phone.wait_disconnected(2000));
        EXPECT_TRUE(booted::wait_log("[I][BleWorker] BLE Stopped", 2000));
        auto after = get_status(d);
        ASSERT_TRUE(after.has_value());
        Bytes expected = reply_header(1, mp::kBleGetStatus, 19);
        const Bytes data = status_data(status_after);
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(after->encode(), expected);
        EXPECT_EQ(d.ble.status_reports().size(), 1u);
    }));
}

TEST(BleOnTheBootedDevice, DisableWithAPhoneConnectedThenGetStatusReportsNoAddress) {
    ends_the_connection(mp::kBleDisable, mp::kBleStatusReady);
}

TEST(BleOnTheBootedDevice, DeinitWithAPhoneConnectedThenGetStatusReportsNoAddress) {
    ends_the_connection(mp::kBleDeinit, mp::kBleStatusError);
}

}  // namespace
