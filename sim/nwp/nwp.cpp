#include "nwp/nwp.h"

#include "cpu/cpu.h"
#include "sl_status.h"
#include "soc/bus.h"

namespace sim::nwp {

void Model::fail_command(Command command, uint32_t status, uint32_t count) {
    failures_[static_cast<size_t>(command)] = Failure{status, count};
}

uint32_t Model::injected_failure(Command command) {
    Failure& failure = failures_[static_cast<size_t>(command)];
    if (failure.count == 0) return SL_STATUS_OK;
    --failure.count;
    return failure.status;
}

bool Model::post_wifi_event(uint64_t event, std::vector<uint8_t> data) {
    cpu::require_token("a network processor event");
    if (state_ != State::Ready) return false;
    events_.push_back(Event{Event::Kind::Wifi, event, std::move(data)});
    bus::raise_irq(kHostInterruptLine);
    return true;
}

void Model::submit(const Request& request) {
    cpu::require_token("a network processor request");
    if (busy_ || response_) cpu::sim_fault("network processor: a request while another is in flight");
    busy_ = true;
    uint64_t time_us = command_time_us_;
    if (request.command == Command::Boot && state_ == State::Off) {
        state_ = State::Booting;
        boot_ = request.boot;
        ++boot_count_;
        time_us = boot_time_us_;
    }
    cpu::event_at(cpu::cycles() + time_us * kCyclesPerUs, [this, request] { answer(request); });
}

void Model::answer(const Request& request) {
    Response response;
    response.command = request.command;
    switch (request.command) {
        case Command::Boot:
            if (state_ != State::Booting) {
                response.status = SL_STATUS_ALREADY_INITIALIZED;
                break;
            }
            response.status = injected_failure(Command::Boot);
            state_ = response.status == SL_STATUS_OK ? State::Ready : State::Off;
            break;
        case Command::Shutdown:
            response.status = injected_failure(Command::Shutdown);
            if (response.status == SL_STATUS_OK) {
                state_ = State::Off;
                events_.clear();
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
        case Command::Count:
            cpu::sim_fault("network processor: no such command");
    }
    deliver(response);
}

void Model::deliver(const Response& response) {
    response_ = response;
    busy_ = false;
    bus::raise_irq(kHostInterruptLine);
}

bool Model::take_response(Response* response) {
    if (!response_) return false;
    *response = *response_;
    response_.reset();
    return true;
}

bool Model::take_event(Event* event) {
    if (events_.empty()) return false;
    *event = std::move(events_.front());
    events_.pop_front();
    return true;
}

Model& model() {
    static Model* instance = new Model();
    return *instance;
}

}  // namespace sim::nwp
