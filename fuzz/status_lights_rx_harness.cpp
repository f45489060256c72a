#include "status_lights_rx_harness.h"

#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "intercom/intercom.h"
#include "mainproc/light_input.h"
#include "mainproc/main_processor.h"
#include "soc/gpio_model.h"
#include "soc/status_light.h"
#include "status_lights/status_lights.h"
#include "text_counter.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_pwm.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace fuzz {
namespace {

constexpr uint8_t kSizeMask = 0x7Fu;
constexpr uint8_t kGapFlag = 0x80u;
constexpr uint32_t kGapMs = 25;
constexpr uint32_t kAnswerLimitMs = 2000;

constexpr char kError[] = "[E][StatusLights]";
// A command with an id the service does not know, and the words of its Error line.
constexpr uint8_t kMarkId = 2;
constexpr char kMarkDropped[] = "Unknown command id 2,";

// Lines of the light service, counted as the log goes by (no heap: the log handler runs inside
// the heap check): every Error line, and those of the mark's id.
struct Seen {
    uint32_t errors = 0;
    uint32_t marks = 0;
    TextCounter<sizeof kError> error{kError};
    TextCounter<sizeof kMarkDropped> mark{kMarkDropped};
};

Seen seen;
// Given as a mark's Error line goes by; the harness waits on it.
VexoSemaphore* marked = nullptr;
// What the service owes so far: Error lines, and those of them that drop a mark's id.
uint32_t errors_due = 0;
uint32_t marks_due = 0;

void watch_log(const uint8_t* data, size_t size, void*) {
    seen.errors += seen.error.feed(data, size);
    const uint32_t marks = seen.mark.feed(data, size);
    if (marks == 0) return;
    seen.marks += marks;
    // Already given when the harness has not waited since the last mark.
    (void)vexo_semaphore_release(marked);
}

sim::mainproc::MainProcessor* peer = nullptr;
sim::mainproc::LightInputPeer* light = nullptr;

void start_service(const char* name, uint32_t stack, VexoThreadCallback body, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, body, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

template <typename Done>
void wait_for(Done done, const char* failure) {
    for (uint32_t waited = 0; !done(); ++waited) {
        vexo_check(waited < vexo_ms_to_ticks(kAnswerLimitMs), failure);
        vexo_delay_tick(1);
        light->poll();
    }
}

// The drivers as the firmware's start-up leaves them, the link up with the main
// processor's stand-in, and the light service on it.
void board_up() {
    vexo_hal_clock_init();
    vexo_hal_bus_enable(VexoHalBusEGPIO_CLK);
    vexo_hal_bus_enable(VexoHalBusUlpEGPIO_CLK_EN);
    vexo_hal_dma_init_early();
    vexo_hal_serial_control_init();
    vexo_hal_pwm_init();
    marked = vexo_semaphore_alloc(1, 0);
    vexo_check(vexo_log_add_handler({watch_log, nullptr}));

    peer = new sim::mainproc::MainProcessor(version_get_githash(nullptr));
    peer->attach();
    peer->connect();
    light = new sim::mainproc::LightInputPeer(*peer);
    start_service("IntercomSrv", 2048, intercom_srv, "intercom");
    start_service("StatusLightsSrv", 1024, status_lights_srv, "status_lights");
    vexo_record_open(RECORD_STATUS_LIGHTS);
    wait_for([] { return light->light_announced(); }, "the light never opened its channel");
}

// Whether the service can run the payload.
bool runnable(const uint8_t* payload, size_t size) {
    if (size != 6) return false;
    if (payload[0] == 0) return payload[1] <= 4;
    if (payload[0] == 1) return payload[1] <= 100;
    return false;
}

// Waits until the service has run every command sent before: it drops a mark, with an
// Error line, only when its thread takes the mark from the queue, after all those before
// it. What the light shows cannot tell: what an input left running may already show the
// colour waited for, or be dark (a fade's low ticks, a low brightness) with its pads on.
void settle() {
    light->send_light_payload({kMarkId, 0, 0, 0, 0, 0});
    ++errors_due;
    ++marks_due;
    const uint32_t start = vexo_get_tick();
    const uint32_t limit = vexo_ms_to_ticks(kAnswerLimitMs);
    while (seen.marks < marks_due) {
        const uint32_t waited = vexo_get_tick() - start;
        vexo_check(waited < limit, "a bad command was dropped without an Error");
        (void)vexo_semaphore_acquire(marked, limit - waited);
    }
    vexo_check(seen.errors >= errors_due, "a bad command was dropped without an Error");
    vexo_check(seen.errors == errors_due, "a command the service can run was dropped");
}

// Whatever the input left running, the service still takes commands in order.
void expect_a_working_light() {
    light->set_brightness(100);
    light->run_preset(1, 0xFF123456);
    settle();
    const sim::light::Rgb colour{0x12, 0x34, 0x56};
    vexo_check(sim::light::now() == colour, "a static colour no longer shows");
    light->run_preset(0, 0xFF000000);
    settle();
    const sim::light::Rgb dark{};
    vexo_check(sim::light::now() == dark, "Off no longer darkens the light");
    for (const uint8_t pad : {7, 11, 15}) {
        vexo_check(!sim::gpio::is_output(sim::gpio::Domain::Hp, pad), "Off left a light pad driven");
    }
}

size_t start() {
    board_up();
    // The first presets allocate what lives on after them.
    expect_a_working_light();
    return memmgr_get_free_heap();
}

}  // namespace

void status_lights_rx_feed(const uint8_t* data, size_t size) {
    static const size_t heap_free = start();
    size_t at = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        size_t length = header & kSizeMask;
        if (length > size - at) length = size - at;
        light->send_light_payload(std::vector<uint8_t>(data + at, data + at + length));
        if (!runnable(data + at, length)) ++errors_due;
        if (length == 6 && data[at] == kMarkId) ++marks_due;
        at += length;
        if (header & kGapFlag) {
            // The frame and those before it first leave the main processor.
            vexo_check(peer->wait_sent(kAnswerLimitMs), "the chip stopped taking frames");
            vexo_delay_ms(kGapMs);
        }
    }
    expect_a_working_light();
    vexo_check(memmgr_get_free_heap() == heap_free, "the light service leaked");
}

}  // namespace fuzz
