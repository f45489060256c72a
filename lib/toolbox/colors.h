// Colours: the system's one colour type, its HSV form, and the conversion between them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Read as a little-endian u32: 0xAARRGGBB.
typedef struct __attribute__((packed)) {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

// Hue 0 to 255 for a full turn; saturation and value 0 to 255.
typedef struct __attribute__((packed)) {
    uint8_t h;
    uint8_t s;
    uint8_t v;
    uint8_t a;
} ColorHsv;

static_assert(sizeof(Color) == 4, "Color is four bytes");
static_assert(sizeof(ColorHsv) == 4, "ColorHsv is four bytes");

// Integer conversion in six hue regions of 43 steps. The result's alpha is 0; the
// input's alpha is not read.
Color color_hsv_to_rgb(ColorHsv hsv);

#ifdef __cplusplus
}
#endif
