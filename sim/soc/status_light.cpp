/*
 * Works out the light's colour from the PWM channels each time it is asked. Changes are followed
 * through a bus write watcher, which counts pads switching to the PWM and schedules one look a
 * microsecond after each burst of writes.
 */
#include "soc/status_light.h"

#include "cpu/cpu.h"
#include "soc/bus.h"
#include "soc/gpio_model.h"
#include "soc/mcpwm_model.h"

namespace sim::light {
namespace {

constexpr unsigned kRed = 0;
constexpr unsigned kGreen = 2;
constexpr unsigned kBlue = 3;

uint8_t level(unsigned channel) {
    const uint32_t period = mcpwm::channel(channel).period;
    if (period == 0) return 0;
    // Rounds duty over period to a level out of 256: a duty of 500 with a period of 1000 gives
    // (128000 + 500) / 1000 = 128, and a duty equal to the period gives 256, capped at 255.
    const uint32_t value = (uint32_t{mcpwm::pad_duty(channel)} * 256u + period / 2u) / period;
    return static_cast<uint8_t>(value > 255u ? 255u : value);
}

struct Watch {
    std::function<void(Rgb)> watcher;
    Rgb last;
    bool registered = false;
    bool check_due = false;
    bool pads_on = false;
    unsigned switch_ons = 0;
};

Watch& state() {
    static Watch* watch = new Watch;
    return *watch;
}

void check() {
    Watch& w = state();
    w.check_due = false;
    const Rgb rgb = now();
    if (rgb == w.last || !w.watcher) return;
    w.last = rgb;
    w.watcher(rgb);
}

// Code takes no simulated time: the writes that set one colour (three duties, the pads)
// all happen at one instant, and the light is looked at a microsecond later, once.
bool pads_on() {
    for (const uint8_t pad : {7, 11, 15}) {
        if (gpio::is_output(gpio::Domain::Hp, pad) && gpio::function(gpio::Domain::Hp, pad) == 10) return true;
    }
    return false;
}

void after_write() {
    Watch& w = state();
    const bool on = pads_on();
    // Only a change from no pad on function 10 to some pad on it counts as a switch-on.
    if (on && !w.pads_on) ++w.switch_ons;
    w.pads_on = on;
    // check_due keeps a single look pending however many writes come before it.
    if (!w.watcher || w.check_due) return;
    w.check_due = true;
    cpu::event_at(cpu::cycles() + kCyclesPerUs, check);
}

}  // namespace

Rgb now() { return Rgb{level(kRed), level(kGreen), level(kBlue)}; }

void start_watching() {
    Watch& w = state();
    if (w.registered) return;
    w.registered = true;
    w.pads_on = pads_on();
    bus::add_write_watcher(after_write);
}

void watch(std::function<void(Rgb)> watcher) {
    start_watching();
    Watch& w = state();
    w.watcher = std::move(watcher);
    // The present colour becomes the baseline, so the watcher is called only for a later change.
    w.last = now();
}

unsigned switch_ons() {
    start_watching();
    return state().switch_ons;
}

}  // namespace sim::light
