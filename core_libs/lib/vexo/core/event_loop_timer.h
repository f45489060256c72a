// Event-loop timers: one-shot or periodic timers whose callbacks run on the thread of the
// loop that owns them, between the loop's other work (never on the kernel's timer task).
// Start, stop and free only record a request; the loop applies the requests on its own
// thread at its next pass, so the timer structures are touched by one thread only.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    VexoEventLoopTimerTypeOnce = 0,
    VexoEventLoopTimerTypePeriodic = 1,
} VexoEventLoopTimerType;

typedef void (*VexoEventLoopTimerCallback)(void* context);

// All but is_running are for the owner thread of the loop only ("vexo_check failed"
// otherwise, and for a NULL loop or timer).
//
// A new, stopped timer of the loop. `callback` not NULL, `type` Once or Periodic.
VexoEventLoopTimer* vexo_event_loop_timer_alloc(VexoEventLoop* loop, VexoEventLoopTimerCallback callback,
                                                VexoEventLoopTimerType type, void* context);
// Starts the timer, or restarts it when it runs: it fires `interval` ticks after the loop
// applied the request. A periodic timer then fires every `interval` ticks, keeping its
// phase; one that fell several periods behind fires once. A periodic timer with interval
// 0 is due on every pass.
void vexo_event_loop_timer_start(VexoEventLoopTimer* timer, uint32_t interval);
// Stops the timer; stopping a stopped timer is harmless. A due timer whose stop waits to
// be applied does not fire.
void vexo_event_loop_timer_stop(VexoEventLoopTimer* timer);
// Releases the timer when the loop applies the request (at its next pass, or in
// vexo_event_loop_free). Nothing may be requested of the timer afterwards. Allowed from
// the timer's own callback.
void vexo_event_loop_timer_free(VexoEventLoopTimer* timer);
// Whether the timer runs, as of the last applied request or the last expiry of a
// one-shot timer. Any context.
bool vexo_event_loop_timer_is_running(const VexoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
