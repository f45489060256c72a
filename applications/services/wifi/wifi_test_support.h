// The Wi-Fi tests' world: the link with the main processor's stand-in speaking channels
// 1 and 2, the network stack started by its hook, the Wi-Fi service, and the air with
// its access points, all in simulated time.
#pragma once

#include <string>
#include <vector>

#include "mainproc/main_processor.h"
#include "mainproc/wifi_client.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "test/sim_test.h"
#include "wifi/wifi_i.h"

namespace wifitest {

// The access points of the tests.
constexpr const char* kHomeSsid = "KovaHome";
constexpr const char* kHomePassphrase = "correct horse battery staple";
constexpr sim::nwp::Mac kHomeBssid{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
constexpr const char* kOpenSsid = "KovaOpen";
constexpr sim::nwp::Mac kStationMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

simtest::Options options();

struct World {
    sim::mainproc::MainProcessor* peer = nullptr;
    sim::mainproc::WifiClient* client = nullptr;
    Wifi* wifi = nullptr;
    size_t home = 0;  // the access points' indices
    size_t open = 0;
};

// Before the service starts: the access points and the station's MAC.
void build_air(World& world);
// Boots the link, the stack and the Wi-Fi service (and the air when `air` is set); the
// main processor announces channels 1 and 2. Returns once record "wifi" exists.
World& start(bool announce = true, bool air = true);
World& world();

// Connects to the home network and waits for the answer; its status.
uint8_t connect_home(uint32_t timeout_ms = 20000);

// The log as lines without tick and colours: "[W][Wifi] message".
std::vector<std::string> log_lines();
bool log_has(const std::string& line);
size_t log_count(const std::string& line);
// Waits up to `timeout_ms` for the line.
bool wait_log(const std::string& line, uint32_t timeout_ms);

// The published states, in order.
const std::vector<WifiBackendState>& published();

// An Ethernet frame: destination, source, ethertype, payload (zeros of `payload_size`
// after the given bytes).
std::vector<uint8_t> ethernet(const sim::nwp::Mac& destination, const sim::nwp::Mac& source, uint16_t ethertype,
                              size_t payload_size, uint8_t fill = 0);

}  // namespace wifitest
