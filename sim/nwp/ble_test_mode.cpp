// The BLE controller's radio test modes: the packet error rate test and the direct test
// mode, counted in simulated time by the rules of ble_test_mode.h.
#include "nwp/ble_test_mode.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "nwp/ble_controller.h"
#include "rsi_bt.h"

namespace sim::nwp {

namespace {

// Intervals are rounded up to whole slots of this length; for example, LE 2M with 32 bytes takes
// 172 us on the air, 172 + 249 = 421, which rounds up to one slot of 625 us.
constexpr uint64_t kSlotUs = 625;
constexpr uint64_t kIntervalMarginUs = 249;
constexpr uint64_t kGapSlotUs = 1250;
// A PER transmit request whose two-byte length is above this is refused. For example, pkt_len[1] =
// 1 with pkt_len[0] = 32 gives 288.
constexpr uint16_t kMaxPayloadLength = 255;

// LE Coded: preamble, access address, coding indicator and first terminator at S=8.
constexpr uint64_t kCodedHeadUs = 80 + 256 + 16 + 24;

// Adds n to a counter and stops at 0xFFFF instead of wrapping. The sum is taken in 64 bits, so
// 0xFFF0 + 100 gives 0xFFFF, not 0x0054.
void add(uint16_t& counter, uint64_t n) {
    counter = static_cast<uint16_t>(std::min<uint64_t>(uint64_t{counter} + n, 0xFFFF));
}

// Only the four PER PHY values are accepted. Value 3 is refused here, and
// ble_test_packet_air_time_us would give 0 for it.
bool known_phy(uint8_t phy) {
    return phy == kPerPhy1M || phy == kPerPhy2M || phy == kPerPhyCodedS8 || phy == kPerPhyCodedS2;
}

// The length is two little-endian bytes.
uint16_t payload_length_of(const rsi_ble_per_transmit_t& request) {
    return static_cast<uint16_t>(request.pkt_len[0] | request.pkt_len[1] << 8);
}

}  // namespace

// Packet k starts at k × interval and is whole at k × interval + L, so the number whole so far is
// floor((elapsed − L) / interval) + 1, less those already counted. For example, with L = 172 and
// interval = 625 after 500000 us: floor(499828 / 625) + 1 = 800. A zero interval (carrier wave or
// unknown PHY) yields no packets, though time still accrues.
uint64_t BleTestPacketTrain::advance(uint64_t more_us, uint64_t air_time_us, uint64_t interval_us) {
    elapsed_us += more_us;
    if (interval_us == 0 || elapsed_us < air_time_us) return 0;
    const uint64_t whole = (elapsed_us - air_time_us) / interval_us + 1;
    const uint64_t fresh = whole - counted;
    counted = whole;
    return fresh;
}

// A null transmitter clears `heard`. Its next appearance then compares unequal, which restarts the
// train, so the first packet counts from that moment. `packets` and `failed` are kept for the
// whole run; only a receiver start clears them.
template <typename Transmitter>
uint64_t BleTestListener<Transmitter>::listen(const Transmitter* transmitter, uint64_t elapsed_us,
                                              uint64_t air_time_us, uint64_t interval_us) {
    if (transmitter == nullptr) {
        heard.reset();
        return 0;
    }
    if (heard != *transmitter) {
        heard = *transmitter;
        train = {};
    }
    return train.advance(elapsed_us, air_time_us, interval_us);
}

template <typename Transmitter>
uint64_t BleTestListener<Transmitter>::newly_failed(uint64_t fresh, uint16_t failed_per_thousand) {
    packets += fresh;
    const uint64_t failed_now = packets * std::min<uint16_t>(failed_per_thousand, 1000) / 1000;
    const uint64_t fresh_failed = failed_now - failed;
    failed = failed_now;
    return fresh_failed;
}

uint8_t ble_test_per_phy(uint8_t test_mode_phy) {
    static constexpr uint8_t kPerPhys[] = {kPerPhy1M, kPerPhy2M, kPerPhyCodedS8, kPerPhyCodedS2};
    // Maps DTM values 1..4 to 1, 2, 4 and 8 by indexing at test_mode_phy − 1.
    return test_mode_phy >= 1 && test_mode_phy <= 4 ? kPerPhys[test_mode_phy - 1] : 0;
}

namespace {

// The packets newly heard by `listener` of the PER tester or of a test mode transmitter
// (null: not heard).
uint64_t hear(BleTestListener<BlePerTester>& listener, const BlePerTester* tester, uint64_t elapsed_us) {
    // The tester's settings are read only when it is heard. With null, listen returns before the
    // figures are used.
    const uint8_t phy = tester != nullptr ? tester->phy : 0;
    const uint8_t length = tester != nullptr ? tester->payload_length : 0;
    const uint8_t gap = tester != nullptr ? tester->inter_pkt_gap : 0;
    return listener.listen(tester, elapsed_us, ble_test_packet_air_time_us(phy, length),
                           ble_test_packet_interval_us(phy, length, kPerModeBurst, gap));
}

uint64_t hear(BleTestListener<BleTestTransmitter>& listener, const BleTestTransmitter* transmitter,
              uint64_t elapsed_us) {
    // The transmitter's PHY is in direct test mode numbering, so it is converted first. It always
    // sends bursts without a gap.
    const uint8_t phy = transmitter != nullptr ? ble_test_per_phy(transmitter->phy) : 0;
    const uint8_t length = transmitter != nullptr ? transmitter->payload_length : 0;
    return listener.listen(transmitter, elapsed_us, ble_test_packet_air_time_us(phy, length),
                           ble_test_packet_interval_us(phy, length, kPerModeBurst, 0));
}

}  // namespace

uint64_t ble_test_packet_air_time_us(uint8_t phy, uint16_t payload_length) {
    const uint64_t n = payload_length;
    switch (phy) {
        case kPerPhy1M:
            // Example for LE 1M with 37 bytes: (1 + 4 + 2 + 37 + 3) × 8 = 376 us.
            return (1 + 4 + 2 + n + 3) * 8;
        case kPerPhy2M:
            return (2 + 4 + 2 + n + 3) * 4;
        case kPerPhyCodedS8:
            // Example for LE Coded S=8 with 32 bytes: 376 + 37 × 64 + 24 = 2768 us.
            return kCodedHeadUs + (2 + n + 3) * 64 + 24;
        case kPerPhyCodedS2:
            return kCodedHeadUs + (2 + n + 3) * 16 + 6;
        default:
            return 0;
    }
}

uint64_t ble_test_packet_interval_us(uint8_t phy, uint16_t payload_length, uint8_t transmit_mode,
                                     uint8_t inter_pkt_gap) {
    const uint64_t air_time = ble_test_packet_air_time_us(phy, payload_length);
    if (air_time == 0 || transmit_mode == kPerModeCarrierWave) return 0;
    if (transmit_mode == kPerModeContinuous) return air_time;
    // Example for LE 1M with 255 bytes: L = 2120, and 2120 + 249 = 2369 rounds up to 4 slots,
    // giving 2500. One gap slot makes 3750.
    const uint64_t slots = (air_time + kIntervalMarginUs + kSlotUs - 1) / kSlotUs;
    return slots * kSlotUs + uint64_t{inter_pkt_gap} * kGapSlotUs;
}

uint32_t ble_test_access_address(const uint8_t (&bytes)[4]) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Brings every running test's counts up to the present simulated time. Each request calls this
// first, so a start or stop takes effect from that moment. If time has not advanced, elapsed is 0.
void BleController::accrue_test_counts() {
    const uint64_t now = cpu::now_us();
    BleTestModeClock& c = test_clock_;
    // The clock is moved to now even when no test runs, so idle time is never counted later.
    const uint64_t elapsed = now > c.counted_us ? now - c.counted_us : 0;
    c.counted_us = now;
    BleTestModeState& t = test_mode_;

    // The packet error rate transmitter.
    if (t.per_transmitting) {
        const rsi_ble_per_transmit_t& r = t.per_transmit;
        const uint16_t length = payload_length_of(r);
        add(t.tx_done, c.per_tx.advance(elapsed, ble_test_packet_air_time_us(r.phy_rate, length),
                                        ble_test_packet_interval_us(r.phy_rate, length, r.transmit_mode,
                                                                    r.inter_pkt_gap)));
    }

    // The packet error rate receiver hears the tester when it sends on its channel, with
    // its access address and PHY.
    const rsi_ble_per_receive_t& rx = t.per_receive;
    // The access address is rebuilt from the receive request's bytes. Both PHYs are compared in
    // PER numbering.
    const bool hears = t.per_receiving && t.per_tester.has_value() && t.per_tester->channel == rx.rx_chnl_num &&
                       t.per_tester->access_address == ble_test_access_address(rx.access_addr) &&
                       t.per_tester->phy == rx.phy_rate;
    // This is called even when the tester is not heard, so a null resets the listener. A tester
    // that comes back, or changes, starts a fresh train.
    const uint64_t heard = hear(c.per_rx, hears ? &*t.per_tester : nullptr, elapsed);
    if (heard > 0) {
        const uint64_t failed = c.per_rx.newly_failed(heard, t.per_tester->crc_fail_per_thousand);
        add(t.crc_fail, failed);
        add(t.crc_pass, heard - failed);
        // RSSI changes only when packets were heard. It stays 0 until the first packet of a run.
        t.rssi = t.per_tester->rssi_dbm;
    }

    // The direct test mode's transmitter sends bursts of its length, without a gap.
    const uint8_t dtm_phy = ble_test_per_phy(t.dtm_phy);
    // The direct test mode transmitter adds to the same `tx_done` that the statistics call
    // reports.
    if (t.dtm_tx) {
        add(t.tx_done, c.dtm_tx.advance(elapsed, ble_test_packet_air_time_us(dtm_phy, t.dtm_payload_length),
                                        ble_test_packet_interval_us(dtm_phy, t.dtm_payload_length, kPerModeBurst, 0)));
    }

    // Its receiver hears the test packets on its channel and PHY: the tester's with the
    // test access address, and the test mode transmitter's; it counts those that passed.
    const bool hears_tester = t.dtm_rx && t.per_tester.has_value() && t.per_tester->channel == t.dtm_channel &&
                              t.per_tester->access_address == kBleTestAccessAddress && t.per_tester->phy == dtm_phy;
    const uint64_t from_tester = hear(c.dtm_rx_tester, hears_tester ? &*t.per_tester : nullptr, elapsed);
    if (from_tester > 0) {
        add(t.dtm_rx_packets,
            from_tester - c.dtm_rx_tester.newly_failed(from_tester, t.per_tester->crc_fail_per_thousand));
    }
    // The test transmitter's PHY is compared with the raw `dtm_phy`, because both use direct test
    // mode numbering. The tester above is compared with the converted `dtm_phy`.
    const bool hears_transmitter = t.dtm_rx && t.test_transmitter.has_value() &&
                                   t.test_transmitter->channel == t.dtm_channel && t.test_transmitter->phy == t.dtm_phy;
    // All of the test transmitter's packets pass.
    add(t.dtm_rx_packets, hear(c.dtm_rx_transmitter, hears_transmitter ? &*t.test_transmitter : nullptr, elapsed));
}

int32_t BleController::answer_test_mode(const BleRequest& request, BleResponse* response) {
    const int32_t invalid = static_cast<int32_t>(kStatusBleInvalidParameter);
    const int32_t disallowed = static_cast<int32_t>(kStatusBleCommandDisallowed);
    // Counting happens before any reset below, so time before a start is credited to the previous
    // run, not the new one.
    accrue_test_counts();
    BleTestModeState& t = test_mode_;
    BleTestModeClock& c = test_clock_;
    switch (request.op) {
        case BleOp::PerTransmit: {
            // The payload must be exactly the struct's size. It is copied into a local so that a
            // refused request leaves the state unchanged.
            if (request.data.size() != sizeof t.per_transmit) return invalid;
            rsi_ble_per_transmit_t r{};
            std::memcpy(&r, request.data.data(), sizeof r);
            // A disable request skips the range checks. Its fields are still stored, and `tx_done`
            // is kept for the next read.
            if (r.transmit_enable > 1) return invalid;
            if (r.transmit_enable == 1) {
                if (r.tx_chnl_num > kBleTestMaxChannel || r.rx_chnl_num > kBleTestMaxChannel || !known_phy(r.phy_rate) ||
                    payload_length_of(r) > kMaxPayloadLength || r.transmit_mode > kPerModeCarrierWave) {
                    return invalid;
                }
                // Refused while another PER transmission, a direct test, advertising or a link is
                // active. A PER receive may run alongside it.
                if (t.per_transmitting || t.dtm_tx || t.dtm_rx || advertising_ || link_) return disallowed;
                // A start clears the count and the train, so the first packet goes out now.
                t.tx_done = 0;
                c.per_tx = {};
            }
            t.per_transmit = r;
            t.per_transmitting = r.transmit_enable == 1;
            return 0;
        }
        case BleOp::PerReceive: {
            if (request.data.size() != sizeof t.per_receive) return invalid;
            rsi_ble_per_receive_t r{};
            std::memcpy(&r, request.data.data(), sizeof r);
            if (r.receive_enable > 1) return invalid;
            if (r.receive_enable == 1) {
                if (r.rx_chnl_num > kBleTestMaxChannel || r.tx_chnl_num > kBleTestMaxChannel || !known_phy(r.phy_rate)) {
                    return invalid;
                }
                // Refused while another PER receive, a direct test, advertising or a link is
                // active. A PER transmission may run alongside it.
                if (t.per_receiving || t.dtm_tx || t.dtm_rx || advertising_ || link_) return disallowed;
                t.crc_pass = 0;
                t.crc_fail = 0;
                t.rssi = 0;
                // Resetting the listener also clears its `packets` and `failed`, so the failed
                // share starts over with this run.
                c.per_rx = {};
            }
            t.per_receive = r;
            t.per_receiving = r.receive_enable == 1;
            return 0;
        }
        case BleOp::PerStats: {
            if (request.type != RSI_BT_PER_STATS_CMD) return invalid;
            rsi_bt_per_stats_t stats{};
            stats.crc_fail_cnt = t.crc_fail;
            stats.crc_pass_cnt = t.crc_pass;
            stats.tx_dones = t.tx_done;
            stats.rssi = t.rssi;
            // The struct's bytes become the response, and the three counts are cleared afterwards.
            // `rssi` is not cleared; it keeps the last level of the run.
            const auto* bytes = reinterpret_cast<const uint8_t*>(&stats);
            response->data.assign(bytes, bytes + sizeof stats);
            t.crc_fail = 0;
            t.crc_pass = 0;
            t.tx_done = 0;
            return 0;
        }
        case BleOp::TxTestMode:
        case BleOp::RxTestMode:
            // The request's `type` carries the channel and `value8` carries the PHY (1..4).
            if (request.type > kBleTestMaxChannel || request.value8 < 1 || request.value8 > 4) return invalid;
            if (t.dtm_tx || t.dtm_rx || t.per_transmitting || t.per_receiving || advertising_ || link_) {
                return disallowed;
            }
            t.dtm_channel = request.type;
            t.dtm_phy = request.value8;
            t.dtm_tx = request.op == BleOp::TxTestMode;
            t.dtm_rx = request.op == BleOp::RxTestMode;
            if (t.dtm_tx) {
                // Only the low byte of `value16[0]` is kept as the payload length.
                t.dtm_payload_length = static_cast<uint8_t>(request.value16[0]);
                t.tx_done = 0;
                c.dtm_tx = {};
            } else {
                // A receiver start clears its count and both listeners.
                t.dtm_rx_packets = 0;
                c.dtm_rx_tester = {};
                c.dtm_rx_transmitter = {};
            }
            return 0;
        case BleOp::EndTestMode:
            if (!t.dtm_tx && !t.dtm_rx) return disallowed;
            // A transmitter test reports 0. Its packets stay in `tx_done` for the statistics call,
            // and `dtm_rx_packets` stays until the next receiver start.
            response->value16 = t.dtm_rx ? t.dtm_rx_packets : 0;
            t.dtm_tx = false;
            t.dtm_rx = false;
            return 0;
        default:
            // Any other operation faults the simulation.
            cpu::sim_fault("BLE controller: not a test-mode call");
    }
}

}  // namespace sim::nwp
