// The inter-chip link over the simulated USART0 at 11,250,000 baud, against the main
// processor's stand-in: payload throughput per direction in simulated time, against the
// wire's ceiling, and the host time per frame. Each scenario runs on a fresh simulated
// CPU in its own process.
//
//   intercom_bench                 the throughput table
//   intercom_bench rx N            one process, N frames from the main processor
//   intercom_bench tx N            one process, N frames to the main processor
//   intercom_bench both N          one process, N frames each way at once
//
// The last two are for instruction counts: run each under callgrind with N = 0 and
// N = 1000 and divide the difference by 1000, e.g.
//   valgrind --tool=callgrind --callgrind-out-file=rx1000.out intercom_bench rx 1000
//   callgrind_annotate --inclusive=no --threshold=100 rx1000.out
// and sum the functions by file (the link, the rest of the firmware, the simulator).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "intercom/intercom.h"
#include "intercom/intercom_i.h"
#include "libc/host_stdio.h"
#include "mainproc/main_processor.h"
#include "task.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_cortex.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_resources.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::mainproc::Frame;
using sim::mainproc::MainProcessor;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Host CPU time of this process (all its threads), for figures that do not depend on
// what else the machine runs.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The wire's ceiling: 10 bit times per byte, 1019 payload bytes per 1024-byte frame.
constexpr double kBaud = 11'250'000.0;
constexpr double kLineBytesPerSecond = kBaud / 10.0;
constexpr double kPayloadCeiling = kLineBytesPerSecond * 1019.0 / 1024.0;

std::function<void()> body;

int32_t init_entry(void*) {
    body();
    sim::host_flush();
    sim::cpu::finish(0);
}

// The firmware's start as far as the link needs it, then `scenario` on "Init".
int run_on_cpu(std::function<void()> scenario) {
    body = std::move(scenario);
    sim::cpu::Config config;
    return sim::cpu::run(
        [] {
            vexo_thread_init();
            vexo_log_init();
            vexo_hal_cortex_init_early();
            vexo_record_init();
            vexo_hal_clock_init_early();
            vexo_hal_dma_init_early();
            vexo_hal_resources_init_early();
            vexo_hal_clock_init();
            VexoThread* init = vexo_thread_alloc_ex("Init", 1024, init_entry, nullptr);
            vexo_thread_set_priority(init, VexoThreadPriorityNormal);
            vexo_thread_start(init);
            vTaskStartScheduler();
        },
        config);
}

void scenario(const char* name, std::function<void()> scenario_body) {
    sim::host_flush();
    pid_t pid = fork();
    if (pid == 0) {
        const int code = run_on_cpu(std::move(scenario_body));
        sim::host_flush();
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        sim::host_fprintf(stdout, "%s: failed (status %d)\n", name, status);
}

MainProcessor* peer = nullptr;

// The link up with the stand-in, as the boot sequence starts it; channel `tx_channel`
// announced by the main processor and `rx_channel` opened here with `callback`.
Intercom* link_up(IntercomChannelId tx_channel, IntercomChannelId rx_channel, IntercomRxCallback callback) {
    peer = new MainProcessor(version_get_githash(nullptr));
    peer->attach();
    peer->connect();
    vexo_hal_serial_control_init();
    VexoThread* thread = vexo_thread_alloc_service("IntercomSrv", INTERCOM_SRV_STACK_SIZE, intercom_srv, nullptr);
    vexo_thread_set_appid(thread, "intercom");
    vexo_thread_start(thread);
    Intercom* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    intercom_channel_open(intercom, rx_channel, callback, nullptr);
    peer->announce(tx_channel);
    const auto announced = [rx_channel](const Frame& f) {
        return f.is_meta(sim::mainproc::MetaType::ChannelReady, rx_channel);
    };
    while (!peer->expect_frame(10, announced)) {
    }
    vexo_delay_ms(5);
    return intercom;
}

const std::vector<uint8_t>& payload() {
    static const std::vector<uint8_t>* bytes = [] {
        auto* b = new std::vector<uint8_t>(1019);
        for (size_t i = 0; i < b->size(); ++i) (*b)[i] = static_cast<uint8_t>(i * 13 + 5);
        return b;
    }();
    return *bytes;
}

// Frames received here, and the simulated time of the last.
uint32_t rx_frames = 0;
uint64_t rx_bytes = 0;
uint64_t rx_last_us = 0;

void count_frame(const void*, size_t data_size, void*) {
    ++rx_frames;
    rx_bytes += data_size;
    rx_last_us = sim::cpu::now_us();
}

// Frames that reach the main processor on `channel`: their payload bytes and the time
// of the last, counted on from where the last look ended (the frames kept are not read
// again).
struct PeerCount {
    uint8_t channel = 0;
    size_t next = 0;  // the first frame not yet counted
    uint64_t bytes = 0;
    uint64_t last_us = 0;
};

uint64_t peer_payload(PeerCount* count) {
    const auto& frames = peer->frames();
    for (; count->next < frames.size(); ++count->next) {
        const Frame& frame = frames[count->next];
        if (frame.channel != count->channel) continue;
        count->bytes += frame.payload.size();
        count->last_us = frame.time_us;
    }
    return count->bytes;
}

// The main processor sends `count` frames to the chip's `channel`: it queues them as the
// line takes them, always a backlog of kBacklog frames ahead (more than the line takes
// between two looks, every 10 ms), so the line never waits for one and the bytes queued
// stay few.
constexpr size_t kBacklog = 32;
uint8_t g_feed_channel = 0;
uint32_t g_feed_left = 0;

void peer_feed() {
    while (g_feed_left > 0 && peer->send_pending() < kBacklog * sim::mainproc::kFrameBytes) {
        peer->send_frame(g_feed_channel, payload());
        --g_feed_left;
    }
}

void peer_sends(uint8_t channel, uint32_t count) {
    g_feed_channel = channel;
    g_feed_left = count;
    peer_feed();
}

// The test body's wait between two looks.
void wait_a_while() {
    vexo_delay_ms(10);
    peer_feed();
}

// This side sends `count` frames from a sender thread.
void chip_sends(Intercom* intercom, IntercomChannelId channel, uint32_t count) {
    static IntercomChannel* tx;
    static uint32_t frames;
    tx = &intercom->channels[channel];
    frames = count;
    VexoThread* sender = vexo_thread_alloc_ex(
        "Sender", 1024,
        [](void*) -> int32_t {
            for (uint32_t i = 0; i < frames; ++i) intercom_tx(tx, payload().data(), payload().size(), VexoWaitForever);
            return 0;
        },
        nullptr);
    vexo_thread_start(sender);
}

constexpr uint32_t kFrames = 3000;

double g_cpu_start = 0;

void print_row(const char* what, double bytes, double seconds, double wall) {
    const double rate = bytes / seconds;
    const double cpu = cpu_seconds() - g_cpu_start;
    sim::host_fprintf(stdout, "| %s | %.4f MB/s | %.2f %% | %.1f us | %.2f | %.2f |\n", what, rate / 1e6,
                      100.0 * rate / kPayloadCeiling, wall / (bytes / 1019.0) * 1e6, seconds / wall, seconds / cpu);
}

void bench_to_main_processor() {
    scenario("to the main processor", [] {
        Intercom* intercom = link_up(IntercomChannelIdWifiData, IntercomChannelIdCli, count_frame);
        PeerCount count{IntercomChannelIdWifiData, peer->frames().size()};
        const uint64_t start_us = sim::cpu::now_us();
        const auto wall = Clock::now();
        g_cpu_start = cpu_seconds();
        chip_sends(intercom, IntercomChannelIdWifiData, kFrames);
        while (peer_payload(&count) < kFrames * 1019ull) wait_a_while();
        print_row("this chip to the main processor", kFrames * 1019.0, (count.last_us - start_us) / 1e6,
                  seconds_since(wall));
    });
}

void bench_from_main_processor() {
    scenario("from the main processor", [] {
        link_up(IntercomChannelIdWifiData, IntercomChannelIdCli, count_frame);
        const uint64_t start_us = sim::cpu::now_us();
        const auto wall = Clock::now();
        g_cpu_start = cpu_seconds();
        peer_sends(IntercomChannelIdCli, kFrames);
        while (rx_frames < kFrames) wait_a_while();
        print_row("the main processor to this chip", static_cast<double>(rx_bytes), (rx_last_us - start_us) / 1e6,
                  seconds_since(wall));
    });
}

void bench_both_ways() {
    scenario("both ways", [] {
        Intercom* intercom = link_up(IntercomChannelIdWifiData, IntercomChannelIdCli, count_frame);
        PeerCount count{IntercomChannelIdWifiData, peer->frames().size()};
        const uint64_t start_us = sim::cpu::now_us();
        const auto wall = Clock::now();
        g_cpu_start = cpu_seconds();
        peer_sends(IntercomChannelIdCli, kFrames);
        chip_sends(intercom, IntercomChannelIdWifiData, kFrames);
        while (rx_frames < kFrames || peer_payload(&count) < kFrames * 1019ull) wait_a_while();
        const double wall_s = seconds_since(wall);
        print_row("both ways at once: to the main processor", kFrames * 1019.0, (count.last_us - start_us) / 1e6,
                  wall_s);
        print_row("both ways at once: from the main processor", static_cast<double>(rx_bytes),
                  (rx_last_us - start_us) / 1e6, wall_s);
    });
}

// One process, no fork: for callgrind.
int cost(const std::string& direction, uint32_t count) {
    static std::string dir;
    static uint32_t frames;
    dir = direction;
    frames = count;
    return run_on_cpu([] {
        Intercom* intercom = link_up(IntercomChannelIdWifiData, IntercomChannelIdCli, count_frame);
        if (dir == "rx") {
            peer_sends(IntercomChannelIdCli, frames);
            while (rx_frames < frames) wait_a_while();
        } else if (dir == "both") {
            PeerCount count{IntercomChannelIdWifiData, peer->frames().size()};
            peer_sends(IntercomChannelIdCli, frames);
            chip_sends(intercom, IntercomChannelIdWifiData, frames);
            while (rx_frames < frames || peer_payload(&count) < frames * 1019ull) wait_a_while();
        } else {
            PeerCount count{IntercomChannelIdWifiData, peer->frames().size()};
            chip_sends(intercom, IntercomChannelIdWifiData, frames);
            while (peer_payload(&count) < frames * 1019ull) wait_a_while();
        }
        // The same simulated span whatever the count, so the fixed costs (ticks,
        // heartbeats) cancel out of the difference.
        const uint64_t until_us = 5'000'000;
        if (sim::cpu::now_us() < until_us) vexo_delay_ms(static_cast<uint32_t>((until_us - sim::cpu::now_us()) / 1000));
        sim::host_fprintf(stdout, "%s %u frames done at %llu us\n", dir.c_str(), frames,
                          static_cast<unsigned long long>(sim::cpu::now_us()));
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return cost(argv[1], static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
    sim::host_fprintf(stdout, "Wire ceiling: %.4f MB/s of payload per direction (%.0f frames/s)\n\n",
                      kPayloadCeiling / 1e6, kLineBytesPerSecond / 1024.0);
    sim::host_fprintf(
        stdout,
        "| direction (%u frames of 1019 bytes) | payload rate | of the ceiling | host time per frame | simulated s per "
        "wall s | simulated s per host CPU s |\n",
        kFrames);
    sim::host_fprintf(stdout, "|---|---|---|---|---|---|\n");
    bench_to_main_processor();
    bench_from_main_processor();
    bench_both_ways();
    return 0;
}
