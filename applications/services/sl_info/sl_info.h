// The chip information report: once at start, every property of device information is
// sent to the main processor on link channel 9, one 259-byte frame each, in its order.
// Channel 9 carries nothing towards this side.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "intercom/intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_INFO_TEXT_FIELD_SIZE 129u  // at most 128 characters and the terminating zero

// One property on channel 9: exactly 259 bytes. Bytes behind each terminating zero carry
// no meaning.
typedef struct __attribute__((packed)) {
    char key[SL_INFO_TEXT_FIELD_SIZE];
    char value[SL_INFO_TEXT_FIELD_SIZE];
    uint8_t is_last;  // 1 on the list's last property
} SlInfoIntercomFrame;

#ifdef __cplusplus
static_assert(sizeof(SlInfoIntercomFrame) == 259, "a chip information frame is 259 bytes on the link");
#endif

// The start-up hook: opens channel 9 (waits until the link is up), sends the list once.
void sl_info_on_system_start(void);
// Sends the list on `info_channel`, waiting for each frame as long as it takes.
void sl_info_send_data(IntercomChannel* info_channel);
// One frame for one property (device information's callback; context: the channel).
void sl_info_property_callback(const char* key, const char* value, bool last, void* context);

#ifdef __cplusplus
}
#endif
