// The input service: the three buttons, the five-position mode switch and the rotary
// encoder. Buttons and switch are debounced; the service keeps their absolute state
// (buttons held, switch position), publishes every event on the record "input_events"
// and sends it to the main processor on link channel 0 while the link is Ok.
#pragma once

#include <stdint.h>

#include "vexo_hal/vexo_hal_resources.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT "input"
#define RECORD_INPUT_EVENTS "input_events"

typedef struct Input Input;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef enum : uint8_t {
    InputButtonMaskOk = 1u << InputButtonOk,
    InputButtonMaskBack = 1u << InputButtonBack,
    InputButtonMaskStart = 1u << InputButtonStart,
} InputButtonMask;

// One event, the item of "input_events" and the payload of link channel 0: byte 0 the
// device, byte 1 reserved (not defined), bytes 2-3 a button and its action, a switch
// position (byte 3 not defined), or the encoder's signed delta (little-endian).
typedef struct __attribute__((packed)) {
    uint8_t device;  // InputDevice
    uint8_t reserved;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t button;  // InputButton
            uint8_t action;  // InputAction
        } button_event;
        uint8_t switch_position;  // InputSwitchPosition
        int16_t encoder_delta;
    };
} InputCommonEvent;

static_assert(sizeof(InputCommonEvent) == 4, "an input event is four bytes on the link");

// The buttons held (InputButtonMask bits) and the switch's last position (Kova until a
// position has been reported).
typedef struct __attribute__((packed)) {
    uint8_t buttons;
    uint8_t switch_position;  // InputSwitchPosition
} InputAbsoluteState;

static_assert(sizeof(InputAbsoluteState) == 2, "the absolute state is two bytes");

// A copy of the current absolute state; any thread.
InputAbsoluteState input_get_absolute_state(Input* instance);

// The service thread's body: creates the service, publishes it and runs it for ever.
int32_t input_srv(void* arg);

#ifdef __cplusplus
}
#endif
