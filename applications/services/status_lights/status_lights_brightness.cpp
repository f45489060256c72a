// The light's brightness: a perceptual curve (an exponent of 2.08) over each channel.
#include <math.h>

#include "status_lights/status_lights_i.h"

extern "C" {

float status_lights_brightness_factor(uint8_t percent) { return static_cast<float>(percent) * 0.01f; }

uint8_t status_lights_scale_component(uint8_t c, float f) {
    if (c == 0) return 0;
    if (!(f >= 0.0f)) f = 0.0f;  // also a NaN
    if (f > 1.0f) f = 1.0f;
    float v = static_cast<float>(c) * powf(f, 2.08f) + 0.5f;
    if (v < 0.0f) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    return static_cast<uint8_t>(v);
}

}  // extern "C"
