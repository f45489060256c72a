// The main processor's side of Bluetooth LE on link channel 5, on top of its link
// stand-in (main_processor.h), with code of its own.
//
// Every channel-5 payload is one frame: a 14-byte header {result (1), command (1),
// service index (2), num (4), source (1: 1 system, 2 service), frame type (1: 1 request,
// 2 response), data size (4)}, all little-endian, then the data; at most 1004 bytes. A
// system frame carries a system command (1 Init, 2 Deinit, 3 Enable, 4 Disable,
// 5 GetStatus, 6 SetStatus, 7 ForgetPairing, 8 SetDeviceName); a service frame a service
// command (1 Init, 2 Deinit, 3 Run, 4 Update) for the service at its index (0 Device
// Information, 1 Battery, 2 Nordic UART, 3 HM10 UART, 4 Device Events) whose data are
// the characteristic entries {count (4), then per entry: index (2), size (2), frame type
// (1), sequence number (4), the value (Request entries only)}. A status (the data of a
// GetStatus reply and of the device's SetStatus reports) is 19 bytes: the status, then
// the connected phone's address as text in 18 bytes.
//
// As the main processor it keeps its side of every characteristic: the last value, the
// count of completed exchanges (the sequence numbers it sends), and pushes waiting for
// the device's acknowledgement. With auto-acknowledge on (the default) it answers every
// Request entry from the device (a phone's write) with an Update carrying the Response
// entry, which releases the phone's write response; it never answers SetStatus.
//
// All calls are made on the simulated CPU with the run token held; the waits only from
// a task.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mainproc/main_processor.h"

namespace sim::mainproc {

constexpr uint8_t kBleChannel = 5;
constexpr size_t kBleHeaderBytes = 14;
constexpr size_t kBleFrameMax = 1004;
constexpr size_t kBleEntryHeaderBytes = 9;
constexpr size_t kBleStateBytes = 19;
constexpr size_t kBleServiceCount = 5;

// Sources and frame types.
constexpr uint8_t kBleSourceSystem = 1;
constexpr uint8_t kBleSourceService = 2;
constexpr uint8_t kBleRequest = 1;
constexpr uint8_t kBleResponse = 2;

// System commands.
constexpr uint8_t kBleInit = 1;
constexpr uint8_t kBleDeinit = 2;
constexpr uint8_t kBleEnable = 3;
constexpr uint8_t kBleDisable = 4;
constexpr uint8_t kBleGetStatus = 5;
constexpr uint8_t kBleSetStatus = 6;
constexpr uint8_t kBleForgetPairing = 7;
constexpr uint8_t kBleSetDeviceName = 8;

// Service commands.
constexpr uint8_t kBleServiceInit = 1;
constexpr uint8_t kBleServiceDeinit = 2;
constexpr uint8_t kBleServiceRun = 3;
constexpr uint8_t kBleServiceUpdate = 4;

// Statuses.
constexpr uint8_t kBleStatusReset = 0;
constexpr uint8_t kBleStatusReady = 2;
constexpr uint8_t kBleStatusAdvertising = 3;
constexpr uint8_t kBleStatusConnectable = 4;
constexpr uint8_t kBleStatusConnected = 5;
constexpr uint8_t kBleStatusError = 6;

// One characteristic entry of a service frame.
struct BleEntry {
    uint16_t index = 0;
    uint8_t frame_type = kBleRequest;
    uint32_t seq = 0;
    std::vector<uint8_t> value;  // Request entries
    uint16_t size = 0;           // the size field as read (a Response entry's is 0)
};

// One channel-5 frame.
struct BleFrame {
    uint8_t result = 0;
    uint8_t command = 0;
    uint16_t service_index = 0;
    uint32_t num = 0;
    uint8_t source = 0;
    uint8_t frame_type = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;  // the data bytes received (at most data_size)
    uint64_t time_us = 0;

    std::vector<uint8_t> encode() const;  // header and data; data_size as it stands
    // A payload of at least the header, its data cut to what arrived; none when shorter.
    static std::optional<BleFrame> decode(const std::vector<uint8_t>& payload);
    bool is_system() const { return source == kBleSourceSystem; }
    bool is_service() const { return source == kBleSourceService; }
    // The status of a GetStatus reply or a SetStatus report (19 data bytes).
    uint8_t status() const { return data.empty() ? 0xFF : data[0]; }
    std::string address() const;  // the address text of a status
    std::string describe() const;
};

// The entries of a service payload; none when the payload does not hold them all.
std::optional<std::vector<BleEntry>> ble_decode_entries(const std::vector<uint8_t>& data);
std::vector<uint8_t> ble_encode_entries(const std::vector<BleEntry>& entries);

// A value the device forwarded (a phone's write).
struct BleWrite {
    uint16_t service = 0;
    uint16_t index = 0;
    std::vector<uint8_t> value;
    uint64_t time_us = 0;
};

class BleClient {
public:
    explicit BleClient(MainProcessor& peer);

    // ChannelReady(5) from this side.
    void announce() { peer_.announce(kBleChannel); }
    bool chip_announced() const { return announced_; }

    // ---- System requests
    void send_system(uint8_t command, const std::vector<uint8_t>& data = {}, uint8_t frame_type = kBleRequest,
                     uint8_t result = 0);
    void init() { send_system(kBleInit); }
    void deinit() { send_system(kBleDeinit); }
    void enable() { send_system(kBleEnable); }
    void disable() { send_system(kBleDisable); }
    void get_status() { send_system(kBleGetStatus); }
    void forget_pairing() { send_system(kBleForgetPairing); }
    // The name's bytes, without a terminating zero.
    void set_device_name(const std::string& name);

    // ---- Service frames
    void send_service(uint8_t command, uint16_t index, const std::vector<BleEntry>& entries,
                      uint8_t frame_type = kBleRequest, uint8_t result = 1);
    // Init of a service with first values: Request entries at sequence 0.
    void init_service(uint16_t index, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& values);
    // A new value from the main processor: an Update with a Request entry; it waits for
    // the device's Response entry.
    void push(uint16_t service, uint16_t index, const std::vector<uint8_t>& value);
    bool push_pending(uint16_t service, uint16_t index) const;
    // Any payload on channel 5 (faults).
    void send_payload(const std::vector<uint8_t>& payload) { peer_.send_frame(kBleChannel, payload); }
    bool auto_acknowledge = true;

    // ---- Receiving
    void poll();
    const std::vector<BleFrame>& frames() const { return frames_; }
    // Channel-5 payloads shorter than the header.
    size_t bad_frames() const { return bad_frames_; }
    const std::vector<BleFrame>& status_reports() const { return reports_; }
    const std::vector<BleWrite>& writes() const { return writes_; }
    // The last value this side holds for a characteristic (its own push or a phone's write).
    std::optional<std::vector<uint8_t>> value(uint16_t service, uint16_t index) const;
    uint32_t sequence(uint16_t service, uint16_t index) const;
    std::function<void(const BleFrame&)> on_frame;
    std::function<void(const BleFrame&)> on_status;  // SetStatus reports
    std::function<void(const BleWrite&)> on_write;

    // ---- Waits (a task only), for frames after those already handed out by that wait.
    bool wait(uint32_t timeout_ms, const std::function<bool()>& done);
    std::optional<BleFrame> wait_reply(uint8_t command, uint32_t timeout_ms);
    std::optional<BleFrame> wait_report(uint32_t timeout_ms);
    std::optional<BleFrame> wait_service(uint16_t index, uint32_t timeout_ms);
    bool wait_write(uint16_t service, uint16_t index, uint32_t timeout_ms);

private:
    void service_frame(const BleFrame& frame);
    using Key = std::pair<uint16_t, uint16_t>;

    MainProcessor& peer_;
    size_t cursor_ = 0;
    bool announced_ = false;
    std::vector<BleFrame> frames_;
    std::vector<BleFrame> reports_;
    std::vector<BleWrite> writes_;
    size_t bad_frames_ = 0;
    size_t reply_cursor_ = 0;
    size_t report_cursor_ = 0;
    size_t service_cursor_ = 0;
    size_t write_cursor_ = 0;
    std::array<uint32_t, kBleServiceCount> num_{};
    std::map<Key, uint32_t> seq_;
    std::map<Key, std::vector<uint8_t>> values_;
    std::map<Key, bool> pending_;
};

}  // namespace sim::mainproc
