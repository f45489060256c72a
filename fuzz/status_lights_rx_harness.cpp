#include "status_lights_rx_harness.h"

#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom/intercom.h"
#include "mainproc/light_input.h"
#include "mainproc/main_processor.h"
#include "soc/gpio_model.h"
#include "soc/status_light.h"
#include "status_lights/status_lights.h"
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

// Error lines of the light service, counted as the log goes by (no heap: the log
// handler runs inside the heap check).
struct Errors {
    uint32_t count = 0;
    char tail[sizeof kError - 1] = {};
    size_t filled = 0;
};

Errors errors;

void watch_log(const uint8_t* data, size_t size, void*) {
    for (size_t i = 0; i < size; ++i) {
        memmove(errors.tail, errors.tail + 1, sizeof errors.tail - 1);
        errors.tail[sizeof errors.tail - 1] = static_cast<char>(data[i]);
        if (errors.filled < sizeof errors.tail) ++errors.filled;
        if (errors.filled == sizeof errors.tail && memcmp(errors.tail, kError, sizeof errors.tail) == 0) {
            ++errors.count;
        }
    }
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

void expect_light(const sim::light::Rgb& rgb, const char* failure) {
    wait_for([&] { return sim::light::now() == rgb; }, failure);
}

// Whatever the input left running, the service still takes commands in order.
void expect_a_working_light() {
    light->set_brightness(100);
    light->run_preset(1, 0xFF123456);
    expect_light(sim::light::Rgb{0x12, 0x34, 0x56}, "a static colour no longer shows");
    light->run_preset(0, 0xFF000000);
    expect_light(sim::light::Rgb{}, "Off no longer darkens the light");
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
    const uint32_t errors_before = errors.count;
    uint32_t bad = 0;
    size_t at = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        size_t length = header & kSizeMask;
        if (length > size - at) length = size - at;
        light->send_light_payload(std::vector<uint8_t>(data + at, data + at + length));
        bad += runnable(data + at, length) ? 0u : 1u;
        at += length;
        if (header & kGapFlag) {
            // The frame and those before it first leave the main processor.
            wait_for([] { return peer->send_pending() == 0; }, "the chip stopped taking frames");
            vexo_delay_ms(kGapMs);
        }
    }
    expect_a_working_light();
    wait_for([&] { return errors.count - errors_before >= bad; }, "a bad command was dropped without an Error");
    vexo_check(errors.count - errors_before == bad, "a command the service can run was dropped");
    vexo_check(memmgr_get_free_heap() == heap_free, "the light service leaked");
}

}  // namespace fuzz
