// The status light service's insides, shared by its sources and its tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "intercom/intercom.h"
#include "status_lights/status_lights.h"
#include "toolbox/colors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_LIGHTS_TAG "StatusLights"
#define STATUS_LIGHTS_QUEUE_SIZE 8u

// The state of a running preset; each preset has its own layout behind it.
typedef struct StatusLightsGenericPreset StatusLightsGenericPreset;

// One preset: its tick period and the functions that create, free and advance its state.
typedef struct {
    int period_ms;
    StatusLightsGenericPreset* (*alloc)(const Color* color);
    void (*free)(StatusLightsGenericPreset* state);
    // Advances one tick and writes the colour to show.
    void (*run)(StatusLightsGenericPreset* state, Color* out);
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;
// Indexed by StatusLightsPreset; null for Off.
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];

// Custom events of the service's loop.
typedef enum : uint32_t {
    StatusLightsEventSyncDone = 1u,  // the link became Ok
} StatusLightsEvent;

struct StatusLights {
    VexoEventLoop* event_loop;
    VexoMessageQueue* command_queue;  // StatusLightsCommand
    VexoEventLoopTimer* timer;        // the running preset's tick, periodic
    Intercom* intercom;
    IntercomChannel* intercom_ch;     // channel 3, once the link is Ok
    StatusLightsGenericPreset* preset_instance;
    const StatusLightsPresetBase* preset_api;  // null: Off
    Color active_color;  // the preset's last colour, before brightness
    float brightness;    // 0.0 to 1.0
};

// A channel value c scaled by factor f: c * f^2.08 rounded half up, 0 for c 0.
uint8_t status_lights_scale_component(uint8_t c, float f);
// The brightness factor of a percentage, in single precision.
float status_lights_brightness_factor(uint8_t percent);

// The service object with its loop, queue and timer, owned by the calling thread.
StatusLights* status_lights_alloc(void);
// Link channel 3's receive callback (the link's receive thread; context: the service).
void status_lights_intercom_rx_callback(const void* data, size_t data_size, void* context);

#ifdef __cplusplus
}
#endif
