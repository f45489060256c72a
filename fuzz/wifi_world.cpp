#include "wifi_world.h"

#include <cstring>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vexo_state.h"
#include "network/network.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "link_stand_in.h"
#include "text_counter.h"
#include "wifi/wifi.h"

namespace fuzz::wifi {
namespace {

constexpr uint32_t kServiceStack = 4096;
// Its sizeof counts the terminating zero.
constexpr char kWarning[] = "[W][Wifi]";
constexpr std::array<uint8_t, 6> kHostMac{0x02, 0xF0, 0, 0, 0, 2};

// State that the harness and the callbacks share; w() allocates it once and never deletes it, so
// it lasts the whole run.
struct World {
    Intercom* intercom = nullptr;
    ChipOutput chip;
    // The tick of the chip's latest frame, from which settle_until measures quiet.
    uint32_t last_frame_tick = 0;
    std::vector<std::vector<uint8_t>> heard;
    // Reset on every world_up call, so only the current feeder's warnings are counted.
    VexoThreadId feeder = nullptr;
    uint32_t warnings = 0;
    TextCounter<sizeof kWarning> warning{kWarning};
};

World& w() {
    static World* world = new World();
    return *world;
}

void watch_log(const uint8_t* data, size_t size, void*) {
    // Interrupt-context output and other threads' lines are skipped, so the count reflects only
    // what the feeding thread printed.
    if (vexo_kernel_is_isr() || vexo_thread_get_current_id() != w().feeder) return;
    w().warnings += w().warning.feed(data, size);
}

void chip_sent(const IntercomFrame& frame) {
    // Every frame, even on IntercomChannelIdMax, counts and restarts the quiet, though only
    // channels 1 and 2 keep their payloads.
    ++w().chip.frames;
    w().last_frame_tick = vexo_get_tick();
    switch (frame.channel_id) {
        case IntercomChannelIdMax:
            return;
        case IntercomChannelIdWifiControl:
            vexo_check(frame.data_size == sizeof(WifiResponse), "a Wi-Fi response of another size than 1016");
            w().chip.control.emplace_back(frame.data, frame.data + frame.data_size);
            return;
        case IntercomChannelIdWifiData:
            vexo_check(frame.data_size > 0, "an empty frame for the main processor");
            w().chip.data.insert(w().chip.data.end(), frame.data, frame.data + frame.data_size);
            return;
        default:
            vexo_crash("the chip sent on a channel the Wi-Fi service does not own");
    }
}

int32_t network_hook(void*) {
    network_on_system_start();
    // Sleeps forever after start-up, so the thread body never returns.
    for (;;) vexo_delay_ms(1000000);
}

void start_service(const char* name, VexoThreadCallback body, void* context, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, kServiceStack, body, context);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

}  // namespace

void world_up() {
    World& world = w();
    // Set before the early return, so the thread of each later call becomes the watched one.
    world.feeder = vexo_thread_get_current_id();
    if (world.intercom != nullptr) return;
    vexo_check(vexo_log_add_handler({watch_log, nullptr}));

    sim::nwp::AccessPoint ap;
    ap.ssid = "FuzzNet";
    ap.bssid = {0x02, 0xF0, 0, 0, 0, 1};
    ap.security = sim::nwp::Security::Open;
    const size_t index = sim::nwp::air().add_access_point(ap);
    sim::nwp::air().attach_host(index, kHostMac,
                                [](const sim::nwp::Frame& frame) { w().heard.push_back(frame); });

    // Only channels 1 and 2 are announced; every frame the chip transmits reaches chip_sent.
    world.intercom = link_stand_in_start({IntercomChannelIdWifiControl, IntercomChannelIdWifiData}, chip_sent);
    start_service("NetworkHook", network_hook, nullptr, "driver");
    start_service("WifiSrv", wifi_srv, nullptr, "wifi");
    vexo_record_open(RECORD_WIFI);
}

Intercom* link() { return w().intercom; }
const std::array<uint8_t, 6>& host_mac() { return kHostMac; }
ChipOutput& chip() { return w().chip; }
std::vector<std::vector<uint8_t>>& heard() { return w().heard; }
uint32_t feeder_warnings() { return w().warnings; }

void deliver(IntercomChannelId channel, const uint8_t* payload, size_t size) {
    Intercom* intercom = w().intercom;
    // The frame is built into the link's own receive frame and processed at once on the calling
    // thread; a false result stops the system.
    intercom_build_frame(&intercom->rx_frame, channel, payload, size);
    vexo_check(intercom_rx_process_frame(intercom));
}

bool settle_until(const std::function<bool()>& done, uint32_t quiet_ms, uint32_t limit_ms) {
    const uint32_t quiet = vexo_ms_to_ticks(quiet_ms);
    const uint32_t limit = vexo_ms_to_ticks(limit_ms);
    const uint32_t start = vexo_get_tick();
    const uint32_t frames_before = w().chip.frames;
    for (;;) {
        if (done()) return true;
        const uint32_t now = vexo_get_tick();
        // Quiet counts from the start until the first frame, then from the latest one: with 200
        // ticks of quiet and a frame at start+150, quiet ends at start+350. Unsigned subtraction
        // keeps this right across tick wraparound.
        const uint32_t since = now - (w().chip.frames == frames_before ? start : w().last_frame_tick);
        if (since >= quiet) return false;
        // The limit is checked only after done and quiet, so a wait that meets either never fails
        // here.
        vexo_check(now - start < limit, "the Wi-Fi service never fell quiet");
        // Waits at most for the rest of the quiet; any frame wakes it so done is looked at again.
        link_stand_in_wait_frame(quiet - since);
    }
}

// The predicate never holds, so this always runs until the quiet.
void settle(uint32_t quiet_ms, uint32_t limit_ms) { (void)settle_until([] { return false; }, quiet_ms, limit_ms); }

// Frame count, last tick and warnings are kept, since settle and feeder_warnings measure from
// them.
void forget_output() {
    w().chip.control.clear();
    w().chip.data.clear();
    w().heard.clear();
}

void associate() {
    // A non-negative index means the station is already associated, so later inputs skip the
    // connect.
    if (sim::nwp::model().station().associated_with() >= 0) return;
    uint8_t request[sizeof(WifiRequest)] = {};
    // A Connect request carrying the SSID from byte 1, with every other byte zero.
    request[0] = WifiRequestTypeConnect;
    memcpy(&request[1], "FuzzNet", 7);
    const size_t before = w().chip.control.size();
    deliver(IntercomChannelIdWifiControl, request, sizeof request);
    vexo_check(link_stand_in_wait_for([before] { return w().chip.control.size() != before; }, 20000),
               "the connect was never answered");
    // Byte 1 of the newest channel-1 reply is taken as the connect's status.
    vexo_check(w().chip.control.back()[1] == WifiStatusOk, "the station did not associate");
    // Lets the traffic that follows association die down before the input starts.
    settle(100, 10000);
}

}  // namespace fuzz::wifi
