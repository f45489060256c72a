// The light's presets: a static colour, a fade up and down, a rainbow and a blink, each
// one colour per tick of its period.
#include <stdlib.h>

#include "core/check.h"
#include "core/memmgr.h"
#include "status_lights/status_lights_i.h"

namespace {

// Each preset's state has its own layout. It reaches the service only as an opaque
// StatusLightsGenericPreset pointer.
struct StaticColor {
    Color color;
};

struct Fade {
    uint8_t tick;
    Color color;
};

struct RainbowGradient {
    ColorHsv color;
};

struct Blink {
    Color color;
    bool is_on;
};

// This halts on null and reinterprets the pointer as T. The state must come from the alloc of the
// preset whose T is used.
template <typename T>
T* state_of(StatusLightsGenericPreset* state) {
    vexo_check(state != nullptr);
    return reinterpret_cast<T*>(state);
}

template <typename T>
void free_state(StatusLightsGenericPreset* state) {
    // The free function in each table entry must use the same T as that entry's alloc.
    free(state_of<T>(state));
}

StatusLightsGenericPreset* static_color_alloc(const Color* color) {
    vexo_check(color != nullptr);
    StaticColor* state = vexo_alloc<StaticColor>();
    state->color = *color;
    return reinterpret_cast<StatusLightsGenericPreset*>(state);
}

void static_color_run(StatusLightsGenericPreset* instance, Color* out) {
    vexo_check(out != nullptr);
    *out = state_of<StaticColor>(instance)->color;
}

StatusLightsGenericPreset* fade_alloc(const Color* color) {
    vexo_check(color != nullptr);
    Fade* state = vexo_alloc<Fade>();
    state->tick = 0;
    state->color = *color;
    return reinterpret_cast<StatusLightsGenericPreset*>(state);
}

// A ramp of 256 ticks: level 1 up to 128, then 127 down to 0. A channel of 128 or more
// shows the level, a channel below 128 stays dark. The output's alpha is left alone.
void fade_run(StatusLightsGenericPreset* instance, Color* out) {
    vexo_check(out != nullptr);
    Fade* state = state_of<Fade>(instance);
    // The tick is a uint8_t, so it wraps from 255 to 0, giving a 256-tick cycle.
    const uint8_t t = state->tick;
    state->tick = static_cast<uint8_t>(t + 1u);
    // On the rising half, the level is the incremented tick: t 0 gives 1 and t 127 gives 128. On
    // the falling half it is 255 - t: t 128 gives 127 and t 255 gives 0.
    const uint8_t level = t < 128u ? state->tick : static_cast<uint8_t>(255u - t);
    // Shifting right by 7 leaves 0 or 1, so a channel shows either the full level or 0. For
    // example, 0x80 gives 1 and 0x7F gives 0.
    out->r = static_cast<uint8_t>((state->color.r >> 7) * level);
    out->g = static_cast<uint8_t>((state->color.g >> 7) * level);
    out->b = static_cast<uint8_t>((state->color.b >> 7) * level);
}

// The colour is not used: the rainbow runs at saturation 255 and value 16.
StatusLightsGenericPreset* rainbow_gradient_alloc(const Color* color) {
    vexo_check(color != nullptr);
    RainbowGradient* state = vexo_alloc<RainbowGradient>();
    // The hue starts at 0, but each run increments it first, so the first output has hue 1.
    state->color = ColorHsv{0, 255, 16, 0};
    return reinterpret_cast<StatusLightsGenericPreset*>(state);
}

void rainbow_gradient_run(StatusLightsGenericPreset* instance, Color* out) {
    vexo_check(out != nullptr);
    RainbowGradient* state = state_of<RainbowGradient>(instance);
    // The hue wraps after 255, so the colours repeat every 256 ticks.
    state->color.h = static_cast<uint8_t>(state->color.h + 1u);
    *out = color_hsv_to_rgb(state->color);
}

StatusLightsGenericPreset* blink_alloc(const Color* color) {
    vexo_check(color != nullptr);
    Blink* state = vexo_alloc<Blink>();
    state->color = *color;
    state->is_on = false;
    return reinterpret_cast<StatusLightsGenericPreset*>(state);
}

void blink_run(StatusLightsGenericPreset* instance, Color* out) {
    vexo_check(out != nullptr);
    Blink* state = state_of<Blink>(instance);
    *out = state->is_on ? Color{0, 0, 0, 255} : state->color;
    state->is_on = !state->is_on;
}

}  // namespace

extern "C" {

// Each entry holds a period in milliseconds, used as the timer period while that preset runs.
const StatusLightsPresetBase status_lights_preset_static_color = {1000, static_color_alloc, free_state<StaticColor>,
                                                                  static_color_run};
const StatusLightsPresetBase status_lights_preset_fade = {10, fade_alloc, free_state<Fade>, fade_run};
const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {
    16, rainbow_gradient_alloc, free_state<RainbowGradient>, rainbow_gradient_run};
const StatusLightsPresetBase status_lights_preset_blink = {500, blink_alloc, free_state<Blink>, blink_run};

// Entries must follow StatusLightsPreset's values. The null at index 0 is what
// status_lights_do_run_preset treats as Off.
const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
};

}  // extern "C"
