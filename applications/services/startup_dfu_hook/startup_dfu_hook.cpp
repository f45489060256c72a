/*
 * Shows an update-mode prompt once at boot. On start it subscribes to input events and to the link
 * status, and each callback only sets a thread flag on the thread that built the hook. If Start is
 * held, a three-state loop drives the status light from those flags: blink orange and wait up to
 * kWarnMs for either flag, on timeout go static red and wait for the link flag alone, and end by
 * turning the light off. Teardown removes both subscriptions and closes the four records, whether
 * or not the loop ran.
 */
#include "startup_dfu_hook/startup_dfu_hook.h"

#include <stdint.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "core/vexo_state.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "status_lights/status_lights.h"

namespace {

// The length of the orange warning before update mode is entered, in milliseconds.
constexpr uint32_t kWarnMs = 3000;

typedef enum : uint32_t {
    StartupDfuHookFlagStartRelease = 1u,  // Start was released
    StartupDfuHookFlagIntercomSync = 2u,  // the link status is Ok
    // Both flag bits together, so the warning wakes on whichever event comes first.
    StartupDfuHookFlagAny = 3u,
} StartupDfuHookFlag;

typedef enum : uint8_t {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
} StartupDfuHookState;

// Colour words 0xAARRGGBB.
constexpr Color kOrange{0x00, 0xA5, 0xFF, 0xFF};
constexpr Color kRed{0x00, 0x00, 0xFF, 0xFF};
constexpr Color kOff{0x00, 0x00, 0x00, 0xFF};

// This struct holds the four opened records and the two subscriptions, so teardown can undo
// exactly what construct did.
struct StartupDfuHook {
    Input* input;
    Intercom* intercom;
    StatusLights* status_lights;
    VexoPubSub* input_events;
    VexoPubSubSubscription* input_events_subscription;
    VexoStateSub* intercom_state_subscription;
};

// On the input thread.
void startup_dfu_hook_input_events_callback(const void* message, void* context) {
    // Only a release of Start matters. The context is the id of the thread that runs the state
    // machine.
    const InputCommonEvent* event = static_cast<const InputCommonEvent*>(message);
    if (event->device != InputDeviceButton || event->button_event.button != InputButtonStart ||
        event->button_event.action != InputActionRelease) {
        return;
    }
    (void)vexo_thread_flags_set(static_cast<VexoThreadId>(context), StartupDfuHookFlagStartRelease);
}

// On the link status writer (and once at subscription).
void startup_dfu_hook_intercom_state_callback(const void* item, void* context) {
    // Every status other than Ok is ignored, so only the link coming up wakes the hook.
    if (*static_cast<const IntercomStatus*>(item) != IntercomStatusOk) return;
    (void)vexo_thread_flags_set(static_cast<VexoThreadId>(context), StartupDfuHookFlagIntercomSync);
}

void startup_dfu_hook_construct(StartupDfuHook* hook) {
    // The callbacks raise flags on the thread that calls construct, so construct and run have to
    // be called on the same thread.
    VexoThreadId self = vexo_thread_get_current_id();
    hook->input = static_cast<Input*>(vexo_record_open(RECORD_INPUT));
    hook->intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    hook->status_lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    hook->input_events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS));
    hook->input_events_subscription =
        vexo_pubsub_subscribe(hook->input_events, startup_dfu_hook_input_events_callback, self);
    // The state subscription calls back once at once, so a link that is already Ok sets its flag
    // before run. The warning then ends immediately and the light goes off in the same instant.
    hook->intercom_state_subscription =
        vexo_state_subscribe(intercom_get_state(hook->intercom), startup_dfu_hook_intercom_state_callback, self);
}

bool startup_dfu_hook_should_run(StartupDfuHook* hook) {
    // This reads whether Start is held at this moment, not an event. A Start released before this
    // point means the loop never runs.
    return (input_get_absolute_state(hook->input).buttons & InputButtonMaskStart) != 0;
}

void startup_dfu_hook_run(StartupDfuHook* hook) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    while (state != StartupDfuHookStateExit) {
        switch (state) {
            case StartupDfuHookStateDfuWarn: {
                status_lights_run_preset(hook->status_lights, StatusLightsPresetBlink, kOrange);
                // On timeout the wait returns a word with VexoFlagError set, which leads to red.
                // Any flag received within 3 s leads to Abort. For example, Start held for 3 s
                // with the link down ends in red.
                const uint32_t flags = vexo_thread_flags_wait(StartupDfuHookFlagAny, VexoFlagWaitAny, kWarnMs);
                state = (flags & VexoFlagError) != 0 ? StartupDfuHookStateDfuEnter : StartupDfuHookStateAbort;
                break;
            }
            case StartupDfuHookStateDfuEnter:
                status_lights_run_preset(hook->status_lights, StatusLightsPresetStaticColor, kRed);
                (void)vexo_thread_flags_wait(StartupDfuHookFlagIntercomSync, VexoFlagWaitAny, VexoWaitForever);
                state = StartupDfuHookStateAbort;
                break;
            case StartupDfuHookStateAbort:
                status_lights_run_preset(hook->status_lights, StatusLightsPresetOff, kOff);
                state = StartupDfuHookStateExit;
                break;
            default:
                vexo_crash("Invalid StartupDfuHookState value");
        }
    }
}

void startup_dfu_hook_teardown(StartupDfuHook* hook) {
    // The subscriptions are removed before the records are closed, so no callback can arrive after
    // this function returns.
    vexo_pubsub_unsubscribe(hook->input_events, hook->input_events_subscription);
    vexo_state_unsubscribe(hook->intercom_state_subscription);
    vexo_record_close(RECORD_INPUT);
    vexo_record_close(RECORD_INTERCOM);
    vexo_record_close(RECORD_STATUS_LIGHTS);
    vexo_record_close(RECORD_INPUT_EVENTS);
}

}  // namespace

extern "C" void startup_dfu_hook_on_system_start(void) {
    // The hook lives on this thread's stack. Teardown runs whether or not Start was held.
    StartupDfuHook hook{};
    startup_dfu_hook_construct(&hook);
    if (startup_dfu_hook_should_run(&hook)) startup_dfu_hook_run(&hook);
    startup_dfu_hook_teardown(&hook);
}
