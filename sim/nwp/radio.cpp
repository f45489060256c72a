/*
 * Models the network processor's radio for transmit tests, calibration storage and receive
 * statistics. A transmit start turns a TransmitRequest into an Emission: the centre frequency
 * comes from the channel, the carrier error is the crystal error less the frequency correction,
 * and the power adds the gain offset of the last-written calibration record. Receive reports come
 * from a timed event that re-arms itself. Each interval it counts the frames heard on one channel
 * from the air's present access points and test signal, and posts them through the model as a
 * stats event. A DPD calibration marks the channel of the last finished transmission, and the next
 * calibration write with the DPD flag moves those marks into its record.
 */
#include "nwp/radio.h"

#include <algorithm>

#include "cpu/cpu.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "sl_status.h"
#include "sl_wifi.h"

namespace sim::nwp {

namespace {

// Signal-to-noise ratios at which every frame fails, and at which every frame passes.
constexpr int32_t kAllFailSnrDb = 4;
constexpr int32_t kAllPassSnrDb = 24;
// Channel 14 has its own centre frequency and its own gain-offset field.
constexpr uint16_t kLastChannel = 14;

void put_u16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    // Clamps before storing, low byte first, so 70000 frames are reported as 65535.
    const uint16_t v = static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF));
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// One source heard on the channel: `frames` frames at `rssi_dbm`.
void add_source(Radio::Counts* counts, uint64_t frames, int32_t rssi_dbm, int32_t noise_dbm, int32_t* strongest) {
    // Between the two limits the passing share grows linearly: 100 frames at an SNR of 14 dB give
    // 100*(14-4)/20 = 50 passes and 50 failures, and at 4 dB or below every frame fails.
    const int32_t snr = rssi_dbm - noise_dbm;
    uint64_t pass = 0;
    if (snr >= kAllPassSnrDb) {
        pass = frames;
    } else if (snr > kAllFailSnrDb) {
        pass = frames * static_cast<uint64_t>(snr - kAllFailSnrDb) / (kAllPassSnrDb - kAllFailSnrDb);
    }
    counts->crc_pass += static_cast<uint32_t>(pass);
    counts->crc_fail += static_cast<uint32_t>(frames - pass);
    // Only a source that gave at least one frame in the interval counts toward the reported level.
    if (frames > 0) *strongest = std::max(*strongest, rssi_dbm);
}

}  // namespace

uint32_t channel_centre_mhz(uint16_t channel) {
    // Channel 6 gives 2407 + 30 = 2437 MHz and channel 14 gives 2484; 0 marks any channel outside
    // 1 to 14, which the callers turn into a bad-parameter status.
    if (channel >= 1 && channel <= 13) return 2407 + 5u * channel;
    if (channel == kLastChannel) return 2484;
    return 0;
}

Radio::Radio(Model& model) : model_(model) {}

const CalibrationRecord& Radio::calibration(uint8_t target) const {
    // Unlike the write and read calls, an out-of-range target here is a simulation fault rather
    // than a returned status.
    if (target >= kCalibrationTargets) cpu::sim_fault("radio: no calibration target %u", target);
    return store_[target];
}

// calibration_write sets last_written_target_, so transmit power follows the record most recently
// written with it.
const CalibrationRecord& Radio::active_calibration() const { return store_[last_written_target_]; }

Emission Radio::emission_of(const TransmitRequest& request) const {
    Emission emission;
    emission.request = request;
    emission.centre_khz = channel_centre_mhz(request.channel) * 1000u;
    // A positive correction lowers the error, so a 12 kHz crystal error with a 5 kHz correction
    // leaves 7 kHz.
    emission.carrier_error_khz = crystal_error_khz_ - correction_khz_;
    const CalibrationRecord& calibration = active_calibration();
    int32_t offset = 0;
    if (request.channel == kLastChannel) {
        offset = calibration.gain_offset_ch14;
    } else {
        // Channels 1–4 use gain_offset[0], 5–9 use [1] and 10–13 use [2].
        offset = calibration.gain_offset[request.channel <= 4 ? 0 : request.channel <= 9 ? 1 : 2];
    }
    // The maximum power code stands for the transmit power limit; any other code is taken as dBm.
    const int32_t requested = request.power == kMaxPowerCode ? kMaxTransmitPowerDbm : request.power;
    emission.power_dbm = requested + offset;
    return emission;
}

uint32_t Radio::set_antenna(uint8_t antenna) {
    antenna_ = antenna;
    return SL_STATUS_OK;
}

uint32_t Radio::transmit_start(const TransmitRequest& request) {
    // The channel is checked before any state changes, so a refused start leaves a running test as
    // it was.
    if (channel_centre_mhz(request.channel) == 0) return kStatusBadParameter;
    // A start while transmitting replaces the running test.
    emission_ = emission_of(request);
    // Remembered after the test ends so that dpd_calibration knows which channel to mark.
    last_channel_ = request.channel;
    ++transmissions_;
    return SL_STATUS_OK;
}

uint32_t Radio::transmit_stop() {
    emission_.reset();
    return SL_STATUS_OK;
}

Radio::Counts Radio::hear(uint16_t channel, uint64_t interval_us) {
    Counts counts;
    Air& a = air();
    const int32_t noise = a.noise_floor_dbm();
    int32_t strongest = INT32_MIN;
    for (size_t i = 0; i < a.access_point_count(); ++i) {
        const AccessPoint& ap = a.access_point(i);
        if (!ap.present || ap.channel != channel) continue;
        // The frame count rounds down: 10 frames per second over 500000 µs gives 5 frames.
        add_source(&counts, static_cast<uint64_t>(ap.frames_per_second) * interval_us / 1'000'000, ap.rssi_dbm, noise,
                   &strongest);
    }
    if (a.test_signal() && a.test_signal()->channel == channel) {
        add_source(&counts, static_cast<uint64_t>(a.test_signal()->frames_per_second) * interval_us / 1'000'000,
                   a.test_signal()->rssi_dbm, noise, &strongest);
    }
    // When nothing is heard the noise floor is reported. The level goes out as its magnitude, so
    // -67 dBm becomes 67, and a level of 0 dBm or above becomes 0.
    const int32_t level = strongest == INT32_MIN ? noise : strongest;
    counts.rssi = static_cast<uint16_t>(level < 0 ? -level : 0);
    return counts;
}

uint32_t Radio::start_report(uint16_t channel) {
    if (channel_centre_mhz(channel) == 0) return kStatusBadParameter;
    // Cancelling the pending event first keeps a single report chain running, now on the new
    // channel.
    if (report_armed_) cpu::event_cancel(report_event_);
    report_armed_ = false;
    report_channel_ = channel;
    schedule_report();
    // Results arrive later as events, so the call itself reports in progress.
    return SL_STATUS_IN_PROGRESS;
}

void Radio::schedule_report() {
    report_armed_ = true;
    // The event fires once, so the flag is cleared when it fires and schedule_report arms the next
    // one. This gives one report every report_interval_us_ until stop_report or start_report
    // cancels the pending event.
    report_event_ = cpu::event_at(cpu::cycles() + report_interval_us_ * kCyclesPerUs, [this] {
        report_armed_ = false;
        send_report();
        schedule_report();
    });
}

void Radio::send_report() {
    const Counts counts = hear(report_channel_, report_interval_us_);
    // sl_wifi_async_stats_response_t: tx_pkts, crc_pass, crc_fail, cal_rssi.
    std::vector<uint8_t> data(sizeof(sl_wifi_async_stats_response_t), 0);
    put_u16(data, 0, 0);  // the radio only listens
    put_u16(data, 2, counts.crc_pass);
    put_u16(data, 4, counts.crc_fail);
    put_u16(data, 6, counts.rssi);
    // reports_sent_ counts only the events the model accepted, so none are counted while the
    // driver is down.
    if (model_.post_wifi_event(SL_WIFI_STATS_ASYNC_EVENT, std::move(data))) ++reports_sent_;
}

uint32_t Radio::stop_report() {
    if (report_armed_) cpu::event_cancel(report_event_);
    report_armed_ = false;
    return SL_STATUS_OK;
}

uint32_t Radio::frequency_offset(int32_t khz) {
    correction_khz_ = khz;
    // A running emission takes the new correction at once instead of at the next start.
    if (emission_) emission_->carrier_error_khz = crystal_error_khz_ - correction_khz_;
    return SL_STATUS_OK;
}

uint32_t Radio::evm_offset(uint8_t index, int8_t value) {
    if (index >= evm_offsets_.size()) return kStatusBadParameter;
    evm_offsets_[index] = value;
    return SL_STATUS_OK;
}

uint32_t Radio::evm_write(uint8_t target, uint32_t flags, const std::array<uint8_t, 5>& offsets) {
    if (target >= kCalibrationTargets) return kStatusBadParameter;
    CalibrationRecord& record = store_[target];
    record.written = true;
    record.flags = flags;
    record.evm_offset = offsets;
    return SL_STATUS_OK;
}

uint32_t Radio::calibration_write(uint8_t target, uint32_t flags, const std::array<int8_t, 3>& gain_offset,
                                  int8_t xo_ctune, int8_t gain_offset_ch14) {
    if (target >= kCalibrationTargets) return kStatusBadParameter;
    CalibrationRecord& record = store_[target];
    record.written = true;
    record.flags = flags;
    // The flags are replaced whole, but only the fields they select are overwritten; the other
    // values stay from earlier writes.
    if ((flags & kCalibrationGainOffsets) != 0) record.gain_offset = gain_offset;
    if ((flags & kCalibrationXoCtune) != 0) record.xo_ctune = xo_ctune;
    if ((flags & kCalibrationGainOffsetCh14) != 0) record.gain_offset_ch14 = gain_offset_ch14;
    if ((flags & kCalibrationDpd) != 0) {
        // The marks are moved, not copied, so a later DPD write with no new calibration in between
        // stores 0.
        record.dpd_channels = dpd_measured_;
        dpd_measured_ = 0;
    }
    // Only this call moves the active target; evm_write does not change which record sets transmit
    // power.
    last_written_target_ = target;
    return SL_STATUS_OK;
}

uint32_t Radio::calibration_read(uint8_t target, CalibrationRecord* record) const {
    if (target >= kCalibrationTargets) return kStatusBadParameter;
    *record = store_[target];
    return SL_STATUS_OK;
}

uint32_t Radio::dpd_calibration(uint8_t power_index) {
    (void)power_index;
    // Needs a finished transmission: refused while a test is transmitting, or when no transmission
    // has ended since the last DPD calibration.
    if (emission_ || last_channel_ == 0) return kStatusNoMeasurement;
    // Channel 6 sets bit 6 (0x40); marks from several channels add up until a calibration write
    // with the DPD flag takes them.
    dpd_measured_ = static_cast<uint16_t>(dpd_measured_ | (1u << last_channel_));
    last_channel_ = 0;
    return SL_STATUS_OK;
}

void Radio::reset() {
    (void)stop_report();
    emission_.reset();
    last_channel_ = 0;
    antenna_ = 0;
    correction_khz_ = 0;
    evm_offsets_ = {};
    dpd_measured_ = 0;
}

}  // namespace sim::nwp
