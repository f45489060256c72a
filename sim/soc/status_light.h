// The board's RGB status light as a person sees it: the duty that reaches each of its
// three pads (the light PWM's channels 0, 2 and 3 on HP 7, 11 and 15) over the channel's
// period, as a level from 0 to 255 (a duty of 255/256 of the period reads 255).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace sim::light {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
    bool operator!=(const Rgb& other) const { return !(*this == other); }
    // "#RRGGBB".
    std::string hex() const {
        char text[8];
        snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
        return text;
    }
};

// What the light shows now.
Rgb now();
// How often the light's pads have been switched to the PWM (the light turned on),
// however briefly, since the first watch() or switch_ons() call.
unsigned switch_ons();

// Calls `watcher` on the simulated CPU each time what the light shows changes: looked at
// a microsecond after register writes (where the PWM's duties and the pads change), so
// the writes of one instant are one change. Replaces the previous watcher.
void watch(std::function<void(Rgb)> watcher);

}  // namespace sim::light
