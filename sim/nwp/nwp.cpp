/*
 * Runs the network processor model: an Off, Booting, Ready state machine, a one-at-a-time mailbox,
 * a queue of unsolicited events and per-command injected failures. submit() schedules answer() on
 * the simulated CPU's event queue after the boot or command time. answer() fills the reused
 * response_ by command group, handing station, BLE and radio commands to those parts. deliver()
 * then marks the answer pending and raises the host interrupt. The host takes or releases that
 * answer before it may submit again, or cancels a request in flight; posted events are accepted
 * only while Ready and each raises the same line.
 */
#include "nwp/nwp.h"

#include "cpu/cpu.h"
#include "sl_status.h"
#include "sl_wifi.h"
#include "soc/bus.h"

namespace sim::nwp {

// Replaces any earlier failure set for the command rather than adding to it.
void Model::fail_command(Command command, uint32_t status, uint32_t count) {
    failures_[static_cast<size_t>(command)] = Failure{status, count};
}

// Counts down: after fail_command(Scan, status, 2) the next two Scan answers return `status` and
// the third is OK. In answer() and send_frame() the state is checked before this, except for
// Shutdown, so a request refused for its state uses up no failure.
uint32_t Model::injected_failure(Command command) {
    Failure& failure = failures_[static_cast<size_t>(command)];
    if (failure.count == 0) return SL_STATUS_OK;
    --failure.count;
    return failure.status;
}

// Refused, with nothing queued, unless the processor is Ready; the interrupt is raised for each
// event, even while others still wait in the queue.
bool Model::post_wifi_event(uint64_t event, std::vector<uint8_t> data, uint8_t scan_type) {
    cpu::require_token("a network processor event");
    if (state_ != State::Ready) return false;
    events_.push_back(Event{Event::Kind::Wifi, event, std::move(data), 0, scan_type});
    bus::raise_irq(kHostInterruptLine);
    return true;
}

bool Model::post_data_frame(const Frame& frame) {
    cpu::require_token("a received frame");
    if (state_ != State::Ready) return false;
    // 16 bytes come before the frame: the length takes 12 bits, low byte first then the next four
    // bits, and the 14 descriptor bytes stay zero. A 1500-byte frame gives 0xDC, 0x05.
    std::vector<uint8_t> packet(16 + frame.size(), 0);
    packet[0] = static_cast<uint8_t>(frame.size() & 0xFF);
    packet[1] = static_cast<uint8_t>((frame.size() >> 8) & 0x0F);
    std::copy(frame.begin(), frame.end(), packet.begin() + 16);
    events_.push_back(Event{Event::Kind::DataFrame, 0, std::move(packet)});
    bus::raise_irq(kHostInterruptLine);
    return true;
}

bool Model::post_raw_packet(std::vector<uint8_t> packet) {
    cpu::require_token("a received packet");
    if (state_ != State::Ready) return false;
    // Queued exactly as given, with no length written or checked.
    events_.push_back(Event{Event::Kind::DataFrame, 0, std::move(packet)});
    bus::raise_irq(kHostInterruptLine);
    return true;
}

bool Model::post_ble_event(uint16_t event, uint16_t status, std::vector<uint8_t> record) {
    cpu::require_token("a BLE event");
    if (state_ != State::Ready) return false;
    Event e{Event::Kind::Ble, event, std::move(record), status};
    events_.push_back(std::move(e));
    bus::raise_irq(kHostInterruptLine);
    return true;
}

// Bypasses the mailbox, so it can run while a request is in flight; the Ready state is checked
// before an injected failure is counted.
uint32_t Model::send_frame(const Frame& frame) {
    cpu::require_token("a frame to send");
    if (state_ != State::Ready) return SL_STATUS_NOT_INITIALIZED;
    const uint32_t failure = injected_failure(Command::SendFrame);
    if (failure != SL_STATUS_OK) return failure;
    return station_.send_frame(frame);
}

void Model::submit(const Request& request) {
    // The network processor's own work: it runs on that chip, not on the stack of the
    // application core's thread that asked, so it is no stack sample of that thread.
    if (!cpu::holds_token()) cpu::sim_fault("a network processor request called without the run token");
    // One request at a time: an answer still waiting to be taken or released also blocks the next
    // one.
    if (busy_ || response_pending_) cpu::sim_fault("network processor: a request while another is in flight");
    busy_ = true;
    uint64_t time_us = command_time_us_;
    // Only a boot from Off starts booting, counts a boot and takes the boot time. A boot in any
    // other state is still answered after the command time, with already-initialized.
    if (request.command == Command::Boot && state_ == State::Off) {
        state_ = State::Booting;
        boot_ = request.boot;
        ++boot_count_;
        time_us = boot_time_us_;
    }
    // A connect's time comes from the station; when not Ready the request keeps the command time
    // and answer() refuses it.
    if (request.command == Command::Connect && state_ == State::Ready) {
        if (request.connect == nullptr) cpu::sim_fault("network processor: a connect request without its network");
        const std::optional<uint64_t> connect_time = station_.connect_time_us(*request.connect);
        // busy_ stays set and no answer is scheduled, so the host must cancel() before it can
        // submit again.
        if (!connect_time) return;  // a silent access point: no answer
        time_us = *connect_time;
    }
    // Kept here until its answer, so that the event holds nothing but the model.
    in_flight_ = request;
    answer_armed_ = true;
    // The time is converted from microseconds to CPU cycles from now; answer_armed_ records that
    // answer_event_ still names a pending event for cancel().
    answer_event_ = cpu::event_at(cpu::cycles() + time_us * kCyclesPerUs, [this] {
        answer_armed_ = false;
        answer(in_flight_);
    });
}

// With nothing in flight this only clears the flags; an answer still pending and not yet taken is
// dropped as well.
void Model::cancel() {
    cpu::require_token("a cancelled request");
    if (answer_armed_) cpu::event_cancel(answer_event_);
    answer_armed_ = false;
    busy_ = false;
    response_pending_ = false;
}

Response& Model::fresh_response() {
    // Field by field, each to its default: the buffers keep their room for the next answer.
    Response& r = response_;
    r.command = Command::Boot;
    r.status = 0;
    r.version = FirmwareVersion{};
    r.mac = Mac{};
    r.data.clear();
    r.wireless.reset();
    r.rssi = 0;
    r.ble.handle = 0;
    r.ble.value8 = 0;
    r.ble.value16 = 0;
    r.ble.data.clear();
    r.ble.service = nullptr;
    r.calibration = CalibrationRecord{};
    return r;
}

// Runs at the scheduled time. Every group but Boot and Shutdown answers not-initialized unless
// Ready, then consumes an injected failure, then does its work; the answer is delivered in every
// case.
void Model::answer(const Request& request) {
    Response& response = fresh_response();
    response.command = request.command;
    switch (request.command) {
        case Command::Boot:
            if (state_ != State::Booting) {
                response.status = SL_STATUS_ALREADY_INITIALIZED;
                break;
            }
            response.status = injected_failure(Command::Boot);
            // A failed boot goes back to Off, so another Boot request may start over; the WLAN
            // radio counts as enabled only after a successful boot.
            state_ = response.status == SL_STATUS_OK ? State::Ready : State::Off;
            // The region is taken from the boot configuration even when the boot fails.
            region_ = boot_.region_code;
            wlan_radio_enabled_ = state_ == State::Ready;
            break;
        // Accepted in any state; on success queued events are dropped and the station, BLE and
        // radio parts are reset.
        case Command::Shutdown:
            response.status = injected_failure(Command::Shutdown);
            if (response.status == SL_STATUS_OK) {
                state_ = State::Off;
                events_.clear();
                station_.reset();
                ble_.reset();
                radio_.reset();
            }
            break;
        case Command::FirmwareVersion:
        case Command::StationMac:
        case Command::BleAddress:
        case Command::CommonFlashRead:
        case Command::CommonFlashWrite:
        case Command::CommonFlashErase:
            if (state_ != State::Ready) {
                response.status = SL_STATUS_NOT_INITIALIZED;
                break;
            }
            response.status = injected_failure(request.command);
            if (response.status != SL_STATUS_OK) break;
            if (request.command == Command::FirmwareVersion) response.version = version_;
            if (request.command == Command::StationMac) response.mac = station_mac();
            if (request.command == Command::BleAddress) response.mac = ble_address_;
            if (request.command == Command::CommonFlashRead || request.command == Command::CommonFlashWrite ||
                request.command == Command::CommonFlashErase) {
                response.status = answer_common_flash(request, &response);
            }
            break;
        case Command::AdvancedConfig:
        case Command::Scan:
        case Command::Connect:
        case Command::Disconnect:
        case Command::WirelessInfo:
        case Command::SignalStrength:
            if (state_ != State::Ready) {
                response.status = SL_STATUS_NOT_INITIALIZED;
                break;
            }
            response.status = injected_failure(request.command);
            if (response.status != SL_STATUS_OK) break;
            response.status = answer_station(request, &response);
            break;
        case Command::SetRegion:
        case Command::DisableRadio:
            if (state_ != State::Ready) {
                response.status = SL_STATUS_NOT_INITIALIZED;
                break;
            }
            response.status = injected_failure(request.command);
            if (response.status != SL_STATUS_OK) break;
            if (request.command == Command::SetRegion) {
                region_ = request.region;
            } else {
                wlan_radio_enabled_ = false;
            }
            break;
        case Command::Ble:
            if (state_ != State::Ready) {
                response.status = SL_STATUS_NOT_INITIALIZED;
                break;
            }
            if (request.ble == nullptr) cpu::sim_fault("network processor: a BLE request without its call");
            response.status = injected_failure(Command::Ble);
            if (response.status != SL_STATUS_OK) break;
            response.status = static_cast<uint32_t>(ble_.answer(*request.ble, &response.ble));
            break;
        case Command::Antenna:
        case Command::TransmitStart:
        case Command::TransmitStop:
        case Command::StatsStart:
        case Command::StatsStop:
        case Command::FrequencyOffset:
        case Command::EvmOffset:
        case Command::EvmWrite:
        case Command::CalibrationWrite:
        case Command::CalibrationRead:
        case Command::DpdCalibration:
            if (state_ != State::Ready) {
                response.status = SL_STATUS_NOT_INITIALIZED;
                break;
            }
            response.status = injected_failure(request.command);
            if (response.status != SL_STATUS_OK) break;
            response.status = answer_radio(request, &response);
            break;
        // SendFrame goes through send_frame(), never the mailbox, and Count is no command.
        case Command::SendFrame:
        case Command::Count:
            cpu::sim_fault("network processor: no such command");
    }
    // Read before the follow-ups below, which run after deliver(), so the answer is already
    // pending and the interrupt raised when the station handles its connect or disconnect.
    const bool answered_ok = response.status == SL_STATUS_OK;
    deliver();
    if (answered_ok && request.command == Command::Connect) station_.after_connect_answered();
    if (answered_ok && request.command == Command::Disconnect) station_.after_disconnect_answered();
}

uint32_t Model::answer_station(const Request& request, Response* response) {
    switch (request.command) {
        case Command::AdvancedConfig:
            station_.set_advanced(request.beacon_missed_count, request.scan_interval_s);
            return SL_STATUS_OK;
        case Command::Scan:
            // Only a network processor with a station role scans.
            if (boot_.oper_mode == SL_WIFI_ACCESS_POINT_MODE || boot_.oper_mode == SL_WIFI_TRANSMIT_TEST_MODE) {
                return SL_STATUS_NOT_SUPPORTED;
            }
            if (request.scan == nullptr) cpu::sim_fault("network processor: a scan without its parameters");
            return station_.start_scan(*request.scan);
        case Command::Connect:
            return station_.connect(*request.connect);
        case Command::Disconnect:
            return station_.disconnect();
        case Command::WirelessInfo:
        {
            // A fresh object each time: the response holds it by shared pointer, the host's copy
            // keeps it, and release_response() drops the model's reference.
            auto info = std::make_shared<WirelessInfo>();
            const uint32_t status = station_.wireless_info(info.get());
            response->wireless = std::move(info);
            return status;
        }
        case Command::SignalStrength:
            return station_.signal_strength(&response->rssi);
        default:
            cpu::sim_fault("network processor: not a station command");
    }
}

uint32_t Model::answer_radio(const Request& request, Response* response) {
    // Antenna works in any operating mode; every other radio command needs the transmit-test boot
    // mode.
    if (request.command == Command::Antenna) return radio_.set_antenna(request.antenna);
    if (boot_.oper_mode != kOperModeTransmitTest) return kStatusNotTestMode;
    switch (request.command) {
        case Command::TransmitStart:
            return radio_.transmit_start(request.transmit);
        case Command::TransmitStop:
            return radio_.transmit_stop();
        case Command::StatsStart:
            return radio_.start_report(request.channel);
        case Command::StatsStop:
            return radio_.stop_report();
        case Command::FrequencyOffset:
            return radio_.frequency_offset(request.value);
        case Command::EvmOffset:
            // The offset travels in the 32-bit value and is narrowed to a signed byte, so -3 stays
            // -3; DpdCalibration narrows its value to an unsigned byte.
            return radio_.evm_offset(request.index, static_cast<int8_t>(request.value));
        case Command::EvmWrite:
            return radio_.evm_write(request.target, request.flags, request.evm_offset);
        case Command::CalibrationWrite:
            return radio_.calibration_write(request.target, request.flags, request.gain_offset, request.xo_ctune,
                                            request.gain_offset_ch14);
        case Command::CalibrationRead:
            return radio_.calibration_read(request.target, &response->calibration);
        case Command::DpdCalibration:
            return radio_.dpd_calibration(static_cast<uint8_t>(request.value));
        default:
            cpu::sim_fault("network processor: not a radio command");
    }
}

// busy_ clears as the answer becomes pending; submit() still refuses until the answer is taken or
// released.
void Model::deliver() {
    response_pending_ = true;
    busy_ = false;
    bus::raise_irq(kHostInterruptLine);
}

// Copies the answer out, then releases it so the next request may be submitted; returns false,
// leaving `response` untouched, when none waits.
bool Model::take_response(Response* response) {
    if (!response_pending_) return false;
    *response = response_;
    release_response();
    return true;
}

void Model::release_response() {
    response_pending_ = false;
    response_.wireless.reset();  // the network's key material stays with the host's copy only
}

// Events leave in the order they were posted, and the moved-out data now belongs to the caller.
bool Model::take_event(Event* event) {
    if (events_.empty()) return false;
    *event = std::move(events_.front());
    events_.pop_front();
    return true;
}

Model& model() {
    // Created on first call and never deleted, so it stays usable through static destruction at
    // exit.
    static Model* instance = new Model();
    return *instance;
}

}  // namespace sim::nwp
