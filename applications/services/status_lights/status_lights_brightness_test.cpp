// The brightness curve: the reference values, the rounding, the clamps, and the factor
// of a percentage in single precision.
#include "status_lights/status_lights_i.h"

#include "test/sim_test.h"

namespace {

// One row: a channel value, a brightness percentage, and the expected scaled channel.
struct ScaleCase {
    uint8_t c;
    uint8_t percent;
    uint8_t expected;
};

// For example, 255 at 50 percent: 0.5^2.08 is about 0.2365, times 255 gives 60.3, plus 0.5 gives
// 60.8, which truncates to 60. A channel of 0, or a brightness of 0, always gives 0.
const ScaleCase kScaleCases[] = {
    {255, 100, 255}, {255, 50, 60}, {128, 50, 30}, {255, 25, 14}, {16, 50, 4}, {128, 10, 1}, {255, 1, 0},
    {136, 80, 85},  // 80 * 0.01f, not 80 / 100.0f (which gives 86)
    {1, 75, 1},     {1, 70, 0},   {200, 90, 161}, {64, 99, 63}, {0, 100, 0}, {0, 50, 0},
    {255, 0, 0},    {1, 0, 0},    {200, 60, 69},  {255, 5, 1},
};

TEST(StatusLightsBrightness, ScalesEachChannelAlongTheCurveRoundingHalfUp) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const ScaleCase& s : kScaleCases) {
            EXPECT_EQ(status_lights_scale_component(s.c, status_lights_brightness_factor(s.percent)), s.expected)
                << "c " << +s.c << " at " << +s.percent << "%";
        }
    }));
}

TEST(StatusLightsBrightness, FactorsOutsideZeroToOneAreClamped) {
    EXPECT_SIM_OK(simtest::run([] {
        // A factor of 1.5 is clamped to 1, so the channel passes through unchanged. A negative
        // factor is clamped to 0, giving 0.
        EXPECT_EQ(status_lights_scale_component(200, 1.5f), 200);
        EXPECT_EQ(status_lights_scale_component(200, -0.5f), 0);
        EXPECT_EQ(status_lights_scale_component(255, 2.0f), 255);
        EXPECT_EQ(status_lights_brightness_factor(100), 1.0f);
        EXPECT_EQ(status_lights_brightness_factor(0), 0.0f);
    }));
}

}  // namespace
