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

// The request waiting to be applied by the loop.
typedef enum : uint8_t {
    VexoEventLoopTimerRequestNone = 0,
    VexoEventLoopTimerRequestStart = 1,
    VexoEventLoopTimerRequestStop = 2,
    VexoEventLoopTimerRequestFree = 3,
} VexoEventLoopTimerRequest;

typedef void (*VexoEventLoopTimerCallback)(void* context);

struct VexoEventLoopTimer {
    VexoEventLoop* owner;
    VexoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;       // ticks (1 ms each), the period in force
    uint32_t start_time;     // tick at which the current period began
    uint32_t next_interval;  // the interval of the last start, in force once it is applied
    VexoEventLoopListNode list_node;   // in the loop's timer list while active
    VexoEventLoopListNode queue_node;  // in the loop's request queue while a request waits
    VexoEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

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

// The loop's side (event_loop.cpp), on the owner thread.
//
// Ticks until the first timer is due (0 when it is), VexoWaitForever with no timer.
uint32_t vexo_event_loop_get_timer_wait_time(VexoEventLoop* loop);
// Applies every queued request, oldest first.
void vexo_event_loop_process_timer_queue(VexoEventLoop* loop);
// Fires the first timer if it is due; whether a callback ran.
bool vexo_event_loop_process_expired_timers(VexoEventLoop* loop);
void vexo_event_loop_init_tick(VexoEventLoop* loop);
uint32_t vexo_event_loop_get_tick_wait_time(VexoEventLoop* loop);
void vexo_event_loop_process_tick(VexoEventLoop* loop);

#ifdef __cplusplus
}
#endif
