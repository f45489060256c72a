// The input service's thread: start-up, the link, and the dispatch of each queued event
// (published on "input_events", then sent on channel 0 while the link is Ok).
//
// The loop runs from the start, before the link is up: keys are debounced, the absolute
// state kept and every event published locally from power-on, and only sending waits
// for the link. When the link comes up, a press is queued again for every key then held,
// so the main processor learns of keys held since boot.
#include "input/input.h"

#include <stdlib.h>

#include <new>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/vexo_state.h"
#include "input/input_i.h"
#include "intercom/intercom.h"
#include "vexo_hal/vexo_hal_encoder.h"
#include "vexo_hal/vexo_hal_gpio.h"

namespace {

constexpr const char* kTag = INPUT_TAG;

// Queues a press for every key held now.
void queue_held_keys(Input* instance) {
    for (size_t i = 0; i < input_pins_count; ++i) {
        const InputKeyState* key = &instance->key_states[i];
        if (key->level) input_send(instance, key->pin, false);
    }
}

// On the link's status writer.
void input_intercom_state_callback(const void* item, void* context) {
    Input* instance = static_cast<Input*>(context);
    const IntercomStatus status = *static_cast<const IntercomStatus*>(item);
    instance->intercom_status.store(status);
    if (status == IntercomStatusOk) vexo_event_loop_set_custom_event(instance->event_loop, InputEventFlagLinkUp);
}

void input_init_intercom(Input* instance) {
    if (instance->intercom_ch != nullptr) return;
    // The status is Ok: the announcement goes out at once.
    instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdInput, nullptr, nullptr);
    queue_held_keys(instance);
}

void input_custom_event_callback(uint32_t events, void* context) {
    Input* instance = static_cast<Input*>(context);
    if ((events & InputEventFlagActivity) != 0 && !vexo_event_loop_timer_is_running(instance->debounce_timer)) {
        vexo_event_loop_timer_start(instance->debounce_timer, INPUT_DEBOUNCE_PERIOD_MS);
    }
    if ((events & InputEventFlagLinkUp) != 0) input_init_intercom(instance);
}

void input_send_to_intercom(Input* instance, const InputCommonEvent* event) {
    if (instance->intercom_ch == nullptr) return;
    while (instance->intercom_status.load() == IntercomStatusOk) {
        if (intercom_tx(instance->intercom_ch, event, sizeof *event, INPUT_SEND_TIMEOUT_MS) == sizeof *event) return;
    }
}

void report_drops(Input* instance) {
    const uint32_t dropped = instance->dropped_events.load();
    if (dropped == instance->dropped_reported) return;
    vexo_log_print_format(VexoLogLevelWarn, kTag, "Event queue full, %lu events dropped (%lu in all)",
                          static_cast<unsigned long>(dropped - instance->dropped_reported),
                          static_cast<unsigned long>(dropped));
    instance->dropped_reported = dropped;
}

void input_queue_callback(VexoEventLoopObject* object, void* context) {
    Input* instance = static_cast<Input*>(context);
    vexo_check(instance != nullptr);
    vexo_check(object == static_cast<VexoEventLoopObject*>(instance->input_queue));
    InputCommonEvent event;
    vexo_check(vexo_message_queue_get(instance->input_queue, &event, 0) == VexoStatusOk);
    report_drops(instance);
    vexo_pubsub_publish(instance->event_pubsub, &event);
    input_send_to_intercom(instance, &event);
}

Input* input_alloc() {
    Input* instance = new (vexo_alloc<Input>()) Input;
    instance->intercom_status.store(IntercomStatusUnknown);
    instance->event_pubsub = vexo_pubsub_alloc();
    instance->input_queue = vexo_message_queue_alloc(INPUT_QUEUE_SIZE, sizeof(InputCommonEvent));
    instance->event_loop = vexo_event_loop_alloc();
    instance->debounce_timer = vexo_event_loop_timer_alloc(instance->event_loop, input_debounce_timer_callback,
                                                           VexoEventLoopTimerTypePeriodic, instance);
    instance->key_states = static_cast<InputKeyState*>(malloc(sizeof(InputKeyState) * input_pins_count));
    instance->absolute_state = vexo_state_alloc(sizeof(InputAbsoluteState));
    return instance;
}

}  // namespace

extern "C" {

InputAbsoluteState input_get_absolute_state(Input* instance) {
    vexo_assert(instance != nullptr);
    InputAbsoluteState state;
    vexo_state_get(instance->absolute_state, &state);
    return state;
}

int32_t input_srv(void* arg) {
    (void)arg;
    Input* instance = input_alloc();

    for (size_t i = 0; i < input_pins_count; ++i) {
        InputKeyState* key = &instance->key_states[i];
        key->pin = &input_pins[i];
        key->level = !vexo_hal_gpio_read(key->pin->gpio);
        // At the rail of its level, so that letting go of a key held since boot is
        // debounced like any other release.
        key->debounce_count = key->level ? INPUT_DEBOUNCE_COUNT : 0;
        if (key->level) input_send(instance, key->pin, false);
        vexo_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, input_isr_key, instance);
    }
    // Published once the keys have been read, so that whoever opens them sees the keys
    // held at boot.
    vexo_record_create(RECORD_INPUT, instance);
    vexo_record_create(RECORD_INPUT_EVENTS, instance->event_pubsub);

    vexo_event_loop_set_custom_event_callback(instance->event_loop, input_custom_event_callback, instance);
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->input_queue, VexoEventLoopEventIn,
                                            input_queue_callback, instance);
    vexo_hal_qei_set_delta_pos_callback(input_qei_callback, instance);
    vexo_hal_qei_init();

    instance->intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    vexo_state_subscribe(intercom_get_state(instance->intercom), input_intercom_state_callback, instance);

    for (;;) vexo_event_loop_run(instance->event_loop);
}

}  // extern "C"
