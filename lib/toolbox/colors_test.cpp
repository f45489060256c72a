// Colours: the HSV conversion in each hue region and without saturation, and the
// byte layout of a colour.
#include "toolbox/colors.h"

#include <stdint.h>
#include <string.h>

#include "test/sim_test.h"

namespace {

struct HsvCase {
    ColorHsv hsv;
    uint8_t r, g, b;
};

const HsvCase kHsvCases[] = {
    {{0, 255, 255, 0}, 255, 0, 0},
    {{43, 255, 255, 0}, 254, 255, 0},
    {{128, 255, 255, 0}, 0, 255, 252},
    {{213, 255, 255, 0}, 246, 0, 255},
    {{255, 255, 255, 0}, 255, 0, 15},
    {{1, 255, 16, 0}, 16, 0, 0},  // the rainbow's first step
    {{100, 0, 77, 0}, 77, 77, 77},
    {{100, 0, 77, 200}, 77, 77, 77},  // the input's alpha is not read
    {{139, 128, 200, 255}, 99, 175, 200},  // region 3, partly saturated
};

TEST(ColorHsvToRgb, EveryHueRegionAndNoSaturation) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const HsvCase& c : kHsvCases) {
            SCOPED_TRACE(testing::Message() << "h " << +c.hsv.h << " s " << +c.hsv.s << " v " << +c.hsv.v);
            const Color color = color_hsv_to_rgb(c.hsv);
            EXPECT_EQ(color.r, c.r);
            EXPECT_EQ(color.g, c.g);
            EXPECT_EQ(color.b, c.b);
            EXPECT_EQ(color.a, 0);
        }
    }));
}

TEST(ColorLayout, AColorReadsAsLittleEndianAarrggbb) {
    const Color color = {0x11, 0x22, 0x33, 0x44};  // b, g, r, a
    uint8_t bytes[4];
    memcpy(bytes, &color, sizeof bytes);
    const uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    EXPECT_EQ(word, 0x44332211u);
}

}  // namespace
