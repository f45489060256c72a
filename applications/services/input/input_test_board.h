// The board for the input service's tests: the pins and the encoder as the firmware's
// start-up leaves them, the link with the main processor's stand-in, and the service;
// the keys pressed and released through the pin models, the knob turned through the
// encoder model, and what the service published locally and sent on channel 0.
#pragma once

#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "mainproc/light_input.h"
#include "mainproc/main_processor.h"
#include "soc/gpio_model.h"
#include "soc/qei_model.h"
#include "test/sim_test.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_interrupt.h"
#include "vexo_hal/vexo_hal_resources.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace input_test {

using sim::gpio::Domain;

struct Key {
    Domain domain;
    uint8_t pin;
};

// The board's keys, by the input pin table's rows.
constexpr Key kOk{Domain::Uulp, 1};
constexpr Key kBack{Domain::Uulp, 3};
constexpr Key kStart{Domain::Uulp, 2};
constexpr Key kKova{Domain::Hp, 50};
constexpr Key kStatus{Domain::Ulp, 7};
constexpr Key kOff{Domain::Uulp, 0};
constexpr Key kApps{Domain::Ulp, 6};
constexpr Key kSettings{Domain::Hp, 51};

// Active low: a pressed key (or the switch at a position) grounds its line.
inline void press(const Key& key) { sim::gpio::drive(key.domain, key.pin, false); }
inline void release(const Key& key) { sim::gpio::release(key.domain, key.pin); }

// One event as "button start press", with the time it was published or received (us).
struct Seen {
    std::string what;
    uint64_t time_us;
};

inline std::string describe(const InputCommonEvent& event) {
    sim::mainproc::InputEvent e;
    e.device = event.device;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&event);
    e.data[0] = bytes[2];
    e.data[1] = bytes[3];
    return e.describe();
}

inline std::vector<Seen>& published() {
    static auto* seen = new std::vector<Seen>;
    return *seen;
}

inline void on_published(const void* message, void*) {
    published().push_back({describe(*static_cast<const InputCommonEvent*>(message)), simtest::now_us()});
}

inline std::vector<std::string> whats(const std::vector<Seen>& seen) {
    std::vector<std::string> out;
    for (const Seen& s : seen) out.push_back(s.what);
    return out;
}

inline sim::mainproc::MainProcessor* peer = nullptr;
inline sim::mainproc::LightInputPeer* mainproc = nullptr;

// What the main processor received on channel 0.
inline std::vector<std::string> received() {
    mainproc->poll();
    std::vector<std::string> out;
    for (const sim::mainproc::InputEvent& e : mainproc->events()) out.push_back(e.describe());
    return out;
}

inline simtest::Options board_options() {
    simtest::Options options;
    options.before_scheduler = [] {
        // As the firmware's early start-up: the clocks, DMA, and the input pins (which
        // open the pin controllers' gates).
        vexo_hal_clock_init();
        vexo_hal_dma_init_early();
        vexo_hal_resources_init_early();
    };
    return options;
}

inline void start_service(const char* name, uint32_t stack, VexoThreadCallback body, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, body, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

// The link's two sides and the input service; the keys in `held` are pressed before the
// service starts. The main processor connects now unless `connect` is false (then call
// link_up()), and announces channel 0 once synced unless `announce` is false.
inline Input* board_up(const std::vector<Key>& held = {}, bool connect = true, bool announce = true) {
    simtest::collect_log();
    vexo_log_set_level(VexoLogLevelDebug);
    vexo_hal_interrupt_init();
    vexo_hal_resources_init();
    for (const Key& key : held) press(key);
    peer = new sim::mainproc::MainProcessor(version_get_githash(nullptr));
    peer->attach();
    mainproc = new sim::mainproc::LightInputPeer(*peer);
    vexo_hal_serial_control_init();
    start_service("IntercomSrv", 2048, intercom_srv, "intercom");
    // Above the service until subscribed, so that the events of the keys held at boot,
    // published as soon as the service runs its loop, are seen too.
    vTaskPrioritySet(nullptr, VexoThreadPriorityNormal + 1);
    start_service("InputSrv", 1024, input_srv, "input");
    Input* input = static_cast<Input*>(vexo_record_open(RECORD_INPUT));
    VexoPubSub* events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS));
    vexo_pubsub_subscribe(events, on_published, nullptr);
    vTaskPrioritySet(nullptr, VexoThreadPriorityNormal);
    if (connect) {
        peer->connect();
        EXPECT_TRUE(peer->wait_synced(2000));
        if (announce) mainproc->announce_input();
        EXPECT_TRUE(mainproc->wait(1000, [] { return mainproc->input_announced(); }));
    }
    return input;
}

// The main processor connects (within the link's 2 s for presence) and announces
// channel 0.
inline void link_up(bool announce = true) {
    peer->connect();
    EXPECT_TRUE(peer->wait_synced(2000));
    if (announce) mainproc->announce_input();
}

// Lets simulated time pass, the main processor reading as it goes.
inline void pass_ms(uint32_t ms) {
    const uint64_t until = simtest::now_us() + uint64_t{ms} * 1000;
    while (simtest::now_us() < until) {
        vexo_delay_tick(1);
        mainproc->poll();
    }
}

}  // namespace input_test
