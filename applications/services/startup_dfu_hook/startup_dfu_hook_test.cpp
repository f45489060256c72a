// The update hook on the board, in simulated time, with the input and light services
// and a link whose status the test sets: Start not held, Start released during the
// warning, Start held past 3 s and the link coming up while red, the link already up.
// The light is read as the PWM model shows it; Start is held and let go through its pin.
#include "startup_dfu_hook/startup_dfu_hook.h"

#include <atomic>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vexo_state.h"
#include "input/input.h"
#include "input/input_test_board.h"
#include "intercom/intercom_i.h"
#include "soc/gpio_model.h"
#include "soc/mcpwm_model.h"
#include "soc/status_light.h"
#include "status_lights/status_lights.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_interrupt.h"
#include "vexo_hal/vexo_hal_pwm.h"
#include "vexo_hal/vexo_hal_resources.h"

namespace sim::light {
void PrintTo(const Rgb& rgb, std::ostream* out) { *out << rgb.hex(); }
}  // namespace sim::light

namespace {

using input_test::board_options;
using input_test::start_service;
using sim::light::Rgb;

constexpr Rgb kDark{0, 0, 0};
constexpr Rgb kOrange{0xFF, 0xA5, 0x00};
constexpr Rgb kRed{0xFF, 0x00, 0x00};

// ---- The link, as far as the hook and the services see it: its record, its status
// (set by the test) and a transmit side that takes every frame at once.

Intercom* link = nullptr;

void link_event(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if ((events & IntercomCustomEventDataAvailable) == 0) return;
    (void)vexo_semaphore_release(intercom->tx_semaphore);  // the frame has left
}

int32_t link_thread(void*) {
    link->event_loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(link->event_loop, link_event, link);
    (void)vexo_semaphore_release(link->tx_semaphore);
    vexo_record_create(RECORD_INTERCOM, link);
    for (;;) vexo_event_loop_run(link->event_loop);
}

// ---- The light's changes, with their times from the hook's start.

struct Change {
    uint64_t ms;
    Rgb rgb;
};

std::vector<Change>& changes() {
    static auto* all = new std::vector<Change>;
    return *all;
}

uint64_t hook_start_us = 0;
std::atomic<bool> hook_done{false};

int32_t hook_thread(void*) {
    startup_dfu_hook_on_system_start();
    hook_done = true;
    return 0;
}

constexpr uint8_t kStartPin = 2;  // UULP 2, active low

// The board with Start held at boot or not, the link in `status`, the services up and the
// hook started in its own thread.
void boot(bool start_held, IntercomStatus status) {
    vexo_hal_interrupt_init();
    vexo_hal_resources_init();
    vexo_hal_pwm_init();
    if (start_held) sim::gpio::drive(sim::gpio::Domain::Uulp, kStartPin, false);
    link = new Intercom();
    link->state = vexo_state_alloc(sizeof(IntercomStatus));
    link->tx_semaphore = vexo_semaphore_alloc(1, 0);
    intercom_init_channels(link);
    intercom_set_status(link, status);
    start_service("IntercomSrv", 1024, link_thread, "intercom");
    start_service("InputSrv", 1024, input_srv, "input");
    start_service("StatusLightsSrv", 1024, status_lights_srv, "status_lights");
    vexo_record_open(RECORD_STATUS_LIGHTS);
    sim::light::watch([](Rgb rgb) { changes().push_back({(simtest::now_us() - hook_start_us) / 1000, rgb}); });
    hook_start_us = simtest::now_us();
    VexoThread* hook = vexo_thread_alloc_ex("Hook thread", 1024, hook_thread, nullptr);
    vexo_thread_start(hook);
}

// The light `ms` after the hook started.
Rgb at(uint32_t ms) {
    while (simtest::now_us() < hook_start_us + uint64_t{ms} * 1000) vexo_delay_tick(1);
    return sim::light::now();
}

void link_ok() { intercom_set_status(link, IntercomStatusOk); }

TEST(StartupDfuHook, WithStartNotHeldNothingVisibleHappens) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            boot(false, IntercomStatusUnknown);
            EXPECT_EQ(at(3500), kDark);
            EXPECT_TRUE(hook_done);
            EXPECT_TRUE(changes().empty());
            EXPECT_EQ(sim::light::switch_ons(), 0u);
            for (const unsigned ch : {0u, 2u, 3u}) EXPECT_FALSE(sim::mcpwm::channel(ch).running);
        },
        board_options()));
}

TEST(StartupDfuHook, StartReleasedDuringTheWarningBlinksOrangeUntilThenAndTurnsTheLightOff) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            boot(true, IntercomStatusUnknown);
            EXPECT_EQ(at(250), kOrange);
            EXPECT_EQ(at(750), kDark);
            EXPECT_EQ(at(1000), kOrange);
            sim::gpio::release(sim::gpio::Domain::Uulp, kStartPin);
            EXPECT_EQ(at(1100), kDark);
            EXPECT_TRUE(hook_done);
            EXPECT_EQ(at(4000), kDark);  // never red
            ASSERT_FALSE(changes().empty());
            // Off about 22 ms after the release (the debounce), not at the blink's next edge.
            EXPECT_GE(changes().back().ms, 1020u);
            EXPECT_LE(changes().back().ms, 1030u);
            for (const unsigned ch : {0u, 2u, 3u}) EXPECT_FALSE(sim::mcpwm::channel(ch).running);
        },
        board_options()));
}

TEST(StartupDfuHook, StartHeldPastThreeSecondsTurnsRedUntilTheLinkComesUpAndReleasingItChangesNothing) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            boot(true, IntercomStatusUnknown);
            EXPECT_EQ(at(2250), kOrange);
            EXPECT_EQ(at(2750), kDark);
            EXPECT_EQ(at(3050), kRed);
            sim::gpio::release(sim::gpio::Domain::Uulp, kStartPin);
            EXPECT_EQ(at(4000), kRed);
            EXPECT_EQ(at(5000), kRed);
            EXPECT_FALSE(hook_done);
            link_ok();
            EXPECT_EQ(at(5020), kDark);
            EXPECT_TRUE(hook_done);
            // Orange every second from the start, black in between, red at 3 s.
            std::vector<std::string> seen;
            for (const Change& c : changes()) seen.push_back(std::to_string(c.ms / 100) + ":" + c.rgb.hex());
            EXPECT_EQ(seen, (std::vector<std::string>{"0:#FFA500", "5:#000000", "10:#FFA500", "15:#000000",
                                                      "20:#FFA500", "25:#000000", "30:#FF0000", "50:#000000"}));
        },
        board_options()));
}

TEST(StartupDfuHook, WithTheLinkAlreadyUpTheOrangeLastsAnInstant) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            boot(true, IntercomStatusOk);
            EXPECT_EQ(at(100), kDark);
            EXPECT_TRUE(hook_done);
            // The blink was started and the light turned off within the same instant.
            EXPECT_EQ(sim::light::switch_ons(), 1u);
            EXPECT_TRUE(changes().empty());
            for (const unsigned ch : {0u, 2u, 3u}) EXPECT_FALSE(sim::mcpwm::channel(ch).running);
        },
        board_options()));
}

}  // namespace
