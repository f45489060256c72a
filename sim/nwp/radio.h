// The network processor's radio in its test roles: the transmit test (the signal the
// board puts on the air), the receive statistics report (the frames heard on one channel,
// counted each second), the antenna, and the radio's calibration (crystal frequency
// correction, EVM offsets, gain offsets, the digital pre-distortion measurements and the
// calibration store they are written to). It is part of the network processor's model
// (nwp.h), which hands it these commands while the network processor runs in transmit-test
// mode.
//
// Every figure follows from the model's state, nothing is a fixed answer:
// - what the board emits: the requested channel and its centre frequency, the requested
//   power (127: the radio's maximum, 18 dBm) plus the gain offset stored for the channel's
//   sub-band, and the carrier's error: the crystal's own error less the correction applied;
// - a statistics report, once a second: every source on the report's channel heard during
//   that second (each access point in range sends its frames_per_second, a signal
//   generator its own rate); a frame passes its CRC by the signal-to-noise ratio of its
//   source over the air's noise floor (all fail at 4 dB or less, all pass at 24 dB or
//   more, in proportion between), and the report's signal level is the strongest source's
//   (the noise floor when nothing is heard). Counts saturate at the report's 16 bits;
// - a DPD measurement: only of a channel the radio has transmitted on since the last
//   measurement, with the transmission stopped; its result waits for a calibration write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::nwp {

class Model;

// A radio test command while the network processor runs in another mode.
constexpr uint32_t kStatusNotTestMode = 0x000F;  // not supported
// A DPD measurement with nothing transmitted on the channel since the last one, or while
// the radio transmits.
constexpr uint32_t kStatusNoMeasurement = 0x0001;  // fail
// A parameter the radio cannot take (channel, antenna, target).
constexpr uint32_t kStatusBadParameter = 0x0021;

constexpr uint16_t kOperModeTransmitTest = 8;
constexpr int8_t kMaxTransmitPowerDbm = 18;
constexpr uint16_t kMaxPowerCode = 127;

// The transmit-test request, as the host sends it.
struct TransmitRequest {
    uint16_t power = 0;  // dBm, or 127: the maximum
    uint32_t rate = 0;
    uint16_t length = 0;
    uint16_t mode = 0;  // 0 burst, 1 continuous, 2 continuous wave, 3 and 4 offset waves
    uint16_t channel = 0;
};

// What the board puts on the air while a transmit test runs.
struct Emission {
    TransmitRequest request;
    uint32_t centre_khz = 0;        // the channel's centre frequency
    int32_t carrier_error_khz = 0;  // crystal error less the applied correction
    int32_t power_dbm = 0;          // requested power plus the sub-band's gain offset
};

// One target of the calibration store, as the last writes left it.
struct CalibrationRecord {
    bool written = false;
    uint32_t flags = 0;  // of the last write
    std::array<int8_t, 3> gain_offset{};  // sub-bands low (1-4), mid (5-9), high (10-13)
    int8_t xo_ctune = 0;
    int8_t gain_offset_ch14 = 0;
    std::array<uint8_t, 5> evm_offset{};  // 11B, 11G 36-54/11N MCS3-7, 11G 6-24/11N MCS0-2, MCS0, MCS7
    // The channels whose DPD measurements were stored (bit n: channel n).
    uint16_t dpd_channels = 0;
};

// Bits of a calibration write's flags: which fields it stores.
constexpr uint32_t kCalibrationGainOffsets = 0x02;
constexpr uint32_t kCalibrationXoCtune = 0x04;
constexpr uint32_t kCalibrationGainOffsetCh14 = 0x08;
constexpr uint32_t kCalibrationDpd = 0x100;
// Calibration targets: 0 the flash, 1 the e-fuse.
constexpr uint8_t kCalibrationTargets = 2;

// The centre of a 2.4 GHz channel, in MHz (0 for no such channel).
uint32_t channel_centre_mhz(uint16_t channel);

class Radio {
public:
    explicit Radio(Model& model);

    // ---- Configuration (tests)
    // The crystal's frequency error, seen as the carrier's error before any correction.
    void set_crystal_error_khz(int32_t khz) { crystal_error_khz_ = khz; }
    void set_report_interval_us(uint64_t us) { report_interval_us_ = us; }

    // ---- What tests observe
    const std::optional<Emission>& emission() const { return emission_; }
    uint32_t transmissions() const { return transmissions_; }  // transmit-test starts
    bool reporting() const { return report_armed_; }
    uint16_t report_channel() const { return report_channel_; }
    uint32_t reports_sent() const { return reports_sent_; }
    uint8_t antenna() const { return antenna_; }
    int32_t frequency_correction_khz() const { return correction_khz_; }
    const std::array<int8_t, 8>& evm_offsets() const { return evm_offsets_; }
    const CalibrationRecord& calibration(uint8_t target) const;
    // DPD measurements taken and not yet written (bit n: channel n).
    uint16_t dpd_measured() const { return dpd_measured_; }

    // ---- The model's side (each with the network processor running in transmit-test mode)
    uint32_t set_antenna(uint8_t antenna);
    uint32_t transmit_start(const TransmitRequest& request);
    uint32_t transmit_stop();
    uint32_t start_report(uint16_t channel);
    uint32_t stop_report();
    uint32_t frequency_offset(int32_t khz);
    uint32_t evm_offset(uint8_t index, int8_t value);
    uint32_t evm_write(uint8_t target, uint32_t flags, const std::array<uint8_t, 5>& offsets);
    uint32_t calibration_write(uint8_t target, uint32_t flags, const std::array<int8_t, 3>& gain_offset,
                               int8_t xo_ctune, int8_t gain_offset_ch14);
    uint32_t calibration_read(uint8_t target, CalibrationRecord* record) const;
    uint32_t dpd_calibration(uint8_t power_index);
    // The network processor was shut down: the tests end (the calibration store stays).
    void reset();

    // The counters of one report on `channel`, from the air as it is now:
    // {crc_pass, crc_fail, signal magnitude}.
    struct Counts {
        uint32_t crc_pass = 0;
        uint32_t crc_fail = 0;
        uint16_t rssi = 0;
    };
    static Counts hear(uint16_t channel, uint64_t interval_us);

private:
    void schedule_report();
    void send_report();
    Emission emission_of(const TransmitRequest& request) const;
    const CalibrationRecord& active_calibration() const;

    Model& model_;
    int32_t crystal_error_khz_ = 0;
    uint64_t report_interval_us_ = 1'000'000;

    std::optional<Emission> emission_;
    uint32_t transmissions_ = 0;
    uint16_t last_channel_ = 0;  // of the last transmission, until it is measured
    uint8_t antenna_ = 0;
    int32_t correction_khz_ = 0;
    std::array<int8_t, 8> evm_offsets_{};
    std::array<CalibrationRecord, kCalibrationTargets> store_{};
    uint8_t last_written_target_ = 0;
    uint16_t dpd_measured_ = 0;

    bool report_armed_ = false;
    uint64_t report_event_ = 0;
    uint16_t report_channel_ = 0;
    uint32_t reports_sent_ = 0;
};

}  // namespace sim::nwp
