// The BLE controller's radio test modes (part of ble_controller.h): the packet error rate
// (PER) test's transmitter and receiver, the direct test mode's transmitter and receiver
// tests, and the test transmitters on the air beside the board (a PER tester, a direct
// test mode transmitter). Nothing is emitted; the figures that the statistics call and
// the end of a receiver test report follow from this state in simulated time:
//
// - Air time L of a test packet with n payload bytes, by the PER PHY value: 1 (LE 1M)
//   (1 + 4 + 2 + n + 3) x 8 us; 2 (LE 2M) (2 + 4 + 2 + n + 3) x 4 us; 4 (LE Coded, S=8)
//   80 + 256 + 16 + 24 + (2 + n + 3) x 64 + 24 us; 8 (LE Coded, S=2)
//   80 + 256 + 16 + 24 + (2 + n + 3) x 16 + 6 us (preamble, access address, header,
//   payload, CRC; for LE Coded the coding indicator and both terminators). The direct
//   test mode numbers the same PHYs 1, 2, 3 and 4.
// - Packet interval of a burst (transmit mode 0): the Core specification's test packet
//   interval ceil((L + 249 us) / 625 us) x 625 us, plus `inter_pkt_gap` slots of 1250 us.
//   Continuous mode (1) sends packets back to back, one every L; a carrier wave (2) sends
//   no packets. So the default PER transmitter (LE 2M, 32 bytes, burst, no gap) sends one
//   packet every 625 us, 800 in half a second.
// - A transmitter's first packet goes out at its start, each next one an interval later;
//   a packet counts once it is on the air whole (L after its start). The PER transmitter
//   counts its packets in `tx_done`; the direct test mode's transmitter sends bursts with
//   the length of its start, without a gap, and counts them in `tx_done` too.
// - A receiver hears only the transmitters on the air, never a constant rate:
//   - the PER receiver hears the PER tester (`per_tester`) while it sends on the
//     receiver's channel (`rx_chnl_num`) with the receiver's access address and PHY;
//   - the direct test mode's receiver hears, on its channel and PHY, the PER tester when
//     it sends with the test access address 0x71764129 (the one test packets carry), and
//     the test mode transmitter (`test_transmitter`);
//   otherwise nothing is received and the counters stay 0. A transmitter sends bursts by
//   the rule above, its first packet when the receiver starts hearing it (the receiver's
//   start, or the transmitter's arrival or change of settings). Of the PER tester's
//   packets heard in a receive run, floor(heard x crc_fail_per_thousand / 1000) have
//   failed their CRC (so the share holds over any number of reads) and the rest have
//   passed; the test mode transmitter's all pass. The PER receiver counts both in
//   `crc_pass` and `crc_fail`, with `rssi` the level of the last packet heard in the run
//   (0 before the first); the direct test mode's receiver counts the packets that passed
//   in `dtm_rx_packets`, which ending the test reports.
// - The statistics call reports the counts since the previous call and clears them;
//   each count stops at 0xFFFF. A start clears the counts of its direction.
// - Frequency hopping is not modelled: both sides stay on their configured channel.
//
// Tests set the transmitters on the air through BleController::test_mode(), which first
// counts the running tests up to now, so a change takes effect from that moment.
#pragma once

#include <cstdint>
#include <optional>

#include "rsi_ble.h"

namespace sim::nwp {

// The PER PHY values.
constexpr uint8_t kPerPhy1M = 1;
constexpr uint8_t kPerPhy2M = 2;
constexpr uint8_t kPerPhyCodedS8 = 4;
constexpr uint8_t kPerPhyCodedS2 = 8;
constexpr uint8_t kPerModeBurst = 0;
constexpr uint8_t kPerModeContinuous = 1;
constexpr uint8_t kPerModeCarrierWave = 2;
constexpr uint8_t kBleTestMaxChannel = 39;
// The access address of the direct test mode's packets.
constexpr uint32_t kBleTestAccessAddress = 0x71764129;

// A PER tester beside the board: it sends test packets in bursts on one channel, with
// one access address and PHY, for as long as it is set.
struct BlePerTester {
    uint8_t channel = 10;
    uint32_t access_address = kBleTestAccessAddress;
    uint8_t phy = kPerPhy2M;
    uint8_t payload_length = 32;
    uint8_t inter_pkt_gap = 0;  // slots of 1250 us between its packets
    int8_t rssi_dbm = -40;      // its level at the board
    uint16_t crc_fail_per_thousand = 0;
    bool operator==(const BlePerTester&) const = default;
};

// A direct test mode transmitter beside the board (a second radio running the
// transmitter test): test packets with the test access address on one channel and PHY,
// for as long as it is set.
struct BleTestTransmitter {
    uint8_t channel = 16;        // 2402 + 2 x channel MHz
    uint8_t phy = 1;             // the direct test mode's PHY value, 1 to 4
    uint8_t payload_length = 32;
    bool operator==(const BleTestTransmitter&) const = default;
};

// The PER PHY value of a direct test mode PHY value (1 to 4); 0 for any other.
uint8_t ble_test_per_phy(uint8_t test_mode_phy);
// Air time of one test packet; 0 for a PHY value that is none of the four.
uint64_t ble_test_packet_air_time_us(uint8_t phy, uint16_t payload_length);
// Time from one test packet to the next in `transmit_mode`; 0 when no packets are sent
// (a carrier wave, or an unknown PHY).
uint64_t ble_test_packet_interval_us(uint8_t phy, uint16_t payload_length, uint8_t transmit_mode,
                                     uint8_t inter_pkt_gap);
// The 32-bit access address of a request's four little-endian bytes.
uint32_t ble_test_access_address(const uint8_t (&bytes)[4]);

// What the test calls set and what the radio counted.
struct BleTestModeState {
    bool per_transmitting = false;
    bool per_receiving = false;
    rsi_ble_per_transmit_t per_transmit{};
    rsi_ble_per_receive_t per_receive{};
    // Counted since the last statistics read, which clears them.
    uint16_t crc_pass = 0;
    uint16_t crc_fail = 0;
    uint16_t tx_done = 0;
    int8_t rssi = 0;  // of the last packet received in this receive run
    // The transmitters on the air; none: nothing to receive.
    std::optional<BlePerTester> per_tester;
    std::optional<BleTestTransmitter> test_transmitter;
    // Direct test mode.
    bool dtm_tx = false;
    bool dtm_rx = false;
    uint8_t dtm_channel = 0;
    uint8_t dtm_phy = 0;
    uint8_t dtm_payload_length = 0;  // of the transmitter test
    uint16_t dtm_rx_packets = 0;     // what the next end of a receiver test reports
};

// A train of test packets: the time since its first packet started and the packets of
// it already counted.
struct BleTestPacketTrain {
    uint64_t elapsed_us = 0;
    uint64_t counted = 0;
    // The packets on the air whole after `more_us` more, less those already counted.
    uint64_t advance(uint64_t more_us, uint64_t air_time_us, uint64_t interval_us);
};

// What a receiver heard of one transmitter on the air in a receive run.
template <typename Transmitter>
struct BleTestListener {
    std::optional<Transmitter> heard;  // the transmitter as it was heard, none when not heard
    BleTestPacketTrain train;          // its packets since the receiver started hearing it
    uint64_t packets = 0;              // its packets heard in this receive run
    uint64_t failed = 0;               // of which failed their CRC
    // The packets newly whole on the air after `elapsed_us` more of `transmitter` (null:
    // not heard); a transmitter heard anew, or changed, starts a new train.
    uint64_t listen(const Transmitter* transmitter, uint64_t elapsed_us, uint64_t air_time_us,
                    uint64_t interval_us);
    // Of `fresh` packets just heard, those that failed their CRC at this share.
    uint64_t newly_failed(uint64_t fresh, uint16_t failed_per_thousand);
};

// The controller's bookkeeping of the counting (not for tests).
struct BleTestModeClock {
    uint64_t counted_us = 0;  // simulated time up to which the running tests counted
    BleTestPacketTrain per_tx;
    BleTestPacketTrain dtm_tx;
    BleTestListener<BlePerTester> per_rx;  // the PER receiver's tester
    BleTestListener<BlePerTester> dtm_rx_tester;  // the direct test mode receiver's
    BleTestListener<BleTestTransmitter> dtm_rx_transmitter;
};

}  // namespace sim::nwp
