#include "wifi_control_rx_harness.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/check.h"
#include "core/kernel.h"
#include "nwp/nwp.h"
#include "wifi/wifi.h"
#include "wifi/wifi_i.h"
#include "wifi_world.h"

namespace fuzz {
namespace {

constexpr uint8_t kSizeMask = 0x7Fu;
constexpr uint8_t kGapFlag = 0x80u;
constexpr uint8_t kOneRequest = 0x7Fu;
// Longer than the longest silence of a request: three connect attempts with their
// pauses, a scan, or a connect's wait for its IPv6 address (at most 5 s).
constexpr uint32_t kQuietMs = 6000;
constexpr uint32_t kSettleLimitMs = 600000;

void speed_up_the_air() {
    sim::nwp::Station& station = sim::nwp::model().station();
    station.set_scan_time_us(50'000);
    station.set_search_time_us(50'000);
}

}  // namespace

void wifi_control_feed(const uint8_t* data, size_t size) {
    wifi::world_up();
    // The first input finds the service through its start-up.
    static const bool started = (speed_up_the_air(), wifi::settle(kQuietMs, kSettleLimitMs), true);
    (void)started;
    const Wifi* service = wifi_net_get_instance();
    vexo_check(service != nullptr);
    // Each input looks only at what the chip sends from its start.
    wifi::forget_output();
    const auto& replies = wifi::chip().control;

    std::array<uint32_t, 256> expected{};
    uint32_t wrong_sizes = 0;
    const uint32_t warnings_before = wifi::feeder_warnings();
    size_t at = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        size_t length = (header & kSizeMask) == kOneRequest ? sizeof(WifiRequest) : (header & kSizeMask);
        if (length > size - at) length = size - at;
        if (length == sizeof(WifiRequest)) {
            ++expected[data[at]];
        } else {
            ++wrong_sizes;
        }
        const uint32_t warnings = wifi::feeder_warnings();
        wifi::deliver(IntercomChannelIdWifiControl, data + at, length);
        if (length != sizeof(WifiRequest)) {
            vexo_check(wifi::feeder_warnings() == warnings + 1, "a request of another size was dropped without a warning");
        }
        at += length;
        if (header & kGapFlag) vexo_delay_tick(1);
    }
    // Init last: the service takes requests in order, so once it is answered only the
    // answers of scans that run can still be owed; all given and no scan running, nothing
    // but a push can follow. Short of that the counts are judged after the quiet.
    const uint8_t init[sizeof(WifiRequest)] = {WifiRequestTypeInit};
    wifi::deliver(IntercomChannelIdWifiControl, init, sizeof init);
    ++expected[WifiRequestTypeInit];
    std::array<uint32_t, 256> answered{};
    size_t counted = 0;
    const auto all_answered = [&] {
        for (; counted < replies.size(); ++counted) ++answered[replies[counted][0]];
        for (size_t type = 0; type < expected.size(); ++type) {
            const bool owed = type == WifiRequestTypeBackendInfo ? answered[type] < expected[type]
                                                                 : answered[type] != expected[type];
            if (owed) return false;
        }
        return service->scan_in_progress == 0;
    };
    (void)wifi::settle_until(all_answered, kQuietMs, kSettleLimitMs);
    (void)all_answered();
    vexo_check(wifi::feeder_warnings() == warnings_before + wrong_sizes, "warnings that no payload explains");

    for (size_t type = 0; type < expected.size(); ++type) {
        if (type == WifiRequestTypeBackendInfo) {
            vexo_check(answered[type] >= expected[type], "a request of type 4 went unanswered");
        } else if (answered[type] != expected[type]) {
            static char message[96];
            snprintf(message, sizeof message, "a request of type %u was answered %u times, not %u",
                     static_cast<unsigned>(type), static_cast<unsigned>(answered[type]),
                     static_cast<unsigned>(expected[type]));
            vexo_crash(message);
        }
    }

    // The service still works: the last Init, the harness's own, succeeded.
    const std::vector<uint8_t>* last_init = nullptr;
    for (const auto& reply : replies) {
        if (reply[0] == WifiRequestTypeInit) last_init = &reply;
    }
    vexo_check(last_init != nullptr && (*last_init)[1] == WifiStatusOk, "Init is no longer answered");
}

}  // namespace fuzz
