// The board's RGB status light as a person sees it: the duty that reaches each of its
// three pads (the light PWM's channels 0, 2 and 3 on HP 7, 11 and 15) over the channel's
// period, as a level from 0 to 255 (a duty of 255/256 of the period reads 255).
#pragma once

#include <cstdint>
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
    std::string hex() const;
};

// What the light shows now.
Rgb now();

// Calls `watcher` on the simulated CPU each time what the light shows changes (checked
// after every register write, where the PWM's duties and the pads change); replaces the
// previous watcher.
void watch(std::function<void(Rgb)> watcher);

}  // namespace sim::light
