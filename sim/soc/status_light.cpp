#include "soc/status_light.h"

#include <cstdio>

#include "soc/bus.h"
#include "soc/mcpwm_model.h"

namespace sim::light {
namespace {

constexpr unsigned kRed = 0;
constexpr unsigned kGreen = 2;
constexpr unsigned kBlue = 3;

uint8_t level(unsigned channel) {
    const uint32_t period = mcpwm::channel(channel).period;
    if (period == 0) return 0;
    const uint32_t value = (uint32_t{mcpwm::pad_duty(channel)} * 256u + period / 2u) / period;
    return static_cast<uint8_t>(value > 255u ? 255u : value);
}

struct Watch {
    std::function<void(Rgb)> watcher;
    Rgb last;
    bool registered = false;
};

Watch& state() {
    static Watch* watch = new Watch;
    return *watch;
}

void after_write() {
    Watch& w = state();
    if (!w.watcher) return;
    const Rgb rgb = now();
    if (rgb == w.last) return;
    w.last = rgb;
    w.watcher(rgb);
}

}  // namespace

std::string Rgb::hex() const {
    char text[8];
    snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

Rgb now() { return Rgb{level(kRed), level(kGreen), level(kBlue)}; }

void watch(std::function<void(Rgb)> watcher) {
    Watch& w = state();
    w.watcher = std::move(watcher);
    w.last = now();
    if (!w.registered) {
        w.registered = true;
        bus::add_write_watcher(after_write);
    }
}

}  // namespace sim::light
