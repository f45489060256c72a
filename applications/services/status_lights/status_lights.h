// The status light service: plays one preset animation at a time on the RGB status
// light, in a colour, scaled by a global brightness from 0 to 100 percent through a
// perceptual curve. Commands come from the main processor on link channel 3 (6-byte
// StatusLightsCommand frames, no reply) and from local callers through
// status_lights_run_preset. The service thread "StatusLightsSrv" owns the light PWM.
#pragma once

#include <stdint.h>

#include "toolbox/colors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

typedef struct StatusLights StatusLights;

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

typedef enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdMax = 2,
} StatusLightsCommandId;

// One command, also the payload of link channel 3: byte 0 the id, byte 1 the preset
// (RunPreset) or the brightness in percent (SetBrightness), bytes 2-5 the colour
// (b, g, r, a; RunPreset only).
typedef struct __attribute__((packed)) {
    uint8_t id;  // StatusLightsCommandId
    union {
        uint8_t preset;      // StatusLightsPreset
        uint8_t brightness;  // percent, 0 to 100
    };
    Color color;
} StatusLightsCommand;

static_assert(sizeof(StatusLightsCommand) == 6, "a light command is six bytes on the link");

// Any thread: queues a RunPreset command, waiting without limit for room. The light
// changes on the service's thread, in the order of the commands.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);

// The service thread's body: creates the service, publishes it and runs it for ever.
int32_t status_lights_srv(void* arg);

#ifdef __cplusplus
}
#endif
