// The BLE controller's radio test modes behind the SDK's calls: packet air times and
// intervals, the packet error rate transmitter's count in simulated time, the receiver's
// counts from the tester on the air (none, matching, mismatching), the statistics read
// that clears, the refusals, and the direct test mode's counts from the transmitters on
// the air.
#include <cstring>

#include "FreeRTOS.h"
#include "nwp/nwp.h"
#include "rsi_ble.h"
#include "rsi_bt.h"
#include "sl_wifi.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using sim::nwp::BlePerTester;
using sim::nwp::ble_test_packet_air_time_us;
using sim::nwp::ble_test_packet_interval_us;

sim::nwp::BleTestModeState& radio() { return sim::nwp::model().ble().test_mode(); }

void boot() {
    sl_wifi_device_configuration_t c{};
    c.boot_option = 0x31;
    c.boot_config.coex_mode = 13;
    ASSERT_EQ(sl_wifi_init(&c, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
}

void set_access_address(uint8_t (&bytes)[4], uint32_t address) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(address >> (8 * i));
}

// The requests as the PER shell's defaults make them.
rsi_ble_per_transmit_t transmit(uint8_t enable = 1) {
    rsi_ble_per_transmit_t r{};
    r.cmd_ix = 19;
    r.transmit_enable = enable;
    set_access_address(r.access_addr, 0x71764129);
    r.phy_rate = 2;
    r.rx_chnl_num = 10;
    r.tx_chnl_num = 10;
    r.le_chnl_type = 1;
    r.ant_sel = 2;
    r.rf_type = 1;
    r.rf_chain = 2;
    r.pkt_len[0] = 32;
    r.tx_power = 127;
    return r;
}

rsi_ble_per_receive_t receive(uint8_t enable = 1) {
    rsi_ble_per_receive_t r{};
    r.cmd_ix = 20;
    r.receive_enable = enable;
    set_access_address(r.access_addr, 0x71764129);
    r.ext_data_len_indication = 1;
    r.phy_rate = 2;
    r.rx_chnl_num = 10;
    r.tx_chnl_num = 10;
    r.le_chnl_type = 1;
    r.ant_sel = 2;
    r.rf_type = 1;
    r.rf_chain = 2;
    return r;
}

rsi_bt_per_stats_t stats() {
    rsi_bt_per_stats_t s{};
    EXPECT_EQ(rsi_bt_per_stats(RSI_BT_PER_STATS_CMD, &s), 0);
    return s;
}

// The packets of `ms` milliseconds of a run at `interval_us` (a read comes a fraction of
// a packet early or late).
uint16_t in(uint32_t ms, uint64_t interval_us) { return static_cast<uint16_t>(ms * 1000u / interval_us); }

TEST(BleTestModeFigures, AirTimesAndIntervalsByPhyLengthModeAndGap) {
    EXPECT_EQ(ble_test_packet_air_time_us(1, 37), 376u);
    EXPECT_EQ(ble_test_packet_air_time_us(2, 32), 172u);
    EXPECT_EQ(ble_test_packet_air_time_us(4, 32), 2768u);
    EXPECT_EQ(ble_test_packet_air_time_us(8, 32), 974u);
    EXPECT_EQ(ble_test_packet_air_time_us(3, 32), 0u);
    // Bursts: the test packet interval, whole slots of 625 us around L + 249 us.
    EXPECT_EQ(ble_test_packet_interval_us(1, 37, 0, 0), 625u);
    EXPECT_EQ(ble_test_packet_interval_us(1, 38, 0, 0), 1250u);
    EXPECT_EQ(ble_test_packet_interval_us(2, 32, 0, 0), 625u);
    EXPECT_EQ(ble_test_packet_interval_us(1, 255, 0, 0), 2500u);
    EXPECT_EQ(ble_test_packet_interval_us(4, 32, 0, 0), 3125u);
    EXPECT_EQ(ble_test_packet_interval_us(8, 32, 0, 0), 1250u);
    EXPECT_EQ(ble_test_packet_interval_us(2, 32, 0, 3), 625u + 3 * 1250u);
    // Continuous: back to back; a carrier wave and an unknown PHY: none.
    EXPECT_EQ(ble_test_packet_interval_us(2, 32, 1, 3), 172u);
    EXPECT_EQ(ble_test_packet_interval_us(2, 32, 2, 0), 0u);
    EXPECT_EQ(ble_test_packet_interval_us(3, 32, 0, 0), 0u);
}

TEST(BleTestModePer, TransmittedPacketsFollowTimeAndTheConfiguredInterval) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        EXPECT_EQ(stats().tx_dones, 0);
        rsi_ble_per_transmit_t tx = transmit();
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        EXPECT_TRUE(radio().per_transmitting);
        vTaskDelay(500);
        const rsi_bt_per_stats_t first = stats();
        EXPECT_EQ(first.tx_dones, in(500, 625));
        EXPECT_EQ(first.crc_pass_cnt, 0);
        EXPECT_EQ(first.rssi, 0);
        // The read cleared the count (the next packet may just have gone).
        EXPECT_LE(stats().tx_dones, 1);
        vTaskDelay(250);
        EXPECT_EQ(stats().tx_dones, in(250, 625));
        tx.transmit_enable = 0;
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        EXPECT_FALSE(radio().per_transmitting);
        (void)stats();
        vTaskDelay(500);
        EXPECT_EQ(stats().tx_dones, 0);

        // LE 1M, 255 bytes, one gap slot: 2500 + 1250 us.
        tx = transmit();
        tx.phy_rate = 1;
        tx.pkt_len[0] = 255;
        tx.inter_pkt_gap = 1;
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        vTaskDelay(1500);
        EXPECT_EQ(stats().tx_dones, in(1500, 3750));
        tx.transmit_enable = 0;
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);

        // Continuous: one packet every 172 us; a carrier wave: none.
        tx = transmit();
        tx.transmit_mode = 1;
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        vTaskDelay(100);
        const uint16_t continuous = stats().tx_dones;
        EXPECT_GE(continuous, in(100, 172) - 1);
        EXPECT_LE(continuous, in(100, 172));
        tx.transmit_enable = 0;
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        tx = transmit();
        tx.transmit_mode = 2;
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        vTaskDelay(500);
        EXPECT_EQ(stats().tx_dones, 0);
    }));
}

TEST(BleTestModePer, WithoutATesterNothingIsReceived) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        rsi_ble_per_receive_t rx = receive();
        ASSERT_EQ(rsi_ble_per_receive(&rx), 0);
        EXPECT_TRUE(radio().per_receiving);
        vTaskDelay(1000);
        const rsi_bt_per_stats_t s = stats();
        EXPECT_EQ(s.crc_pass_cnt, 0);
        EXPECT_EQ(s.crc_fail_cnt, 0);
        EXPECT_EQ(s.rssi, 0);
        EXPECT_EQ(s.tx_dones, 0);
    }));
}

TEST(BleTestModePer, ATesterOnTheChannelWithTheAccessAddressIsCounted) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        BlePerTester tester;  // channel 10, 0x71764129, LE 2M, 32 bytes: one every 625 us
        tester.rssi_dbm = -61;
        tester.crc_fail_per_thousand = 10;
        radio().per_tester = tester;
        rsi_ble_per_receive_t rx = receive();
        ASSERT_EQ(rsi_ble_per_receive(&rx), 0);
        vTaskDelay(500);
        const rsi_bt_per_stats_t first = stats();
        EXPECT_EQ(first.crc_pass_cnt + first.crc_fail_cnt, in(500, 625));
        EXPECT_EQ(first.crc_fail_cnt, in(500, 625) / 100);
        EXPECT_EQ(first.rssi, -61);
        EXPECT_EQ(first.tx_dones, 0);
        // The failed share holds over reads of fewer than a hundred packets.
        uint32_t pass = 0;
        uint32_t fail = 0;
        for (int i = 0; i < 20; ++i) {
            vTaskDelay(25);
            const rsi_bt_per_stats_t s = stats();
            pass += s.crc_pass_cnt;
            fail += s.crc_fail_cnt;
        }
        EXPECT_GE(pass + fail, in(500, 625));
        EXPECT_LE(pass + fail, in(500, 625) + 4);  // each read takes a few tens of microseconds
        EXPECT_GE(fail, 7u);
        EXPECT_LE(fail, 9u);

        // The tester goes slower from now on: LE 2M, 255 bytes (1064 us on the air, three
        // slots), two gap slots.
        radio().per_tester->payload_length = 255;
        radio().per_tester->inter_pkt_gap = 2;
        (void)stats();
        vTaskDelay(1000);
        const rsi_bt_per_stats_t slower = stats();
        EXPECT_GE(slower.crc_pass_cnt + slower.crc_fail_cnt, in(1000, 1875 + 2500) - 1);
        EXPECT_LE(slower.crc_pass_cnt + slower.crc_fail_cnt, in(1000, 1875 + 2500) + 1);

        // Gone: nothing more.
        radio().per_tester.reset();
        (void)stats();
        vTaskDelay(500);
        EXPECT_EQ(stats().crc_pass_cnt, 0);
    }));
}

TEST(BleTestModePer, AnotherAccessAddressChannelOrPhyIsNotHeard) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        const auto heard_from = [](const BlePerTester& tester) {
            radio().per_tester = tester;
            rsi_ble_per_receive_t rx = receive();
            EXPECT_EQ(rsi_ble_per_receive(&rx), 0);
            vTaskDelay(200);
            const rsi_bt_per_stats_t s = stats();
            rx.receive_enable = 0;
            EXPECT_EQ(rsi_ble_per_receive(&rx), 0);
            return s.crc_pass_cnt + s.crc_fail_cnt;
        };
        BlePerTester tester;
        EXPECT_EQ(heard_from(tester), in(200, 625));
        BlePerTester other = tester;
        other.access_address = 0x71764128;
        EXPECT_EQ(heard_from(other), 0);
        other = tester;
        other.channel = 11;
        EXPECT_EQ(heard_from(other), 0);
        other = tester;
        other.phy = 1;
        EXPECT_EQ(heard_from(other), 0);
        // The receiver moved to the tester's channel and PHY.
        radio().per_tester = other;
        rsi_ble_per_receive_t rx = receive();
        rx.phy_rate = 1;
        ASSERT_EQ(rsi_ble_per_receive(&rx), 0);
        vTaskDelay(200);
        const rsi_bt_per_stats_t s = stats();
        EXPECT_EQ(s.crc_pass_cnt, in(200, 625));  // LE 1M, 32 bytes: 336 us, one slot
        EXPECT_EQ(s.rssi, -40);
    }));
}

TEST(BleTestModePer, RefusalsAndOneTestAtATime) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        rsi_bt_per_stats_t s{};
        EXPECT_NE(rsi_bt_per_stats(7, &s), 0);
        rsi_ble_per_transmit_t tx = transmit();
        tx.phy_rate = 3;
        EXPECT_EQ(rsi_ble_per_transmit(&tx), static_cast<int32_t>(sim::nwp::kStatusBleInvalidParameter));
        tx = transmit();
        tx.tx_chnl_num = 40;
        EXPECT_NE(rsi_ble_per_transmit(&tx), 0);
        tx = transmit();
        tx.pkt_len[1] = 1;  // 288 bytes
        EXPECT_NE(rsi_ble_per_transmit(&tx), 0);
        tx = transmit();
        tx.transmit_mode = 3;
        EXPECT_NE(rsi_ble_per_transmit(&tx), 0);
        rsi_ble_per_receive_t rx = receive();
        rx.rx_chnl_num = 40;
        EXPECT_NE(rsi_ble_per_receive(&rx), 0);
        EXPECT_FALSE(radio().per_transmitting);
        EXPECT_FALSE(radio().per_receiving);

        tx = transmit();
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        EXPECT_EQ(rsi_ble_per_transmit(&tx), static_cast<int32_t>(sim::nwp::kStatusBleCommandDisallowed));
        EXPECT_NE(rsi_ble_tx_test_mode(5, 1, 37, 0), 0);
        tx.transmit_enable = 0;
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        ASSERT_EQ(rsi_ble_rx_test_mode(5, 1, 0), 0);
        tx.transmit_enable = 1;
        EXPECT_NE(rsi_ble_per_transmit(&tx), 0);
        rx = receive();
        EXPECT_NE(rsi_ble_per_receive(&rx), 0);
    }));
}

TEST(BleTestModePer, AShutdownEndsTheTestsAndTheTesterStaysOnTheAir) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        radio().per_tester = BlePerTester{};
        rsi_ble_per_transmit_t tx = transmit();
        ASSERT_EQ(rsi_ble_per_transmit(&tx), 0);
        rsi_ble_per_receive_t rx = receive();
        ASSERT_EQ(rsi_ble_per_receive(&rx), 0);
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_FALSE(radio().per_transmitting);
        EXPECT_FALSE(radio().per_receiving);
        EXPECT_TRUE(radio().per_tester.has_value());
        boot();
        vTaskDelay(500);
        const rsi_bt_per_stats_t s = stats();
        EXPECT_EQ(s.crc_pass_cnt, 0);
    }));
}

// The direct test mode's PHY values: 1 LE 1M, 2 LE 2M, 3 LE Coded S=8, 4 LE Coded S=2.
TEST(BleTestModeFigures, TheDirectTestModesPhysAreThePerPhys) {
    EXPECT_EQ(sim::nwp::ble_test_per_phy(1), 1);
    EXPECT_EQ(sim::nwp::ble_test_per_phy(2), 2);
    EXPECT_EQ(sim::nwp::ble_test_per_phy(3), 4);
    EXPECT_EQ(sim::nwp::ble_test_per_phy(4), 8);
    EXPECT_EQ(sim::nwp::ble_test_per_phy(0), 0);
    EXPECT_EQ(sim::nwp::ble_test_per_phy(5), 0);
}

// What a receiver test of `ms` on channel 5 with `phy` reports, with the air as it is.
uint16_t received_in(uint32_t ms, uint8_t phy = 1, uint8_t channel = 5) {
    EXPECT_EQ(rsi_ble_rx_test_mode(channel, phy, 0), 0);
    vTaskDelay(ms);
    uint16_t packets = 0xFFFF;
    EXPECT_EQ(rsi_ble_end_test_mode(&packets), 0);
    return packets;
}

// The receiver counts only the test packets on the air on its channel and PHY: a PER
// tester's with the test access address (less those that fail their CRC) and a test mode
// transmitter's; with nothing there it counts none, however long it runs.
TEST(BleTestModeDtm, TheReceiverCountsTheTransmittersOnItsChannelAndPhy) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        EXPECT_EQ(received_in(2000), 0);

        BlePerTester tester;  // LE 1M, 32 bytes: 336 us, one packet every 625 us
        tester.channel = 5;
        tester.phy = 1;
        const struct {
            const char* what;
            BlePerTester tester;
            uint16_t expected;  // in 500 ms
        } testers[] = {
            {"on the channel and PHY", tester, in(500, 625)},
            {"another channel", [&] { BlePerTester t = tester; t.channel = 6; return t; }(), 0},
            {"another PHY", [&] { BlePerTester t = tester; t.phy = 2; return t; }(), 0},
            {"another access address", [&] { BlePerTester t = tester; t.access_address = 0x71764128; return t; }(), 0},
            {"a tenth failing their CRC", [&] { BlePerTester t = tester; t.crc_fail_per_thousand = 100; return t; }(),
             static_cast<uint16_t>(in(500, 625) - in(500, 625) / 10)},
        };
        for (const auto& c : testers) {
            SCOPED_TRACE(c.what);
            radio().per_tester = c.tester;
            EXPECT_EQ(received_in(500), c.expected);
        }
        radio().per_tester.reset();

        // A test mode transmitter: LE Coded S=8 (PHY 3), 37 bytes: 3280 us on the air,
        // six slots.
        sim::nwp::BleTestTransmitter transmitter;
        transmitter.channel = 5;
        transmitter.phy = 3;
        transmitter.payload_length = 37;
        radio().test_transmitter = transmitter;
        EXPECT_EQ(received_in(600, 3), in(600, 3750));
        EXPECT_EQ(received_in(600, 1), 0);
        EXPECT_EQ(received_in(600, 3, 6), 0);
        // It starts sending while the receiver runs: counted from then on.
        radio().test_transmitter.reset();
        ASSERT_EQ(rsi_ble_rx_test_mode(5, 3, 0), 0);
        vTaskDelay(400);
        radio().test_transmitter = transmitter;
        vTaskDelay(600);
        uint16_t packets = 0;
        ASSERT_EQ(rsi_ble_end_test_mode(&packets), 0);
        EXPECT_EQ(packets, in(600, 3750));
    }));
}

// The transmitter test sends bursts of its length at the test packet interval; one test
// at a time.
TEST(BleTestModeDtm, TheTransmitterSendsAtTheTestPacketIntervalOneTestAtATime) {
    EXPECT_SIM_OK(simtest::run([] {
        boot();
        ASSERT_EQ(rsi_ble_tx_test_mode(5, 1, 255, 0), 0);  // LE 1M, 255 bytes: 2120 us, four slots
        EXPECT_NE(rsi_ble_rx_test_mode(5, 1, 0), 0);
        EXPECT_NE(rsi_ble_tx_test_mode(5, 1, 37, 0), 0);
        vTaskDelay(1000);
        EXPECT_EQ(stats().tx_dones, in(1000, 2500));
        uint16_t packets = 0xFFFF;
        ASSERT_EQ(rsi_ble_end_test_mode(&packets), 0);
        EXPECT_EQ(packets, 0);
        EXPECT_NE(rsi_ble_end_test_mode(&packets), 0);
        EXPECT_NE(rsi_ble_rx_test_mode(40, 1, 0), 0);
        EXPECT_NE(rsi_ble_rx_test_mode(5, 5, 0), 0);
    }));
}

}  // namespace
