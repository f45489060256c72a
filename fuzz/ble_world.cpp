#include "ble_world.h"

#include <cstring>

#include "ble/ble.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom/intercom_i.h"
#include "link_stand_in.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "vexo_hal/vexo_hal_random.h"
#include "wifi/wifi.h"

namespace fuzz::ble {
namespace {

constexpr uint32_t kServiceStack = 4096;
constexpr size_t kHeader = 14;
constexpr size_t kMaxFrame = 1004;

struct World {
    Intercom* intercom = nullptr;
    std::vector<std::vector<uint8_t>> sent;
    size_t answered = 0;  // sent frames looked at by accept_updates
    // Counts every frame the chip sends on any channel, not only the BLE channel.
    uint32_t frames = 0;
    void (*frame_hook)() = nullptr;
};

World& w() {
    // Allocated once and never freed, so no destructor runs at program exit.
    static World* world = new World();
    return *world;
}

uint32_t le32(const uint8_t* b) {
    // Little-endian; b[3] is widened before the 24-bit shift so it cannot land in int's sign bit.
    return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

void chip_sent(const IntercomFrame& frame) {
    ++w().frames;
    if (frame.channel_id != IntercomChannelIdBle) return;
    // Every kept frame is therefore at least 14 bytes, so request and accept_updates index bytes
    // 1, 8 and 9 unchecked.
    vexo_check(frame.data_size >= kHeader && frame.data_size <= kMaxFrame, "a channel-5 frame of a wrong size");
    const uint8_t* bytes = frame.data;
    // Bytes 10 to 13 hold the data size, little-endian; a 20-byte frame must carry 6 there.
    vexo_check(le32(bytes + 10) == frame.data_size - kHeader, "a channel-5 frame whose data size is not its own");
    vexo_check(bytes[8] == 1 || bytes[8] == 2, "a channel-5 frame of no source");
    vexo_check(bytes[9] == 1 || bytes[9] == 2, "a channel-5 frame of no type");
    w().sent.emplace_back(bytes, bytes + frame.data_size);
    if (w().frame_hook != nullptr) w().frame_hook();
}

int32_t network_hook(void*) {
    network_on_system_start();
    for (;;) vexo_delay_ms(1000000);
}

int32_t nvm_hook(void*) {
    nvm_on_system_start();
    for (;;) vexo_delay_ms(1000000);
}

void start_service(const char* name, VexoThreadCallback body, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, kServiceStack, body, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void world_up() {
    World& world = w();
    if (world.intercom != nullptr) return;
    vexo_hal_random_init();
    world.intercom = link_stand_in_start(
        {IntercomChannelIdWifiControl, IntercomChannelIdWifiData, IntercomChannelIdBle}, chip_sent);
    start_service("NetworkHook", network_hook, "driver");
    start_service("WifiSrv", wifi_srv, "wifi");
    start_service("NvmHook", nvm_hook, "nvm");
    start_service("BleSrv", ble_srv, "ble");
    vexo_record_open(RECORD_BLE);
    vexo_record_open(RECORD_NVM);
    settle(100, 60000);
}

std::vector<std::vector<uint8_t>>& sent() { return w().sent; }

void forget_sent() {
    w().sent.clear();
    // Resetting answered keeps accept_updates' cursor within the cleared list.
    w().answered = 0;
}

void set_frame_hook(void (*hook)()) { w().frame_hook = hook; }

void deliver(const uint8_t* payload, size_t size) {
    Intercom* intercom = w().intercom;
    intercom_build_frame(&intercom->rx_frame, IntercomChannelIdBle, payload, size);
    vexo_check(intercom_rx_process_frame(intercom));
}

void deliver(const std::vector<uint8_t>& payload) { deliver(payload.data(), payload.size()); }

void settle(uint32_t quiet_ms, uint32_t limit_ms) {
    link_stand_in_settle(quiet_ms, limit_ms, "the BLE service never fell quiet");
}

bool request(uint8_t command, const std::vector<uint8_t>& data, uint32_t timeout_ms) {
    // Source and type are both 1, the command is at byte 1, and the size follows at bytes 10 to
    // 13; data {7, 8} gives a 16-byte frame.
    std::vector<uint8_t> frame = {0, command, 0, 0, 0, 0, 0, 0, 1, 1};
    put32(frame, static_cast<uint32_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    // Taken before deliver so that a Response sent during the delivery is still found.
    const size_t before = w().sent.size();
    deliver(frame);
    return link_stand_in_wait_for(
        [before, command] {
            for (size_t i = before; i < w().sent.size(); ++i) {
                const std::vector<uint8_t>& f = w().sent[i];
                if (f[8] == 1 && f[9] == 2 && f[1] == command) return true;
            }
            return false;
        },
        timeout_ms);
}

void accept_updates() {
    World& world = w();
    while (world.answered < world.sent.size()) {
        // A copy, because sent may grow while deliver runs; frames added then are answered by
        // later rounds of this loop.
        const std::vector<uint8_t> f = world.sent[world.answered++];
        // Service Update Requests only.
        if (f[8] != 2 || f[9] != 1 || f[1] != 4 || f.size() < kHeader + 4) continue;
        std::vector<uint8_t> acks;
        uint32_t count = 0;
        const uint32_t entries = le32(&f[kHeader]);
        size_t at = kHeader + 4;
        std::vector<uint8_t> body;
        // Each entry is 9 bytes (index, size, type, sequence) plus size bytes of data; the loop
        // stops at an entry header that runs past the frame.
        for (uint32_t i = 0; i < entries && at + 9 <= f.size(); ++i) {
            const uint16_t index = static_cast<uint16_t>(f[at] | (f[at + 1] << 8));
            const uint16_t size = static_cast<uint16_t>(f[at + 2] | (f[at + 3] << 8));
            const uint8_t type = f[at + 4];
            const uint32_t seq = le32(&f[at + 5]);
            // Each type-1 entry gets a 9-byte entry back with its index and sequence, size 0 and
            // type 2.
            if (type == 1) {
                put16(body, index);
                put16(body, 0);
                body.push_back(2);
                put32(body, seq);
                ++count;
            }
            at += 9 + size;
        }
        // A request with no type-1 entry gets no frame at all.
        if (count == 0) continue;
        put32(acks, count);
        acks.insert(acks.end(), body.begin(), body.end());
        // Bytes 2 and 3 are copied from the request; one matching entry makes a 13-byte body and a
        // 27-byte frame.
        std::vector<uint8_t> frame = {1, 4, f[2], f[3], 0, 0, 0, 0, 2, 1};
        put32(frame, static_cast<uint32_t>(acks.size()));
        frame.insert(frame.end(), acks.begin(), acks.end());
        deliver(frame);
    }
}

}  // namespace fuzz::ble
