// The network processor beside the simulated CPU: one model object behind the SDK's
// calls. The SDK (sim/sdk) talks to it through a mailbox: it submits a request, and the
// model answers after the request's time in simulated time; answers and unsolicited
// events wait in the model's outbox, and each one raises the host interrupt line.
//
// The model boots with a boot configuration, reports its firmware version and its MAC
// addresses, reads, writes and erases its common flash (the key-storage region of the
// board's flash image, sim/flash), and carries Wi-Fi events to the host. The Wi-Fi air, the BLE controller
// with its phones, the crypto engine and the common flash join it as parts of this
// object, each answering its own commands.
//
// Everything here runs on the simulated CPU (the run token's holder); tests configure the
// model from their body or before the scheduler starts.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <vector>

#include "nwp/air.h"
#include "nwp/ble_controller.h"
#include "nwp/radio.h"
#include "nwp/station.h"

namespace sim::nwp {

// The interrupt line by which the network processor signals the CPU.
constexpr uint32_t kHostInterruptLine = 74;

struct FirmwareVersion {
    uint8_t chip_id = 0;
    uint8_t rom_id = 0;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t security_version = 0;
    uint8_t patch_num = 0;
    uint8_t customer_id = 0;
    uint16_t build_num = 0;
    bool operator==(const FirmwareVersion&) const = default;
};

// What the network processor boots with.
struct BootConfiguration {
    uint8_t boot_option = 0;
    std::optional<Mac> mac_address;  // a station MAC for this boot
    uint8_t band = 0;
    uint8_t region_code = 0;
    uint16_t oper_mode = 0;
    uint16_t coex_mode = 0;
    uint32_t feature_bit_map = 0;
    uint32_t tcp_ip_feature_bit_map = 0;
    uint32_t custom_feature_bit_map = 0;
    uint32_t ext_custom_feature_bit_map = 0;
    uint32_t bt_feature_bit_map = 0;
    uint32_t ext_tcp_ip_feature_bit_map = 0;
    uint32_t ble_feature_bit_map = 0;
    uint32_t ble_ext_feature_bit_map = 0;
    uint32_t config_feature_bit_map = 0;
    std::array<uint8_t, 3> ta_pool{};  // transmit, receive and global shares
    uint8_t efuse_data_type = 0;
    uint8_t nwp_fw_image_number = 0;
    bool operator==(const BootConfiguration&) const = default;
};

enum class Command : uint8_t {
    Boot,
    Shutdown,
    FirmwareVersion,
    StationMac,
    BleAddress,
    CommonFlashRead,   // `length` bytes at `address`
    CommonFlashWrite,  // `data` at `address`, without erasing (the AND rule of flash)
    CommonFlashErase,  // `length` bytes at `address`, whole 4 KB sectors
    // The Wi-Fi station (station.h).
    AdvancedConfig,
    Scan,
    Connect,
    Disconnect,
    WirelessInfo,
    SignalStrength,
    SendFrame,  // outside the mailbox: Model::send_frame; listed for its injected failures
    // The device's operating region (`region`, `band`, `operation_mode`), and the WLAN
    // radio switched off (until the next boot).
    SetRegion,
    DisableRadio,
    // The BLE controller (ble_controller.h): one SDK call in `ble`.
    Ble,
    // The radio's test and calibration commands (radio.h); all but Antenna only in
    // transmit-test mode.
    Antenna,
    TransmitStart,
    TransmitStop,
    StatsStart,
    StatsStop,
    FrequencyOffset,
    EvmOffset,
    EvmWrite,
    CalibrationWrite,
    CalibrationRead,
    DpdCalibration,
    Count,
};

enum class State : uint8_t {
    Off,
    Booting,
    Ready,
};

struct Request {
    Command command = Command::Boot;
    BootConfiguration boot;  // Boot
    uint32_t address = 0;       // common flash commands: byte offset in the region
    uint32_t length = 0;        // CommonFlashRead, CommonFlashErase
    std::vector<uint8_t> data;  // CommonFlashWrite
    // Connect. This, `ble` below and the answer's `wireless` are held apart, so that a
    // request and its answer, which every SDK call keeps on the calling thread's stack,
    // stay small there.
    std::shared_ptr<ConnectParameters> connect;
    std::shared_ptr<const ScanParameters> scan;  // Scan
    uint32_t beacon_missed_count = 0;  // AdvancedConfig
    uint32_t scan_interval_s = 0;      // AdvancedConfig
    std::shared_ptr<const BleRequest> ble;  // Ble
    // The radio's commands.
    TransmitRequest transmit;            // TransmitStart
    uint16_t channel = 0;                // StatsStart
    uint8_t antenna = 0;                 // Antenna
    int32_t value = 0;                   // FrequencyOffset (kHz), EvmOffset (offset), DpdCalibration (power index)
    uint8_t index = 0;                   // EvmOffset
    uint8_t target = 0;                  // EvmWrite, CalibrationWrite, CalibrationRead
    uint32_t flags = 0;                  // EvmWrite, CalibrationWrite
    std::array<int8_t, 3> gain_offset{};  // CalibrationWrite
    int8_t xo_ctune = 0;                 // CalibrationWrite
    int8_t gain_offset_ch14 = 0;         // CalibrationWrite
    std::array<uint8_t, 5> evm_offset{};  // EvmWrite
    uint16_t operation_mode = 0;       // SetRegion
    uint8_t band = 0;                  // SetRegion
    uint8_t region = 0;                // SetRegion
};

// A new field is also reset in Model::fresh_response().
struct Response {
    Command command = Command::Boot;
    uint32_t status = 0;  // an SDK status, 0 for success
    FirmwareVersion version;  // FirmwareVersion
    Mac mac{};                // StationMac, BleAddress (least significant byte first)
    std::vector<uint8_t> data;  // CommonFlashRead
    std::shared_ptr<const WirelessInfo> wireless;  // WirelessInfo
    int32_t rssi = 0;         // SignalStrength, in dBm
    BleResponse ble;          // Ble (its SDK status is `status`, as a 32-bit pattern)
    CalibrationRecord calibration;  // CalibrationRead
};

// An unsolicited message to the host.
struct Event {
    // Wifi: an event of the Wi-Fi driver. DataFrame: a received Ethernet frame, as the
    // network processor hands it over (length, frame descriptor, frame). Ble: an event of
    // the BLE controller (`id` a BleEvent, `data` its record).
    enum class Kind : uint8_t { Wifi, DataFrame, Ble };
    Kind kind = Kind::Wifi;
    uint64_t id = 0;  // Wifi: the event value
    std::vector<uint8_t> data;
    uint16_t status = 0;  // Ble: the event's status
    uint8_t scan_type = 0;  // Wifi, a scan's result: the type of the scan it answers
};

// The defaults: version 917.2.10.1.0.0.5 (build number 0x0105), locally administered
// addresses, a boot of 300 ms and 50 us for any other command.
constexpr FirmwareVersion kDefaultFirmwareVersion{0x9, 0x17, 2, 10, 1, 0, 0, 0x0105};
constexpr Mac kDefaultStationMac{0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
constexpr Mac kDefaultBleAddress{0x02, 0x00, 0x00, 0x56, 0x4B, 0x02};
constexpr uint64_t kDefaultBootTimeUs = 300'000;
constexpr uint64_t kDefaultCommandTimeUs = 50;

class Model {
public:
    // ---- Configuration (tests); takes effect from the next answer.
    void set_firmware_version(const FirmwareVersion& version) { version_ = version; }
    void set_station_mac(const Mac& mac) { station_mac_ = mac; }
    void set_ble_address(const Mac& address) { ble_address_ = address; }
    void set_boot_time_us(uint64_t us) { boot_time_us_ = us; }
    void set_command_time_us(uint64_t us) { command_time_us_ = us; }
    // The next `count` requests of `command` fail with `status` (a failed boot leaves
    // the network processor off).
    void fail_command(Command command, uint32_t status, uint32_t count = 1);

    // ---- What tests observe.
    State state() const { return state_; }
    // The configuration of the current (or last) boot.
    const BootConfiguration& boot_configuration() const { return boot_; }
    uint32_t boot_count() const { return boot_count_; }
    // The station MAC in effect: the boot configuration's, else the configured one.
    Mac station_mac() const { return boot_.mac_address.value_or(station_mac_); }
    Mac ble_address() const { return ble_address_; }
    // The region in effect: the boot configuration's, then the last SetRegion's.
    uint8_t region() const { return region_; }
    bool wlan_radio_enabled() const { return wlan_radio_enabled_; }

    // ---- Events to the host. Only a running network processor sends them; returns
    // whether it was sent. The host sees it at the CPU's next preemption point.
    // A scan's result says the type of the scan it answers.
    bool post_wifi_event(uint64_t event, std::vector<uint8_t> data, uint8_t scan_type = 0);
    // A received frame to the host: 2 bytes of length, 14 of descriptor, the frame.
    bool post_data_frame(const Frame& frame);
    // A received packet exactly as given, length field and all (faults).
    bool post_raw_packet(std::vector<uint8_t> packet);
    // An event of the BLE controller.
    bool post_ble_event(uint16_t event, uint16_t status, std::vector<uint8_t> record);
    bool running() const { return state_ == State::Ready; }

    // ---- The BLE controller and its phones.
    BleController& ble() { return ble_; }

    // ---- The Wi-Fi station on the air.
    Station& station() { return station_; }
    // A frame from the host to the air (no mailbox: frames do not wait for commands).
    uint32_t send_frame(const Frame& frame);
    // The injected failure for `command`, if one is due (0 otherwise); counts it.
    uint32_t take_injected_failure(Command command) { return injected_failure(command); }

    // ---- The radio's test roles and calibration.
    Radio& radio() { return radio_; }

    // ---- The host's side of the mailbox (the SDK).
    // Starts a request; its answer arrives after the request's time. One at a time.
    void submit(const Request& request);
    bool response_pending() const { return response_pending_; }
    bool take_response(Response* response);
    // The answer where it waits (response_pending() only), read in place; released, the
    // next request may go. The answer's buffers are kept for the next one.
    const Response& pending_response() const { return response_; }
    void release_response();
    // The host gave up waiting for the answer in flight (its time limit ran out): the
    // request is dropped and its answer never comes.
    void cancel();
    bool events_pending() const { return !events_.empty(); }
    bool take_event(Event* event);

private:
    void answer(const Request& request);
    static uint32_t answer_common_flash(const Request& request, Response* response);
    // The answer to fill in: emptied, its data buffer kept.
    Response& fresh_response();
    void deliver();
    uint32_t answer_station(const Request& request, Response* response);
    uint32_t answer_radio(const Request& request, Response* response);
    uint32_t injected_failure(Command command);

    struct Failure {
        uint32_t status = 0;
        uint32_t count = 0;
    };

    State state_ = State::Off;
    FirmwareVersion version_ = kDefaultFirmwareVersion;
    Mac station_mac_ = kDefaultStationMac;
    Mac ble_address_ = kDefaultBleAddress;
    uint64_t boot_time_us_ = kDefaultBootTimeUs;
    uint64_t command_time_us_ = kDefaultCommandTimeUs;
    BootConfiguration boot_;
    uint32_t boot_count_ = 0;
    uint8_t region_ = 0;
    bool wlan_radio_enabled_ = false;
    std::array<Failure, static_cast<size_t>(Command::Count)> failures_{};
    bool busy_ = false;
    bool answer_armed_ = false;
    uint64_t answer_event_ = 0;
    Station station_{*this};
    BleController ble_{*this};
    Radio radio_{*this};
    Request in_flight_;  // the request whose answer is due
    Response response_;
    bool response_pending_ = false;
    std::deque<Event> events_;
};

// The board's one network processor.
Model& model();

}  // namespace sim::nwp
