// A busy line moves runs of bytes in one event (each byte at its own cycle) where it would
// otherwise take an event a byte, settled the general way. Both must give the same bytes
// at the same cycles, the same interrupts at the same cycles and the same ticks: the link
// both ways at once against the main processor's stand-in, with the far side holding the
// chip's transmitter for a while, heartbeats while idle and the DMA's completion
// interrupts.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "core/vexo_state.h"
#include "cpu/cpu.h"
#include "cpu/event_runs.h"
#include "intercom/intercom.h"
#include "intercom/intercom_i.h"
#include "mainproc/main_processor.h"
#include "soc/uart_model.h"
#include "task.h"
#include "test/sim_test.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_serial_control.h"

extern "C" void IRQ033_Handler(void);

namespace {

using sim::mainproc::Frame;
using sim::mainproc::MainProcessor;
using sim::mainproc::MetaType;

// A running digest of what the line showed, in order.
struct Digest {
    uint64_t hash = 14695981039346656037ull;
    uint64_t count = 0;
    void add(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFFu;
            hash *= 1099511628211ull;
        }
        ++count;
    }
    std::string text() const {
        char line[64];
        snprintf(line, sizeof line, "%llu/%016llx", static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(hash));
        return line;
    }
};

Digest g_bytes;       // each byte the chip sent, with the cycle its stop bit ended
Digest g_rts;         // each change of the chip's RTS, with its cycle
Digest g_interrupts;  // each DMA completion interrupt, with the cycle it was taken
Digest g_deliveries;  // each frame delivered here, with its cycle and its bytes
Digest g_ticks;       // each tick interrupt, with its cycle

class Recorder final : public MainProcessor {
public:
    using MainProcessor::MainProcessor;
    void received(uint8_t byte, uint64_t cycle) override {
        g_bytes.add(cycle << 8 | byte);
        MainProcessor::received(byte, cycle);
    }
    void received_run(const uint8_t* bytes, const uint64_t* cycles, size_t count) override {
        for (size_t i = 0; i < count; ++i) g_bytes.add(cycles[i] << 8 | bytes[i]);
        MainProcessor::received_run(bytes, cycles, count);
    }
    void rts_changed(bool asserted) override { g_rts.add(sim::cpu::cycles() << 1 | (asserted ? 1u : 0u)); }
};

Recorder* peer = nullptr;

void dma_interrupt() {
    g_interrupts.add(sim::cpu::cycles());
    IRQ033_Handler();
}

void tick_interrupt() {
    g_ticks.add(sim::cpu::cycles());
    xPortSysTickHandler();
}

void deliver(const void* data, size_t size, void*) {
    g_deliveries.add(sim::cpu::cycles());
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) g_deliveries.add(bytes[i]);
}

std::vector<uint8_t> payload(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 7));
    return bytes;
}

constexpr uint32_t kFrames = 24;
bool g_sender_done = false;

void busy_link() {
    simtest::set_vector(16 + 33, dma_interrupt);
    simtest::set_vector(15, tick_interrupt);
    peer = new Recorder(version_get_githash(nullptr));
    peer->attach();
    peer->connect();
    vexo_hal_serial_control_init();
    VexoThread* service = vexo_thread_alloc_service("IntercomSrv", INTERCOM_SRV_STACK_SIZE, intercom_srv, nullptr);
    vexo_thread_set_appid(service, "intercom");
    vexo_thread_start(service);
    static Intercom* intercom;
    intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    intercom_channel_open(intercom, IntercomChannelIdCli, deliver, nullptr);
    ASSERT_TRUE(peer->wait_synced(2100));
    peer->announce(IntercomChannelIdWifiData);
    ASSERT_TRUE(peer->expect_frame(
        2000, [](const Frame& f) { return f.is_meta(MetaType::ChannelReady, IntercomChannelIdCli); }));

    // Both ways at once: frames of every size from the main processor, full ones from here.
    for (uint32_t i = 0; i < kFrames; ++i) {
        peer->send_frame(IntercomChannelIdCli, payload(1 + (i * 331) % 1019, static_cast<uint8_t>(i)));
    }
    VexoThread* sender = vexo_thread_alloc_ex(
        "Sender", 1024,
        [](void*) -> int32_t {
            for (uint32_t i = 0; i < kFrames; ++i) {
                const std::vector<uint8_t> bytes = payload(1019, static_cast<uint8_t>(100 + i));
                intercom_tx(&intercom->channels[IntercomChannelIdWifiData], bytes.data(), bytes.size(),
                            VexoWaitForever);
            }
            g_sender_done = true;
            return 0;
        },
        nullptr);
    vexo_thread_start(sender);
    // The far side stops reading for a while (the chip's CTS released), then reads again.
    peer->after(7, [] { peer->set_reading(false); });
    peer->after(9, [] { peer->set_reading(true); });
    // And sends a few bytes out of turn meanwhile.
    peer->after(12, [] { peer->send_heartbeat(); });

    size_t sent = 0;
    for (int ms = 0; ms < 1000 && sent < kFrames; ++ms) {
        vexo_delay_ms(1);
        sent = 0;
        for (const Frame& f : peer->frames()) sent += f.channel == IntercomChannelIdWifiData ? 1 : 0;
    }
    EXPECT_EQ(sent, kFrames);
    // Idle, but for the heartbeats both ways.
    for (int i = 0; i < 3; ++i) {
        vexo_delay_ms(2500);
        peer->send_heartbeat();
    }
    vexo_delay_ms(10);
    EXPECT_TRUE(g_sender_done);
    IntercomStatus status;
    vexo_state_get(intercom_get_state(intercom), &status);
    simtest::capture("bytes " + g_bytes.text() + " rts " + g_rts.text() + " interrupts " + g_interrupts.text() +
                     " deliveries " + g_deliveries.text() + " tick interrupts " + g_ticks.text() + " ticks " +
                     std::to_string(xTaskGetTickCount()) +
                     " cycle " + std::to_string(sim::cpu::cycles()) + " status " +
                     std::to_string(static_cast<int>(status)) + " events " +
                     std::to_string(sim::cpu::events_fired()));
}

simtest::Options options(bool runs) {
    simtest::Options o;
    o.before_scheduler = runs ? std::function<void()>([] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    })
                              : std::function<void()>([] {
                                    sim::cpu::set_event_runs(false);
                                    simtest::start_clocks();
                                    vexo_hal_dma_init_early();
                                });
    o.sim_time_limit_ms = 60'000;
    return o;
}

std::string without_events(const std::string& capture) { return capture.substr(0, capture.find(" events ")); }

uint64_t events_of(const std::string& capture) {
    const size_t at = capture.find(" events ");
    return at == std::string::npos ? 0 : std::stoull(capture.substr(at + 8));
}

uint64_t count_of(const std::string& capture, const std::string& what) {
    const size_t at = capture.find(what + " ");
    return at == std::string::npos ? 0 : std::stoull(capture.substr(at + what.size() + 1));
}

TEST(BusyLine, RunsOfBytesGiveTheSameBytesInterruptsAndTicksAsAnEventAByte) {
    const simtest::Outcome runs = simtest::run(busy_link, options(true));
    const simtest::Outcome bytewise = simtest::run(busy_link, options(false));
    EXPECT_SIM_OK(runs);
    EXPECT_SIM_OK(bytewise);
    EXPECT_EQ(without_events(runs.capture), without_events(bytewise.capture));
    // What was compared: every frame both ways, and their interrupts.
    EXPECT_GE(count_of(runs.capture, "bytes"), (kFrames + 2) * 1024u) << runs.capture;
    EXPECT_GE(count_of(runs.capture, "interrupts"), 2u * kFrames) << runs.capture;
    EXPECT_GE(count_of(runs.capture, "rts"), 2u) << runs.capture;
    EXPECT_NE(runs.capture.find(" status " + std::to_string(static_cast<int>(IntercomStatusOk)) + " "), std::string::npos)
        << runs.capture;
    // And the runs did move bytes several at a time.
    EXPECT_LT(events_of(runs.capture) * 4, events_of(bytewise.capture)) << runs.capture << "\n" << bytewise.capture;
}

}  // namespace
