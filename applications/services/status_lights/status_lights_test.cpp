// The status light service on the board, in simulated time: the main processor's
// stand-in sends commands on link channel 3 and the test reads what the light shows
// (the duties the PWM model puts on the light's pads) at chosen instants: each preset's
// colour sequence, the brightness, Off and a restart, local callers, and the commands
// from the main processor that are dropped.
#include "status_lights/status_lights.h"

#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/terminal.h"
#include "core/thread.h"
#include "intercom/intercom.h"
#include "mainproc/light_input.h"
#include "mainproc/main_processor.h"
#include "soc/gpio_model.h"
#include "soc/mcpwm_model.h"
#include "soc/status_light.h"
#include "test/sim_test.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_pwm.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace sim::light {
// This lets test failures print an Rgb as hex.
void PrintTo(const Rgb& rgb, std::ostream* out) { *out << rgb.hex(); }
}  // namespace sim::light

namespace {

using sim::light::Rgb;
using sim::mainproc::LightInputPeer;
using sim::mainproc::MainProcessor;

// Each test body uses these after board_up sets them for that simulation.
MainProcessor* peer = nullptr;
LightInputPeer* light = nullptr;

simtest::Options board_options() {
    simtest::Options options;
    // Clocks and early DMA setup run before the simulated scheduler starts.
    options.before_scheduler = [] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    };
    return options;
}

void start_service(const char* name, uint32_t stack, VexoThreadCallback body, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, body, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

// The link up with the light service on it, and the chip's announcement of channel 3
// seen by the main processor.
StatusLights* board_up() {
    simtest::collect_log();
    vexo_hal_pwm_init();
    peer = new MainProcessor(version_get_githash(nullptr));
    peer->attach();
    peer->connect();
    light = new LightInputPeer(*peer);
    vexo_hal_serial_control_init();
    start_service("IntercomSrv", 2048, intercom_srv, "intercom");
    start_service("StatusLightsSrv", 1024, status_lights_srv, "status_lights");
    EXPECT_TRUE(peer->wait_synced(2000));
    EXPECT_TRUE(light->wait(1000, [] { return light->light_announced(); }));
    // The service object is fetched through the record that status_lights_alloc publishes.
    return static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
}

// Waits until the light shows something other than `from`; the time it changed (us).
uint64_t wait_change(const Rgb& from, uint32_t timeout_ms = 100) {
    // The deadline is in simulated microseconds. On timeout the failure is recorded, but the
    // current time is still returned, so the test goes on.
    const uint64_t deadline = simtest::now_us() + uint64_t{timeout_ms} * 1000;
    while (sim::light::now() == from) {
        if (simtest::now_us() >= deadline) {
            ADD_FAILURE() << "the light stayed " << from.hex();
            break;
        }
        // Waiting one tick lets simulated time, and the service, advance.
        vexo_delay_tick(1);
    }
    return simtest::now_us();
}

// Waits until the light shows `rgb`; the time it did (us).
uint64_t wait_for(const Rgb& rgb, uint32_t timeout_ms = 100) {
    const uint64_t deadline = simtest::now_us() + uint64_t{timeout_ms} * 1000;
    while (sim::light::now() != rgb) {
        if (simtest::now_us() >= deadline) {
            ADD_FAILURE() << "the light never showed " << rgb.hex();
            break;
        }
        vexo_delay_tick(1);
    }
    return simtest::now_us();
}

// What the light shows `ms` after `t0_us`.
Rgb at(uint64_t t0_us, uint32_t ms) {
    while (simtest::now_us() < t0_us + uint64_t{ms} * 1000) vexo_delay_tick(1);
    // This waits tick by tick until t0 plus ms, then reads the light, so samples land at set
    // offsets from a change.
    return sim::light::now();
}

// This takes 0xRRGGBB. The command colours passed to light->run_preset are 0xAARRGGBB, so
// 0xFFFF0080 shows as rgb(0xFF0080).
Rgb rgb(uint32_t word) {
    return Rgb{static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

Rgb grey(uint8_t level) { return Rgb{level, level, level}; }

bool logged(const std::string& line) {
    // This matches the whole error line: level, tag, colour reset, message and CRLF.
    return simtest::collected_log().find("[E][StatusLights] " VEXO_TERM_RESET + line + "\r\n") != std::string::npos;
}

// ---------------------------------------------------------------- Presets

struct Sample {
    // Offsets count from the first change away from dark, which is the preset's first tick.
    uint32_t ms;  // after the first change
    Rgb rgb;
};

struct PresetCase {
    const char* what;
    uint8_t preset;
    uint32_t color;
    std::vector<Sample> samples;
};

// Samples fall mid-tick to avoid edges. For fade's 10 ms ticks, 5 ms is tick 0 (level 1), 635 is
// tick 63 (64), 1275 is tick 127 (128), 2005 is tick 200 (55), 2555 is tick 255 (0) and 2565 is
// tick 256 (1). Rainbow samples sit 8 ms into their 16 ms tick.
const PresetCase kPresetCases[] = {
    {"static colour", StatusLightsPresetStaticColor, 0xFFFF0080, {{1, {255, 0, 128}}, {1500, {255, 0, 128}}}},
    {"blink: the colour, black after 500 ms, the colour again after 1000 ms",
     StatusLightsPresetBlink,
     0xFFFFA500,
     {{250, rgb(0xFFA500)}, {750, grey(0)}, {1250, rgb(0xFFA500)}, {1750, grey(0)}}},
    {"fade of white: 1 up to 128 and back to 0 in 10 ms ticks",
     StatusLightsPresetFade,
     0xFFFFFFFF,
     {{5, grey(1)}, {635, grey(64)}, {1275, grey(128)}, {2005, grey(55)}, {2555, grey(0)}, {2565, grey(1)}}},
    {"fade lights only channels of 128 or more",
     StatusLightsPresetFade,
     0xFF80407F,
     {{5, {1, 0, 0}}, {1275, {128, 0, 0}}}},
    {"rainbow from hue 1 in 16 ms ticks, the colour ignored",
     StatusLightsPresetRainbowGradient,
     0xFF0000FF,
     {{8, {16, 0, 0}}, {84 * 16 + 8, {0, 16, 0}}, {169 * 16 + 8, {0, 0, 16}}, {256 * 16 + 8, {16, 0, 0}}}},
};

TEST(StatusLightsPresetsOnTheLight, EachPresetShowsItsColoursAtTheirTimes) {
    for (const PresetCase& c : kPresetCases) {
        SCOPED_TRACE(c.what);
        // Each case runs in a fresh simulation, with a new board and service.
        EXPECT_SIM_OK(simtest::run_with_scrubber(
            [&c] {
                board_up();
                light->run_preset(c.preset, c.color);
                const uint64_t t0 = wait_change(grey(0));
                for (const Sample& s : c.samples) EXPECT_EQ(at(t0, s.ms), s.rgb) << "at " << s.ms << " ms";
            },
            board_options()));
    }
}

TEST(StatusLightsPresetsOnTheLight, TheDutiesAreTheColourTimesThePeriodOverTwoHundredFiftySix) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            light->run_preset(StatusLightsPresetStaticColor, 0xFFFF0080);
            wait_change(grey(0));
            // A duty is the channel times 60000 over 256: red 255 gives 59765 and blue 128 gives
            // 30000. Green is 0.
            EXPECT_EQ(sim::mcpwm::pad_duty(0), 59765u);
            EXPECT_EQ(sim::mcpwm::pad_duty(2), 0u);
            EXPECT_EQ(sim::mcpwm::pad_duty(3), 30000u);
        },
        board_options()));
}

TEST(StatusLightsPresetsOnTheLight, ANewPresetReplacesTheRunningOneFromItsFirstTick) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            light->run_preset(StatusLightsPresetFade, 0xFFFFFFFF);
            const uint64_t t0 = wait_change(grey(0));
            // Fade tick 50, at 500 to 510 ms, has level 51.
            EXPECT_EQ(at(t0, 505), grey(51));
            light->run_preset(StatusLightsPresetBlink, 0xFF00FF00);
            // The blink's first tick runs as soon as its command is handled, so the green shows at
            // once. The fade's timer was stopped with the fade.
            const uint64_t t1 = wait_for(rgb(0x00FF00));
            EXPECT_EQ(at(t1, 1), rgb(0x00FF00));
            EXPECT_EQ(at(t1, 600), grey(0));  // the blink's own period, not the fade's
            EXPECT_EQ(at(t1, 1100), rgb(0x00FF00));
        },
        board_options()));
}

TEST(StatusLightsPresetsOnTheLight, OffReleasesTheLightsPinsAndAStaticColourRestartsIt) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            light->run_preset(StatusLightsPresetStaticColor, 0xFF102030);
            wait_change(grey(0));
            light->run_preset(StatusLightsPresetOff, 0xFF000000);
            wait_change(rgb(0x102030));
            EXPECT_EQ(sim::light::now(), grey(0));
            // Off stops the PWM, so none of the light's pads is an output any more and no channel
            // runs.
            for (const uint8_t pad : {7, 11, 15}) EXPECT_FALSE(sim::gpio::is_output(sim::gpio::Domain::Hp, pad));
            for (const unsigned ch : {0u, 2u, 3u}) EXPECT_FALSE(sim::mcpwm::channel(ch).running);
            const uint64_t t = simtest::now_us();
            EXPECT_EQ(at(t, 2500), grey(0));  // nothing ticks while Off
            // Static colour starts the PWM again before its first tick, which drives the pads once
            // more.
            light->run_preset(StatusLightsPresetStaticColor, 0xFF302010);
            wait_change(grey(0));
            EXPECT_EQ(sim::light::now(), rgb(0x302010));
            for (const uint8_t pad : {7, 11, 15}) EXPECT_TRUE(sim::gpio::is_output(sim::gpio::Domain::Hp, pad));
        },
        board_options()));
}

// True if any of the light's three pads (7, 11, 15) is driven as an output.
bool pads_driven() {
    for (const uint8_t pad : {7, 11, 15}) {
        if (sim::gpio::is_output(sim::gpio::Domain::Hp, pad)) return true;
    }
    return false;
}

// What the light showed, and whether its pads were driven then.
struct Shown {
    Rgb rgb;
    bool driven;
};

// A stream from the main processor ending in a fade that is dark at half brightness, then
// full brightness, the colour the stream began with, and Off: the light goes dark before
// the Off is run, with its pads still on; the Off then releases them.
TEST(StatusLightsPresetsOnTheLight, OffAfterAStreamReleasesThePadsThatADarkFadeLeftDriven) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            static std::vector<Shown> shown;
            // Every change of the light is recorded, together with whether its pads were driven at
            // that moment.
            sim::light::watch([](Rgb now) { shown.push_back({now, pads_driven()}); });
            // The bytes are id 0, preset StaticColor, then b 0x56, g 0x34, r 0x12, a 0xBF, so the
            // light shows 0x123456.
            light->send_light_payload({0, StatusLightsPresetStaticColor, 0x56, 0x34, 0x12, 0xBF});
            wait_for(rgb(0x123456));
            // These three frames are dropped: id 255, 116 bytes and an empty frame. None of them
            // changes the light.
            light->send_light_payload({0xFF, 6, 'x', 'p', 'e', 'c'});
            light->send_light_payload(std::vector<uint8_t>(116, 0xFF));
            light->send_light_payload({});
            for (int i = 0; i < 3; ++i) {
                light->run_preset(StatusLightsPresetFade, 0xFFFFFFFF);
                light->run_preset(StatusLightsPresetBlink, 0x04030201);
                light->set_brightness(50);
            }
            // This colour has g 0x86 and b 0xFF, both 128 or more, so the first tick's level 1
            // lights them as (0, 1, 1). At brightness 0.5, 1 × 0.2365 + 0.5 truncates to 0: dark,
            // with the PWM still running.
            light->run_preset(StatusLightsPresetFade, 0x000086FF);
            for (int i = 0; i < 4; ++i) light->send_light_payload({});
            // Full brightness reshows the stored (0, 1, 1) at once. Then the static colour and the
            // Off follow, giving the last three recorded changes.
            light->set_brightness(100);
            light->run_preset(StatusLightsPresetStaticColor, 0xFF123456);
            light->run_preset(StatusLightsPresetOff, 0xFF000000);
            (void)at(simtest::now_us(), 100);

            // The fade's first tick at half brightness: dark, the pads on.
            size_t dark_fade = shown.size();
            for (size_t i = 0; i < shown.size() && dark_fade == shown.size(); ++i) {
                if (shown[i].rgb == grey(0) && shown[i].driven) dark_fade = i;
            }
            ASSERT_LT(dark_fade, shown.size());
            ASSERT_GE(shown.size(), dark_fade + 4);
            EXPECT_EQ(shown[shown.size() - 3].rgb, (Rgb{0, 1, 1}));  // the fade at full brightness
            EXPECT_EQ(shown[shown.size() - 2].rgb, rgb(0x123456));
            EXPECT_EQ(shown.back().rgb, grey(0));
            EXPECT_FALSE(shown.back().driven);
            EXPECT_FALSE(pads_driven());
            for (const unsigned ch : {0u, 2u, 3u}) EXPECT_FALSE(sim::mcpwm::channel(ch).running);
            EXPECT_TRUE(logged("Unknown command id 255, command dropped"));
            EXPECT_TRUE(logged("Command of 116 bytes dropped, expected 6"));
            EXPECT_EQ(at(simtest::now_us(), 2500), grey(0));  // nothing ticks after the Off
        },
        board_options()));
}

TEST(StatusLightsPresetsOnTheLight, LocalCallersRunPresetsThroughTheSameQueue) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            StatusLights* lights = board_up();
            // Color fields run b, g, r, a, so this is red 0xFF, green 0xA5, blue 0.
            status_lights_run_preset(lights, StatusLightsPresetBlink, Color{0x00, 0xA5, 0xFF, 0xFF});
            const uint64_t t0 = wait_change(grey(0));
            EXPECT_EQ(sim::light::now(), rgb(0xFFA500));
            EXPECT_EQ(at(t0, 750), grey(0));
            // Both commands queue in order. Off stops the blink, and the static red then starts
            // the PWM again.
            status_lights_run_preset(lights, StatusLightsPresetOff, Color{0, 0, 0, 0xFF});
            status_lights_run_preset(lights, StatusLightsPresetStaticColor, Color{0x00, 0x00, 0xFF, 0xFF});
            wait_change(grey(0));
            EXPECT_EQ(sim::light::now(), rgb(0xFF0000));
        },
        board_options()));
}

TEST(StatusLightsPresetsOnTheLight, ALocalPresetAboveBlinkIsAContractViolation) {
    EXPECT_SIM_HALTED(simtest::run_with_scrubber(
                          [] {
                              StatusLights* lights = board_up();
                              // The out-of-range preset halts at status_lights_run_preset's check,
                              // before anything is queued.
                              status_lights_run_preset(lights, StatusLightsPresetsCount, Color{});
                          },
                          board_options()),
                      "vexo_check failed");
}

// ---------------------------------------------------------------- Brightness

TEST(StatusLightsBrightnessOnTheLight, ScalesTheRunningPresetAtOnceAndSurvivesPresetChanges) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            light->run_preset(StatusLightsPresetStaticColor, 0xFFFFFFFF);
            wait_change(grey(0));
            light->set_brightness(50);
            wait_change(grey(255));
            // 255 at 50 percent becomes 60, and its duty is 60 × 60000 / 256.
            EXPECT_EQ(sim::light::now(), grey(60));
            EXPECT_EQ(sim::mcpwm::pad_duty(0), (60u * 60000u) >> 8);
            light->run_preset(StatusLightsPresetStaticColor, 0xFF80FF10);
            wait_change(grey(60));
            // At 50 percent, 0x80 gives 30, 0xFF gives 60 and 0x10 gives 4. The new preset picks
            // up the stored brightness.
            EXPECT_EQ(sim::light::now(), (Rgb{30, 60, 4}));
            light->set_brightness(100);
            wait_change(Rgb{30, 60, 4});
            EXPECT_EQ(sim::light::now(), rgb(0x80FF10));
        },
        board_options()));
}

TEST(StatusLightsBrightnessOnTheLight, ZeroDarkensEveryChannelWhileThePresetKeepsRunning) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            light->run_preset(StatusLightsPresetBlink, 0xFFFFFFFF);
            const uint64_t t0 = wait_change(grey(0));
            // At factor 0, every channel scales to 0, but the blink's timer keeps ticking.
            light->set_brightness(0);
            wait_change(grey(255));
            EXPECT_EQ(at(t0, 250), grey(0));
            EXPECT_EQ(at(t0, 1250), grey(0));
            light->set_brightness(100);
            // The blink went on in the dark: at 1.3 s it is in its on phase.
            EXPECT_EQ(at(t0, 1300), grey(255));
            EXPECT_EQ(at(t0, 1750), grey(0));
        },
        board_options()));
}

TEST(StatusLightsBrightnessOnTheLight, WhileOffItIsStoredForTheNextPreset) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            // While Off, the brightness is only stored. There is no show call and the PWM stays
            // stopped.
            light->set_brightness(25);
            EXPECT_EQ(at(simtest::now_us(), 100), grey(0));
            EXPECT_FALSE(sim::mcpwm::channel(0).running);
            light->run_preset(StatusLightsPresetStaticColor, 0xFFFF8010);
            wait_change(grey(0));
            // At 25 percent the factor is 0.25^2.08, about 0.0559. That turns 255 into 14, 128
            // into 7 and 16 into 1.
            EXPECT_EQ(sim::light::now(), (Rgb{14, 7, 1}));
        },
        board_options()));
}

// ---------------------------------------------------------------- Bad input

struct BadCase {
    const char* what;
    std::vector<uint8_t> payload;
    const char* log_line;
};

// The cases cover each drop path: frame length in the receive callback, id in the queue callback,
// then preset and brightness in their handlers.
const BadCase kBadCases[] = {
    {"5 bytes", {0, 1, 0, 0, 0xFF}, "Command of 5 bytes dropped, expected 6"},
    {"7 bytes", {0, 1, 0, 0, 0xFF, 0xFF, 0}, "Command of 7 bytes dropped, expected 6"},
    {"empty", {}, "Command of 0 bytes dropped, expected 6"},
    {"1019 bytes", std::vector<uint8_t>(1019, 0), "Command of 1019 bytes dropped, expected 6"},
    {"id 2", {2, 1, 0, 0xFF, 0, 0xFF}, "Unknown command id 2, command dropped"},
    {"id 255", {255, 0, 0, 0, 0, 0}, "Unknown command id 255, command dropped"},
    {"preset 5", {0, 5, 0, 0xFF, 0, 0xFF}, "Unknown preset 5, command dropped"},
    {"preset 200", {0, 200, 0, 0, 0, 0}, "Unknown preset 200, command dropped"},
    {"brightness 101", {1, 101, 0, 0, 0, 0}, "Brightness 101 above 100, command dropped"},
    {"brightness 255", {1, 255, 0, 0, 0, 0}, "Brightness 255 above 100, command dropped"},
};

TEST(StatusLightsBadInput, EachBadCommandIsDroppedWithAnErrorAndTheLightKeepsItsState) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            light->run_preset(StatusLightsPresetBlink, 0xFF0000FF);
            const uint64_t t0 = wait_change(grey(0));
            uint32_t ms = 0;
            for (const BadCase& c : kBadCases) {
                light->send_light_payload(c.payload);
                // The payloads are 20 ms apart, and all ten fall within the blink's first 500 ms
                // colour phase.
                ms += 20;
                (void)at(t0, ms);
                EXPECT_TRUE(logged(c.log_line)) << c.what;
            }
            // Still the same blink, in its phase, at full brightness.
            EXPECT_EQ(at(t0, 400), rgb(0x0000FF));
            EXPECT_EQ(at(t0, 750), grey(0));
            EXPECT_EQ(at(t0, 1250), rgb(0x0000FF));
            // And the next good command runs.
            light->run_preset(StatusLightsPresetStaticColor, 0xFF00FF00);
            wait_change(rgb(0x0000FF));
            EXPECT_EQ(sim::light::now(), rgb(0x00FF00));
        },
        board_options()));
}

}  // namespace
