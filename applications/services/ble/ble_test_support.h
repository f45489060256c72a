// The BLE tests' world: the link with the main processor's stand-in, the Wi-Fi service
// (which brings the network processor up), the flash object store and the BLE service,
// all in simulated time, with a small channel-5 speaker of the tests' own on the main
// processor's side.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ble/ble_i.h"
#include "mainproc/main_processor.h"
#include "test/sim_test.h"

namespace bletest {

simtest::Options options();

// A channel-5 frame as the main processor reads it.
struct Ch5Frame {
    uint8_t result = 0;
    uint8_t command = 0;
    uint16_t service_index = 0;
    uint32_t num = 0;
    uint8_t source = 0;
    uint8_t frame_type = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> bytes;  // the whole payload as received
};

// One entry of a service payload.
struct Entry {
    uint16_t index = 0;
    uint8_t frame_type = 1;
    uint32_t seq_num = 0;
    std::vector<uint8_t> value;
    uint16_t data_size = 0;  // of the header; value.size() when not given
    bool size_given = false;
};

std::vector<uint8_t> header(uint8_t result, uint8_t command, uint16_t service_index, uint32_t num, uint8_t source,
                            uint8_t frame_type, uint32_t data_size);
std::vector<uint8_t> system_frame(uint8_t command, const std::vector<uint8_t>& data = {},
                                  uint8_t frame_type = BleIntercomFrameTypeRequest);
std::vector<uint8_t> payload(const std::vector<Entry>& entries);
std::vector<Entry> parse_payload(const std::vector<uint8_t>& data);
std::vector<uint8_t> service_frame(uint8_t command, uint16_t index, const std::vector<uint8_t>& payload,
                                   uint8_t result = 1, uint8_t frame_type = BleIntercomFrameTypeRequest);

struct World {
    sim::mainproc::MainProcessor* peer = nullptr;
    size_t cursor = 0;  // frames of channel 5 handed out
};

// Boots the device; the main processor announces channels 1, 2 and 5 (5 only when
// `announce` is set). Returns once record "ble" exists and channel 5 is announced by
// the device.
World& start(bool announce = true);
World& world();
Ble* ble();

void send(const std::vector<uint8_t>& frame);
// Every channel-5 frame received so far.
std::vector<Ch5Frame> frames();
// The next channel-5 frame (after those handed out) that `match` accepts.
std::optional<Ch5Frame> expect(uint32_t timeout_ms, const std::function<bool(const Ch5Frame&)>& match = nullptr);
// A system request and its reply (a Response to that command).
std::optional<Ch5Frame> request(uint8_t command, const std::vector<uint8_t>& data = {}, uint32_t timeout_ms = 3000);
// No channel-5 frame arrives within `ms`.
bool quiet(uint32_t ms);
// GetStatus's status byte (0xFF when no answer).
uint8_t status();
// A service frame of the main processor and the device's answer for that service.
std::optional<Ch5Frame> service(uint8_t command, uint16_t index, const std::vector<Entry>& entries,
                                uint32_t timeout_ms = 3000);
// Init, then every service's Init with its first values.
void init_all(bool enable = true);
// The Init entries of a service: one Request entry per characteristic, `fill` bytes.
std::vector<Entry> init_entries(uint16_t index);

// The log as lines without tick and colours: "[W][BLE] message".
std::vector<std::string> log_lines();
size_t log_count(const std::string& line);
bool log_has(const std::string& line);
bool wait_log(const std::string& line, uint32_t timeout_ms);
// The BLE lines of the log, for a failure's message.
std::string ble_log();
void wait_ms(uint32_t ms);

}  // namespace bletest
