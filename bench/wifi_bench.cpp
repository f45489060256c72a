// The frame bridge between the radio and the main processor on link channel 2, with the
// real link at 11,250,000 baud, the Wi-Fi service associated with an open network and a
// host on that network: frames a second and Mbit/s of Ethernet frames each way in
// simulated time, against what the link can carry. Each scenario runs on a fresh
// simulated CPU in its own process.
//
//   wifi_bench                       the throughput table
//   wifi_bench radio SIZE N          one process, N frames of SIZE bytes from the radio
//   wifi_bench main SIZE N           one process, N frames of SIZE bytes from the main processor
//
// The last two are for instruction counts, e.g.
//   valgrind --tool=callgrind --toggle-collect=sl_si91x_host_process_data_frame
//     --callgrind-out-file=r.out wifi_bench radio 64 1000
// with N = 0 and N = 1000; the difference divided by 1000 is one bridged frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "bench_support.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "cpu/cpu.h"
#include "libc/host_stdio.h"
#include "mainproc/main_processor.h"
#include "mainproc/wifi_client.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "task.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_resources.h"
#include "wifi/wifi.h"
#include "wifi/wifi_sim_device.h"

namespace {

constexpr double kBaud = 11'250'000.0;
constexpr double kLinkFramesPerSecond = kBaud / 10.0 / 1024.0;
constexpr size_t kLinkPayload = 1019;
constexpr sim::nwp::Mac kHostMac{0x02, 0xBE, 0, 0, 0, 2};

// The firmware's start as far as the link needs it.
void before_scheduler() {
    vexo_record_init();
    vexo_hal_clock_init_early();
    vexo_hal_dma_init_early();
    vexo_hal_resources_init_early();
    vexo_hal_clock_init();
}

struct World {
    sim::mainproc::MainProcessor* peer = nullptr;
    sim::mainproc::WifiClient* client = nullptr;
    size_t host = 0;
    uint32_t heard = 0;
    uint64_t last_heard_us = 0;
    uint64_t last_frame_us = 0;
};

World world;

// Link up, stack and service running, associated with the open network.
bool bring_up() {
    sim::nwp::AccessPoint ap;
    ap.ssid = "BenchNet";
    ap.bssid = {0x02, 0xBE, 0, 0, 0, 1};
    ap.security = sim::nwp::Security::Open;
    const size_t index = sim::nwp::air().add_access_point(ap);
    world.host = sim::nwp::air().attach_host(index, kHostMac, [](const sim::nwp::Frame& frame) {
        if (frame[12] == 0x86 && frame[13] == 0xDD) return;
        ++world.heard;
        world.last_heard_us = sim::cpu::now_us();
    });
    const wifisim::Device device = wifisim::start_device();
    world.peer = device.peer;
    world.client = device.client;
    if (!world.peer->wait_synced(3000)) return false;
    world.client->announce();
    vexo_record_open(RECORD_WIFI);
    world.client->connect("BenchNet", "", 0);
    auto reply = world.client->wait_reply(20000, [](const sim::mainproc::WifiReply& r) { return r.type == 2; });
    if (!reply || reply->status != 0) return false;
    vexo_delay_ms(100);
    world.client->on_frame = [](const std::vector<uint8_t>&) { world.last_frame_us = sim::cpu::now_us(); };
    return true;
}

std::vector<uint8_t> frame_of(size_t size, const sim::nwp::Mac& destination, const sim::nwp::Mac& source) {
    std::vector<uint8_t> frame(size, 0x5A);
    std::memcpy(&frame[0], destination.data(), 6);
    std::memcpy(&frame[6], source.data(), 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    frame[16] = static_cast<uint8_t>((size - 14) >> 8);
    frame[17] = static_cast<uint8_t>(size - 14);
    return frame;
}

// Frames from the radio to the main processor; the simulated seconds they took.
double from_radio(size_t size, uint32_t count) {
    const auto frame = frame_of(size, sim::nwp::model().station_mac(), kHostMac);
    const size_t before = world.client->frames().size();
    const uint64_t start = sim::cpu::now_us();
    for (uint32_t i = 0; i < count; ++i) sim::nwp::air().host_send(world.host, frame);
    world.client->wait_frames(before + count, 600000);
    return (world.last_frame_us - start) / 1e6;
}

// Frames from the main processor to the radio.
double from_main_processor(size_t size, uint32_t count) {
    const auto frame = frame_of(size, kHostMac, sim::nwp::model().station_mac());
    const uint32_t before = world.heard;
    const uint64_t start = sim::cpu::now_us();
    for (uint32_t i = 0; i < count; ++i) world.client->send_frame(frame);
    while (world.heard < before + count) vexo_delay_tick(1);
    return (world.last_heard_us - start) / 1e6;
}

void row(const char* direction, size_t size, uint32_t count, bool radio) {
    bench::scenario(direction, [=] {
        if (!bring_up()) sim::cpu::finish(1);
        const double seconds = radio ? from_radio(size, count) : from_main_processor(size, count);
        const double rate = count / seconds;
        const size_t link_frames = (size + kLinkPayload - 1) / kLinkPayload;
        const double ceiling = kLinkFramesPerSecond / static_cast<double>(link_frames);
        sim::host_fprintf(stdout, "| %s | %zu | %.0f | %.3f | %.0f | %.1f %% |\n", direction, size, rate,
                          rate * size * 8 / 1e6, ceiling, 100.0 * rate / ceiling);
    }, before_scheduler);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) {
        const bool radio = std::strcmp(argv[1], "radio") == 0;
        const size_t size = std::strtoul(argv[2], nullptr, 10);
        const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        return bench::run([=] {
            if (!bring_up()) sim::cpu::finish(1);
            if (count > 0) {
                if (radio) {
                    from_radio(size, count);
                } else {
                    from_main_processor(size, count);
                }
            }
        }, before_scheduler);
    }
    constexpr uint32_t kFrames = 2000;
    sim::host_fprintf(stdout, "Link ceiling: %.1f link frames a second each way (%zu payload bytes each)\n\n",
                      kLinkFramesPerSecond, kLinkPayload);
    sim::host_fprintf(
        stdout,
        "| direction (%u frames) | frame bytes | frames/s | Mbit/s | link ceiling, frames/s | of the ceiling |\n",
        kFrames);
    sim::host_fprintf(stdout, "|---|---|---|---|---|---|\n");
    row("radio to main processor", 64, kFrames, true);
    row("radio to main processor", 1514, kFrames, true);
    row("main processor to radio", 64, kFrames, false);
    row("main processor to radio", 1019, kFrames, false);
    return 0;
}
