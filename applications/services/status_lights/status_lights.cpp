// The status light service: commands from the link's channel 3 and from local callers
// go through one queue to the service thread, which runs the preset on a periodic timer
// of its loop and sets the light's PWM.
#include "status_lights/status_lights.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "core/vexo_state.h"
#include "intercom/intercom.h"
#include "status_lights/status_lights_i.h"
#include "vexo_hal/vexo_hal_pwm.h"

namespace {

constexpr const char* kTag = STATUS_LIGHTS_TAG;

// The signature shared by every entry of command_handlers, which is indexed by
// StatusLightsCommand::id.
typedef void (*CommandHandler)(StatusLights* instance, const StatusLightsCommand* command);

// Shows `color` at the present brightness; alpha is not used.
void show(StatusLights* instance, Color color) {
    // The brightness is applied only here, on the way to the PWM. active_color stays unscaled, so
    // a later brightness change can show it again at the new level. For example, a channel of 255
    // at factor 0.5 comes out as 60.
    const float f = instance->brightness;
    vexo_hal_pwm_set_rgb(status_lights_scale_component(color.r, f), status_lights_scale_component(color.g, f),
                         status_lights_scale_component(color.b, f));
}

// One tick of the running preset.
void status_lights_run_pattern(void* context) {
    // This runs from two places: once directly when a preset starts, and afterwards on each tick
    // of the periodic timer.
    StatusLights* instance = static_cast<StatusLights*>(context);
    vexo_check(instance != nullptr);
    vexo_check(instance->preset_api != nullptr && instance->preset_instance != nullptr);
    // The preset gets the previous colour as its output buffer. Fields that a preset leaves alone,
    // such as fade's alpha, carry over from tick to tick.
    Color color = instance->active_color;
    instance->preset_api->run(instance->preset_instance, &color);
    // The unscaled colour is stored before showing, so that status_lights_do_set_brightness can
    // reshow it without running a tick.
    instance->active_color = color;
    show(instance, color);
}

// When Off (preset_api null) there is nothing to stop. Otherwise the state is freed, both pointers
// are cleared together, and the timer is stopped, so no later tick runs with a freed state.
void stop_running_preset(StatusLights* instance) {
    if (instance->preset_api == nullptr) return;
    instance->preset_api->free(instance->preset_instance);
    instance->preset_instance = nullptr;
    instance->preset_api = nullptr;
    vexo_event_loop_timer_stop(instance->timer);
}

void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command) {
    // Remote commands can carry any byte here (200 in the tests). The check comes before
    // status_lights_preset_list is indexed.
    if (command->preset >= StatusLightsPresetsCount) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Unknown preset %u, command dropped",
                              static_cast<unsigned>(command->preset));
        return;
    }
    // The old preset is stopped even when the new one is Off. After this, the timer is stopped and
    // preset_api is null.
    stop_running_preset(instance);
    const StatusLightsPresetBase* preset = status_lights_preset_list[command->preset];
    // A null list entry is Off. The PWM is stopped and nothing is allocated, so preset_api stays
    // null and ticks stay stopped until the next preset.
    if (preset == nullptr) {
        vexo_hal_pwm_stop();
        return;
    }
    vexo_check(preset->period_ms > 0);
    vexo_hal_pwm_start();
    const Color color = command->color;
    instance->preset_instance = preset->alloc(&color);
    instance->preset_api = preset;
    // The timer is started and the first tick is then run at once. Without that call, a new colour
    // would appear only one period later, for example 1000 ms for a static colour.
    vexo_event_loop_timer_start(instance->timer, static_cast<uint32_t>(preset->period_ms));
    status_lights_run_pattern(instance);
}

void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command) {
    // Values 101 to 255 are logged and dropped, and the stored brightness is left unchanged.
    if (command->brightness > 100) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Brightness %u above 100, command dropped",
                              static_cast<unsigned>(command->brightness));
        return;
    }
    // For example, 50 percent becomes the factor 0.5f.
    instance->brightness = status_lights_brightness_factor(command->brightness);
    // With a preset running, the change shows at once on the stored colour. While Off, the value
    // is only stored, and the next preset's first tick uses it through show.
    if (instance->preset_api != nullptr) show(instance, instance->active_color);
}

// The order must match StatusLightsCommandId: RunPreset is 0 and SetBrightness is 1.
const CommandHandler command_handlers[StatusLightsCommandIdMax] = {
    status_lights_do_run_preset,
    status_lights_do_set_brightness,
};

// The loop calls this while the queue has data. Each call takes one command without waiting; an
// empty queue would fail the check and halt.
void status_lights_message_queue_callback(VexoEventLoopObject* object, void* context) {
    (void)object;
    StatusLights* instance = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    vexo_check(vexo_message_queue_get(instance->command_queue, &command, 0) == VexoStatusOk);
    // The id is checked before it indexes command_handlers. Ids 2 to 255 are logged and dropped.
    if (command.id >= StatusLightsCommandIdMax) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Unknown command id %u, command dropped",
                              static_cast<unsigned>(command.id));
        return;
    }
    command_handlers[command.id](instance, &command);
}

void status_lights_event_callback(uint32_t events, void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    // The channel is opened only once. Later SyncDone events find intercom_ch set and do nothing.
    if ((events & StatusLightsEventSyncDone) == 0 || instance->intercom_ch != nullptr) return;
    instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdStatusLights,
                                                  status_lights_intercom_rx_callback, instance);
}

// On the thread that writes the link status.
void status_lights_intercom_state_callback(const void* item, void* context) {
    // Only an Ok status matters. The channel is not opened on this thread; instead, an event is
    // raised so the opening happens on the service's own loop.
    const IntercomStatus status = *static_cast<const IntercomStatus*>(item);
    if (status != IntercomStatusOk) return;
    vexo_event_loop_set_custom_event(static_cast<StatusLights*>(context)->event_loop, StatusLightsEventSyncDone);
}

void queue_command(StatusLights* instance, const StatusLightsCommand& command) {
    // When all STATUS_LIGHTS_QUEUE_SIZE slots are full, the caller blocks until the service takes
    // a command. A failed put halts.
    vexo_check(vexo_message_queue_put(instance->command_queue, &command, VexoWaitForever) == VexoStatusOk);
}

}  // namespace

extern "C" {

void status_lights_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    // Only exactly six bytes are accepted. Empty, short and long frames, for example 116 bytes,
    // are logged and dropped here, before anything is queued.
    if (data_size != sizeof(StatusLightsCommand)) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Command of %u bytes dropped, expected %u",
                              static_cast<unsigned>(data_size), static_cast<unsigned>(sizeof(StatusLightsCommand)));
        return;
    }
    StatusLightsCommand command;
    // Copying into a local command means the received bytes are never read through a
    // StatusLightsCommand pointer, so their alignment does not matter.
    __builtin_memcpy(&command, data, sizeof command);
    queue_command(instance, command);
}

StatusLights* status_lights_alloc(void) {
    StatusLights* instance = vexo_alloc<StatusLights>();
    // The service starts at full brightness, factor 1.0.
    instance->brightness = status_lights_brightness_factor(100);

    // The loop is created first, because the queue subscription and the timer are both attached to
    // it.
    instance->event_loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(instance->event_loop, status_lights_event_callback, instance);
    instance->command_queue = vexo_message_queue_alloc(STATUS_LIGHTS_QUEUE_SIZE, sizeof(StatusLightsCommand));
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue, VexoEventLoopEventIn,
                                            status_lights_message_queue_callback, instance);
    instance->timer = vexo_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                  VexoEventLoopTimerTypePeriodic, instance);

    instance->intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    // Link state changes reach status_lights_intercom_state_callback, which raises SyncDone when
    // the link is Ok.
    vexo_state_subscribe(intercom_get_state(instance->intercom), status_lights_intercom_state_callback, instance);

    // The record is published last, after every field has been set.
    vexo_record_create(RECORD_STATUS_LIGHTS, instance);
    return instance;
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    vexo_check(instance != nullptr);
    // A local preset out of range halts here, whereas a remote one is logged and dropped. Either
    // way, the command passes through the same queue as remote ones.
    vexo_check(preset < StatusLightsPresetsCount);
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.preset = preset;
    command.color = color;
    queue_command(instance, command);
}

int32_t status_lights_srv(void* arg) {
    (void)arg;
    StatusLights* instance = status_lights_alloc();
    // The loop is run again each time it returns, so this never returns.
    for (;;) vexo_event_loop_run(instance->event_loop);
}

}  // extern "C"
