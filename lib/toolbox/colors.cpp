// HSV to RGB in integer arithmetic; every intermediate value fits in 32 bits.
#include "toolbox/colors.h"

extern "C" {

Color color_hsv_to_rgb(ColorHsv hsv) {
    Color color = {};
    const uint32_t v = hsv.v;
    const uint32_t s = hsv.s;
    // Zero saturation returns exact grey; the formulas below would give (255 * v) >> 8, which is
    // 76 for v 77.
    if (s == 0) {
        color.r = color.g = color.b = hsv.v;
        return color;
    }

    // Hue 255 lands in region 5 with remainder 40, so rem6 is 240; the default case takes region
    // 5.
    const uint32_t region = hsv.h / 43u;                   // 0 to 5
    const uint32_t rem6 = (hsv.h - 43u * region) * 6u;     // 0 to 252
    const uint8_t p = static_cast<uint8_t>(((255u - s) * v) >> 8);
    // Across a region q falls from v toward p while t rises; at h 0 with s and v 255, t is 0.
    const uint8_t q = static_cast<uint8_t>(((255u - ((rem6 * s) >> 8)) * v) >> 8);
    const uint8_t t = static_cast<uint8_t>(((255u - (((255u - rem6) * s) >> 8)) * v) >> 8);
    const uint8_t vv = hsv.v;

    switch (region) {
        case 0: color.r = vv; color.g = t; color.b = p; break;
        case 1: color.r = q; color.g = vv; color.b = p; break;
        case 2: color.r = p; color.g = vv; color.b = t; break;
        case 3: color.r = p; color.g = q; color.b = vv; break;
        case 4: color.r = t; color.g = p; color.b = vv; break;
        default: color.r = vv; color.g = p; color.b = q; break;
    }
    return color;
}

}  // extern "C"
