// The input service's insides, shared by its sources and its tests.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/vexo_state.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "vexo_hal/vexo_hal_resources.h"

#ifdef __cplusplus
#include <atomic>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define INPUT_TAG "Input"
#define INPUT_QUEUE_SIZE 32u
#define INPUT_DEBOUNCE_PERIOD_MS 2u
#define INPUT_DEBOUNCE_COUNT 10u
#define INPUT_SEND_TIMEOUT_MS 100u

// Custom events of the service's loop.
typedef enum : uint32_t {
    InputEventFlagActivity = 1u,  // a key pin changed
    InputEventFlagLinkUp = 2u,    // the link became Ok
} InputEventFlag;

typedef struct {
    const InputPin* pin;
    uint16_t debounce_count;  // 0 to 10
    bool level;               // debounced: true = pressed (the pin reads low)
} InputKeyState;

#ifdef __cplusplus
struct Input {
    VexoPubSub* event_pubsub;
    VexoEventLoop* event_loop;
    VexoMessageQueue* input_queue;  // InputCommonEvent
    VexoEventLoopTimer* debounce_timer;
    InputKeyState* key_states;  // one per row of input_pins
    VexoState* absolute_state;  // InputAbsoluteState
    Intercom* intercom;
    IntercomChannel* intercom_ch;  // channel 0, once the link is Ok
    std::atomic<IntercomStatus> intercom_status;
    // Events that found the queue full, in all (the loop reports them).
    std::atomic<uint32_t> dropped_events;
    uint32_t dropped_reported;
};
#endif

// Builds the event of a key at `level` (0 pressed, 1 released), updates the absolute
// state and queues the event (service thread).
void input_send(Input* instance, const InputPin* pin, bool level);
// The debounce timer's pass over every key.
void input_debounce_timer_callback(void* context);
// A pin's interrupt (context: the service).
void input_isr_key(void* context);
// The encoder's movement (interrupt context; context: the service).
void input_qei_callback(int16_t delta, void* context);
// Queues an event without waiting; a full queue counts it as dropped.
void input_queue_event(Input* instance, const InputCommonEvent* event);

#ifdef __cplusplus
}
#endif
