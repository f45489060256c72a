// The start-up update hook: with Start held at boot, the light blinks orange while the
// user may still let go, turns static red (update mode) when Start is still held after
// 3 s and the link to the main processor is not up, and goes off once Start is released
// during the warning or the link comes up. Without Start held nothing visible happens.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The hook's entry, run once at start on its own thread; returns when done.
void startup_dfu_hook_on_system_start(void);

#ifdef __cplusplus
}
#endif
