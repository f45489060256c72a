/*
 * Builds and queries the simulated world the Wi-Fi tests run in. start() lays out the air, boots
 * the simulated device, subscribes to the Wi-Fi record and keeps the World in a file-level
 * pointer, which world() and connect_home() dereference, so start() must come first. The
 * subscription appends each published WifiBackendState to a shared list that published() returns.
 * The log helpers re-split the whole collected log on every call, so each query sees the newest
 * lines.
 */
#include "wifi/wifi_test_support.h"

#include <cstring>

#include "core/kernel.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "wifi/wifi_sim_device.h"

namespace wifitest {

namespace {

// Allocated once and never destroyed, so the vector stays usable even while static objects are
// torn down.
std::vector<WifiBackendState>& states() {
    static auto* all = new std::vector<WifiBackendState>;
    return *all;
}

World* the_world = nullptr;

}  // namespace

simtest::Options options() {
    simtest::Options o;
    o.before_scheduler = [] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    };
    // 36,000,000 ms caps simulated time at ten hours.
    o.sim_time_limit_ms = 36'000'000;
    return o;
}

World& world() { return *the_world; }

// The two BSSIDs differ only in their last byte; the returned indices land in the World so tests
// can address each access point.
void build_air(World& w) {
    sim::nwp::Air& air = sim::nwp::air();
    sim::nwp::AccessPoint home;
    home.ssid = kHomeSsid;
    home.bssid = kHomeBssid;
    home.channel = 6;
    home.security = sim::nwp::Security::Wpa2;
    home.passphrase = kHomePassphrase;
    home.rssi_dbm = -42;
    w.home = air.add_access_point(home);
    sim::nwp::AccessPoint open;
    open.ssid = kOpenSsid;
    open.bssid = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x10};
    open.channel = 11;
    open.security = sim::nwp::Security::Open;
    open.rssi_dbm = -70;
    w.open = air.add_access_point(open);
}

// The air and station MAC are set before start_device() so the service finds them when it boots;
// only states published after the subscription below reach published().
World& start(bool announce, bool air) {
    the_world = new World;
    World& w = *the_world;
    if (air) build_air(w);
    sim::nwp::model().set_station_mac(kStationMac);
    // As the firmware's start sets it.
    if (vexo_log_get_level() < VexoLogLevelDebug) vexo_log_set_level(VexoLogLevelDebug);
    simtest::collect_log();
    const wifisim::Device device = wifisim::start_device();
    w.peer = device.peer;
    w.client = device.client;
    // A failed sync counts as a test failure, but start still carries on.
    EXPECT_TRUE(w.peer->wait_synced(3000));
    if (announce) w.client->announce();
    auto* pubsub = static_cast<VexoPubSub*>(vexo_record_open(RECORD_WIFI));
    vexo_pubsub_subscribe(pubsub, [](const void* message, void*) {
        states().push_back(*static_cast<const WifiBackendState*>(message));
    }, nullptr);
    w.wifi = wifi_net_get_instance();
    return w;
}

uint8_t connect_home(uint32_t timeout_ms) {
    World& w = world();
    w.client->connect(kHomeSsid, kHomePassphrase, 2);
    // Only a reply of type 2 ends the wait; with no reply in time the status is 0xFF.
    auto reply = w.client->wait_reply(timeout_ms, [](const sim::mainproc::WifiReply& r) { return r.type == 2; });
    EXPECT_TRUE(reply.has_value());
    return reply ? reply->status : 0xFF;
}

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string& text = simtest::collected_log();
    size_t at = 0;
    // A last line without "\r\n" is kept and a trailing "\r\n" adds no empty line: "a\r\nb" gives
    // two lines, after which at = end + 2 passes the size and ends the loop.
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(simtest::log_line_text(text.substr(at, end - at)));
        at = end + 2;
    }
    return lines;
}

bool log_has(const std::string& line) { return log_count(line) > 0; }

size_t log_count(const std::string& line) {
    size_t count = 0;
    for (const std::string& l : log_lines()) {
        if (l == line) ++count;
    }
    return count;
}

bool wait_log(const std::string& line, uint32_t timeout_ms) {
    // Checks once per tick, timeout_ms + 1 times in all, so a line already logged returns at once.
    for (uint32_t i = 0; i <= timeout_ms; ++i) {
        if (log_has(line)) return true;
        vexo_delay_tick(1);
    }
    return false;
}

const std::vector<WifiBackendState>& published() { return states(); }

std::vector<uint8_t> ethernet(const sim::nwp::Mac& destination, const sim::nwp::Mac& source, uint16_t ethertype,
                              size_t payload_size, uint8_t fill) {
    // All bytes start as fill, then the first 14 are overwritten; the ethertype is big-endian, so
    // 0x0806 becomes 0x08, 0x06.
    std::vector<uint8_t> frame(14 + payload_size, fill);
    std::memcpy(&frame[0], destination.data(), 6);
    std::memcpy(&frame[6], source.data(), 6);
    frame[12] = static_cast<uint8_t>(ethertype >> 8);
    frame[13] = static_cast<uint8_t>(ethertype);
    return frame;
}

}  // namespace wifitest
