// The keys (three buttons and the five switch positions): their pin interrupts, the
// debounce passes and the events they make; and the encoder's movement.
#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/vexo_state.h"
#include "input/input_i.h"
#include "vexo_hal/vexo_hal_gpio.h"

extern "C" {

// Tries the queue once without waiting, so interrupts can call it too; a full queue loses the
// event and only counts it.
void input_queue_event(Input* instance, const InputCommonEvent* event) {
    if (vexo_message_queue_put(instance->input_queue, event, 0) == VexoStatusOk) return;
    // fetch_add returns the count before the increment, so the first drop gives 1.
    const uint32_t dropped = instance->dropped_events.fetch_add(1) + 1;
    if (vexo_kernel_is_irq_or_masked()) return;  // reported by the loop
    instance->dropped_reported = dropped;
    vexo_log_print_format(VexoLogLevelWarn, INPUT_TAG, "Event queue full, event dropped (%lu in all)",
                          static_cast<unsigned long>(dropped));
}

// The state is updated and released before the event is queued, so a reader already sees the
// change by the time the event is delivered.
void input_send(Input* instance, const InputPin* pin, bool level) {
    vexo_check(instance != nullptr && pin != nullptr);
    InputCommonEvent event{};
    InputAbsoluteState* state = static_cast<InputAbsoluteState*>(vexo_state_acquire(instance->absolute_state));
    if (pin->device == InputDeviceSwitch) {
        if (level) {  // leaving a position says nothing; the position reached does
            vexo_state_release(instance->absolute_state);
            return;
        }
        event.device = InputDeviceSwitch;
        event.switch_position = pin->pos;
        state->switch_position = pin->pos;
    } else {
        event.device = InputDeviceButton;
        event.button_event.button = pin->button;
        event.button_event.action = level ? InputActionRelease : InputActionPress;
        // Button 2 gives mask 0b100: release clears that bit, press sets it, and the other bits
        // stay.
        const uint8_t mask = static_cast<uint8_t>(1u << pin->button);
        state->buttons = static_cast<uint8_t>(level ? (state->buttons & ~mask) : (state->buttons | mask));
    }
    vexo_state_release(instance->absolute_state);
    input_queue_event(instance, &event);
}

// Only wakes the loop; the debounce pass reads the pins.
void input_isr_key(void* context) {
    Input* instance = static_cast<Input*>(context);
    vexo_check(instance != nullptr);
    vexo_event_loop_set_custom_event(instance->event_loop, InputEventFlagActivity);
}

// A count climbs one per pass while its pin reads pressed and falls while it reads released; ten
// steady passes reach the rail of 10, and the next pass reports the change if the debounced level
// differs.
void input_debounce_timer_callback(void* context) {
    Input* instance = static_cast<Input*>(context);
    vexo_check(instance != nullptr);
    bool changing = false;
    for (size_t i = 0; i < input_pins_count; ++i) {
        InputKeyState* key = &instance->key_states[i];
        const bool pressed = !vexo_hal_gpio_read(key->pin->gpio);
        if (pressed && key->debounce_count < INPUT_DEBOUNCE_COUNT) {
            ++key->debounce_count;
            changing = true;
            continue;
        }
        if (!pressed && key->debounce_count > 0) {
            --key->debounce_count;
            changing = true;
            continue;
        }
        // At a rail: reported once no earlier key of this pass is still counting.
        if (changing || key->level == pressed) continue;
        // Here level means pressed, while input_send takes the pin level, hence the inversion.
        key->level = pressed;
        input_send(instance, key->pin, !pressed);
    }
    // Nothing counting means every key at a rail was reported in this pass, so stopping loses no
    // event.
    if (!changing) vexo_event_loop_timer_stop(instance->debounce_timer);
}

// The encoder has no absolute state, so its delta only goes to the queue.
void input_qei_callback(int16_t delta, void* context) {
    Input* instance = static_cast<Input*>(context);
    vexo_check(instance != nullptr);
    InputCommonEvent event{};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    input_queue_event(instance, &event);
}

}  // extern "C"
