// The network processor's Wi-Fi event callbacks, one a group of events, registered
// through here.
//
// The Wi-Fi service owns them and registers its callbacks here. A test shell that needs a
// group's events for a while takes that group over with a callback of its own; when it
// ends it gives the group back, which registers the owner's callback again (none while
// the owner has registered none). A callback the owner registers while a test shell holds
// its group is kept and registered at the give-back.
#pragma once

#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

// The owner's callback for `group` (with `arg`): registered now, or at the give-back
// while a test shell holds the group. Returns the SDK's status of the registration (0
// also when it waits for the give-back).
sl_status_t wifi_callbacks_register(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* arg);
// A test shell takes `group` over: `function` (with `arg`) gets its events in place of
// the owner's. Returns the SDK's status; on a failure the group is not taken over.
sl_status_t wifi_callbacks_take_over(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* arg);
// The test shell gives `group` back: the owner's callback is registered again. Returns
// the SDK's status.
sl_status_t wifi_callbacks_give_back(sl_wifi_event_group_t group);

#ifdef __cplusplus
}
#endif
