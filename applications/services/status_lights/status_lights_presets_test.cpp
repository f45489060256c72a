// The presets one tick at a time: the colours each produces, their periods, and the
// state each keeps.
#include "status_lights/status_lights_i.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "test/sim_test.h"

namespace {

// Only r, g and b are compared here. The tests check alpha separately.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The unary plus promotes each uint8_t, so channels print as numbers rather than characters.
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << +c.r << "," << +c.g << "," << +c.b; }

// Color's fields run b, g, r, a, so the low byte lands in b. For example, 0x80FF7F01 gives r 0xFF,
// g 0x7F, b 0x01 and a 0x80.
Color word(uint32_t argb) {
    return Color{static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb >> 16),
                 static_cast<uint8_t>(argb >> 24)};
}

// The colours of the first `ticks` ticks of `preset` started with `color`.
std::vector<Color> run_ticks(const StatusLightsPresetBase& preset, Color color, size_t ticks) {
    StatusLightsGenericPreset* state = preset.alloc(&color);
    std::vector<Color> out;
    for (size_t i = 0; i < ticks; ++i) {
        // Each tick starts from a known filler, so any field a preset leaves alone shows up as
        // these values, for example an alpha of 0x44 after fade.
        Color c{0x11, 0x22, 0x33, 0x44};  // what the caller's colour held before
        preset.run(state, &c);
        out.push_back(c);
    }
    preset.free(state);
    return out;
}

Rgb rgb(const Color& c) { return Rgb{c.r, c.g, c.b}; }

// The list must follow the enum order, and each period is the one the service gives its timer.
TEST(StatusLightsPresets, TheListHoldsEachPresetAtItsPeriodAndNothingForOff) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetStaticColor], &status_lights_preset_static_color);
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetFade], &status_lights_preset_fade);
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetRainbowGradient], &status_lights_preset_rainbow_gradient);
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetBlink], &status_lights_preset_blink);
        EXPECT_EQ(status_lights_preset_static_color.period_ms, 1000);
        EXPECT_EQ(status_lights_preset_fade.period_ms, 10);
        EXPECT_EQ(status_lights_preset_rainbow_gradient.period_ms, 16);
        EXPECT_EQ(status_lights_preset_blink.period_ms, 500);
    }));
}

TEST(StatusLightsPresets, StaticColorShowsItsColourOnEveryTick) {
    EXPECT_SIM_OK(simtest::run([] {
        // Static colour copies the whole colour, alpha included, on every tick.
        for (const Color& c : run_ticks(status_lights_preset_static_color, word(0x80FF7F01), 3)) {
            EXPECT_EQ(rgb(c), (Rgb{0xFF, 0x7F, 0x01}));
            EXPECT_EQ(c.a, 0x80);
        }
    }));
}

// Even ticks show the colour, since blink starts with is_on false. Odd ticks show black with alpha
// 255, whatever the colour's alpha.
TEST(StatusLightsPresets, BlinkAlternatesTheColourAndOpaqueBlack) {
    EXPECT_SIM_OK(simtest::run([] {
        const std::vector<Color> ticks = run_ticks(status_lights_preset_blink, word(0xFFFFA500), 4);
        for (size_t i = 0; i < ticks.size(); ++i) {
            if (i % 2 == 0) {
                EXPECT_EQ(rgb(ticks[i]), (Rgb{0xFF, 0xA5, 0x00})) << i;
                EXPECT_EQ(ticks[i].a, 0xFF);
            } else {
                EXPECT_EQ(rgb(ticks[i]), (Rgb{0, 0, 0})) << i;
                EXPECT_EQ(ticks[i].a, 255);
            }
        }
    }));
}

// Level of tick k (from 0): 1 up to 128 at k 127, then 127 down to 0 at k 255, then again.
uint8_t fade_level(size_t k) {
    const size_t t = k % 256;
    return static_cast<uint8_t>(t < 128 ? t + 1 : 255 - t);
}

TEST(StatusLightsPresets, FadeRampsChannelsOfAtLeast128UpAndDownOverTwoHundredFiftySixTicks) {
    EXPECT_SIM_OK(simtest::run([] {
        // 600 ticks span more than two full 256-tick cycles, so the wrap of the tick is checked
        // too.
        const std::vector<Color> white = run_ticks(status_lights_preset_fade, word(0xFFFFFFFF), 600);
        // This colour has r 0x80, g 0x40 and b 0x7F. Only red is 128 or more, so only red follows
        // the ramp.
        const std::vector<Color> mixed = run_ticks(status_lights_preset_fade, word(0x0080407F), 300);
        for (size_t k = 0; k < white.size(); ++k) {
            const uint8_t l = fade_level(k);
            ASSERT_EQ(rgb(white[k]), (Rgb{l, l, l})) << "tick " << k;
            ASSERT_EQ(white[k].a, 0x44) << "alpha is left alone";
        }
        EXPECT_EQ(fade_level(0), 1);
        EXPECT_EQ(fade_level(127), 128);
        EXPECT_EQ(fade_level(255), 0);
        // Red 0x80 lights; green 0x40 and blue 0x7F stay dark.
        for (size_t k = 0; k < mixed.size(); ++k) {
            ASSERT_EQ(rgb(mixed[k]), (Rgb{fade_level(k), 0, 0})) << "tick " << k;
        }
    }));
}

TEST(StatusLightsPresets, RainbowStartsAtHueOneIgnoresTheColourAndTurnsOnceInTwoHundredFiftySixTicks) {
    EXPECT_SIM_OK(simtest::run([] {
        const std::vector<Color> ticks = run_ticks(status_lights_preset_rainbow_gradient, word(0xFF00FF00), 512);
        struct Sample {
            size_t tick;
            Rgb rgb;
        };
        // Each sample is a tick index and the expected colour at value 16. Tick 0 is hue 1 and
        // shows pure red (16, 0, 0), and tick 256 repeats it after one full turn.
        const Sample samples[] = {{0, {16, 0, 0}},     {20, {16, 7, 0}},   {41, {16, 15, 0}}, {42, {15, 16, 0}},
                                  {63, {8, 16, 0}},    {84, {0, 16, 0}},   {127, {0, 16, 15}}, {169, {0, 0, 16}},
                                  {199, {10, 0, 16}},  {212, {15, 0, 16}}, {254, {16, 0, 1}}, {256, {16, 0, 0}}};
        for (const Sample& s : samples) EXPECT_EQ(rgb(ticks[s.tick]), s.rgb) << "tick " << s.tick;
        // Every tick of the second turn must equal the same tick of the first.
        for (size_t k = 0; k < 256; ++k) ASSERT_EQ(rgb(ticks[k]), rgb(ticks[k + 256])) << k;
        // The alpha comes from the rainbow's own HSV state, not from the FF alpha of the colour
        // passed in.
        EXPECT_EQ(ticks[0].a, 0);
    }));
}

TEST(StatusLightsPresets, EachRunKeepsItsOwnState) {
    EXPECT_SIM_OK(simtest::run([] {
        Color white = word(0xFFFFFFFF);
        StatusLightsGenericPreset* a = status_lights_preset_fade.alloc(&white);
        StatusLightsGenericPreset* b = status_lights_preset_fade.alloc(&white);
        Color out{};
        // After five ticks, state a is at level 5. State b's first tick must still give 1, so a's
        // ticks did not advance b.
        for (int i = 0; i < 5; ++i) status_lights_preset_fade.run(a, &out);
        EXPECT_EQ(out.r, 5);
        status_lights_preset_fade.run(b, &out);
        EXPECT_EQ(out.r, 1);
        status_lights_preset_fade.free(a);
        status_lights_preset_fade.free(b);
    }));
}

TEST(StatusLightsPresets, ANullOutputIsAContractViolation) {
    EXPECT_SIM_HALTED(simtest::run([] {
                          Color c{};
                          StatusLightsGenericPreset* state = status_lights_preset_blink.alloc(&c);
                          // The null output fails vexo_check inside blink_run, and the simulation
                          // is expected to halt there.
                          status_lights_preset_blink.run(state, nullptr);
                      }),
                      "vexo_check failed");
}

}  // namespace
