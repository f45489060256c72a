// The network processor's radio in its test roles: what a statistics report hears of the
// air, and the test commands refused outside transmit-test mode.
#include <string>

#include "nwp/air.h"
#include "nwp/nwp.h"
#include "sl_wifi.h"
#include "test/sim_test.h"

namespace {

using sim::nwp::Radio;

sim::nwp::Air& air() { return sim::nwp::air(); }

sim::nwp::AccessPoint on(uint8_t channel, int8_t rssi_dbm, uint32_t frames_per_second = 100) {
    sim::nwp::AccessPoint ap;
    ap.ssid = "AP";
    ap.channel = channel;
    ap.rssi_dbm = rssi_dbm;
    ap.frames_per_second = frames_per_second;
    return ap;
}

// Over the default noise floor of -95 dBm: 4 dB or less fails every frame, 24 dB or more
// passes every one, in proportion between; only the report's channel is heard.
TEST(RadioReport, FramesPassByTheirSignalOverTheNoise) {
    EXPECT_SIM_OK(simtest::run([] {
        struct Case {
            int8_t rssi_dbm;
            uint32_t pass;
        };
        for (const Case c : {Case{-91, 0}, Case{-95, 0}, Case{-81, 50}, Case{-71, 100}, Case{-30, 100}}) {
            air().add_access_point(on(3, c.rssi_dbm));
            const Radio::Counts counts = Radio::hear(3, 1'000'000);
            EXPECT_EQ(counts.crc_pass, c.pass) << static_cast<int>(c.rssi_dbm);
            EXPECT_EQ(counts.crc_fail, 100 - c.pass) << static_cast<int>(c.rssi_dbm);
            EXPECT_EQ(counts.rssi, static_cast<uint16_t>(-c.rssi_dbm));
            air().set_present(air().access_point_count() - 1, false);
        }
        // Other channels and absent access points are not heard: the channel's level is
        // the noise floor.
        air().add_access_point(on(4, -40));
        Radio::Counts counts = Radio::hear(3, 1'000'000);
        EXPECT_EQ(counts.crc_pass + counts.crc_fail, 0u);
        EXPECT_EQ(counts.rssi, 95);
        // A signal generator adds its frames; the strongest source sets the level; a
        // half-second report hears half.
        air().add_access_point(on(3, -60, 10));
        air().set_test_signal(sim::nwp::TestSignal{3, 2000, -50});
        counts = Radio::hear(3, 500'000);
        EXPECT_EQ(counts.crc_pass, 1005u);
        EXPECT_EQ(counts.crc_fail, 0u);
        EXPECT_EQ(counts.rssi, 50);
    }));
}

TEST(RadioTest, TestCommandsOnlyInTransmitTestModeAndChannelsOfTheBand) {
    EXPECT_SIM_OK(simtest::run([] {
        sl_wifi_device_configuration_t configuration = {};
        configuration.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
        sl_si91x_request_tx_test_info_t request = {};
        request.channel = 1;
        EXPECT_EQ(sl_si91x_transmit_test_start(&request), SL_STATUS_NOT_INITIALIZED);
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_transmit_test_start(&request), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, sl_wifi_channel_t{1, 0, 0}),
                  SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL), SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);

        configuration.boot_config.oper_mode = SL_WIFI_TRANSMIT_TEST_MODE;
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_transmit_test_start(&request), SL_STATUS_OK);
        request.channel = 15;
        EXPECT_EQ(sl_si91x_transmit_test_start(&request), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, sl_wifi_channel_t{0, 0, 0}),
                  SL_STATUS_INVALID_PARAMETER);
        // The radio measures DPD only after a transmission on the channel has ended.
        const sl_si91x_get_dpd_calib_data_t dpd = {127};
        EXPECT_EQ(sl_si91x_dpd_calibration(&dpd), SL_STATUS_FAIL);
        EXPECT_EQ(sl_si91x_transmit_test_stop(), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_dpd_calibration(&dpd), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_dpd_calibration(&dpd), SL_STATUS_FAIL);
        const sl_wifi_scan_configuration_t scan = default_wifi_scan_configuration;
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &scan), SL_STATUS_NOT_SUPPORTED);
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    }));
}

}  // namespace
