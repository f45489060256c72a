// The event loop: one per thread, owned by the thread that allocates it. The owner
// subscribes its waitables (message queues, semaphores, stream buffers) with a callback
// each, installs a custom-event handler, creates timers (event_loop_timer.h) and runs the
// loop, which sleeps on the owner's task notification slot 2 and calls the callbacks one
// at a time on the owner thread. Interrupts and other threads reach the loop only through
// the subscribed waitables, custom event bits and stop.
//
// One pass of the loop handles, in this order: stop (returns at once), one waiting item,
// the queued timer requests, every pending callback, the custom events, then at most one
// expired timer (or, when no timer fired, the tick).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/base.h"
#include "core/event_loop_link.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/vexo_stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// The bits that wake the loop, in its owner's task notification slot 2. Every wake
// clears all five.
typedef enum : uint32_t {
    VexoEventLoopFlagEvent = 1u,    // an item was queued for processing (any context)
    VexoEventLoopFlagStop = 2u,     // vexo_event_loop_stop (any context)
    VexoEventLoopFlagTimer = 4u,    // a timer request was queued (owner thread)
    VexoEventLoopFlagPending = 8u,  // vexo_event_loop_pend_callback (owner thread)
    VexoEventLoopFlagCustom = 16u,  // custom bits raised, or a handler installed while bits pend
} VexoEventLoopFlag;

typedef enum : uint8_t {
    VexoEventLoopStateStopped = 0,
    VexoEventLoopStateRunning = 1,
} VexoEventLoopState;

typedef struct VexoEventLoop VexoEventLoop;
typedef struct VexoEventLoopTimer VexoEventLoopTimer;

typedef void (*VexoEventLoopEventCallback)(VexoEventLoopObject* object, void* context);
typedef void (*VexoEventLoopPendingCallback)(void* context);
typedef void (*VexoEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*VexoEventLoopTickCallback)(void* context);

// A new, stopped loop owned by the calling thread, which must be a VexoThread. When the
// thread has no signal callback, the loop's own is installed (it stops the loop on the
// exit signal).
VexoEventLoop* vexo_event_loop_alloc(void);
// Owner only; the loop must be stopped, every object unsubscribed and every timer
// freed. Pending callbacks that never ran are dropped.
void vexo_event_loop_free(VexoEventLoop* loop);
// Owner only: dispatches until stopped. May be called again after it returned.
void vexo_event_loop_run(VexoEventLoop* loop);
// Any thread or interrupt, also before run and from the loop's own callbacks: run returns
// at its next wake.
void vexo_event_loop_stop(VexoEventLoop* loop);

// Owner only. `event` is exactly one direction (In or Out) plus flags: without
// VexoEventLoopEventFlagEdge the subscription is level-triggered, and a level-triggered
// subscription of an object that is already ready is processed on the next pass.
void vexo_event_loop_subscribe_message_queue(VexoEventLoop* loop, VexoMessageQueue* message_queue,
                                             VexoEventLoopEvent event, VexoEventLoopEventCallback callback,
                                             void* context);
void vexo_event_loop_subscribe_semaphore(VexoEventLoop* loop, VexoSemaphore* semaphore, VexoEventLoopEvent event,
                                         VexoEventLoopEventCallback callback, void* context);
void vexo_event_loop_subscribe_stream_buffer(VexoEventLoop* loop, VexoStreamBuffer* stream_buffer,
                                             VexoEventLoopEvent event, VexoEventLoopEventCallback callback,
                                             void* context);
void vexo_event_loop_object_subscribe(VexoEventLoop* loop, VexoEventLoopObject* object,
                                      const VexoEventLoopContract* contract, VexoEventLoopEvent event,
                                      VexoEventLoopEventCallback callback, void* context);
// Owner only; also from the object's own callback (the callback finishes normally).
void vexo_event_loop_unsubscribe(VexoEventLoop* loop, VexoEventLoopObject* object);
// Owner only.
bool vexo_event_loop_is_subscribed(VexoEventLoop* loop, VexoEventLoopObject* object);

// Owner only: `callback(context)` runs on a later pass, after the callbacks pended before
// it; those pended while the pending callbacks run still run in the same pass.
void vexo_event_loop_pend_callback(VexoEventLoop* loop, VexoEventLoopPendingCallback callback, void* context);
// Owner only: installs or replaces the custom-event handler; bits already raised are
// delivered to it.
void vexo_event_loop_set_custom_event_callback(VexoEventLoop* loop, VexoEventLoopCustomCallback callback,
                                               void* context);
// Any thread or interrupt: the handler runs once with every bit raised since it last
// ran (also with none, for `events` 0).
void vexo_event_loop_set_custom_event(VexoEventLoop* loop, uint32_t events);
// Owner only: a callback of the loop itself every `interval` ticks, on passes on which
// no timer fired; a NULL callback removes it. The period counts from this call and from
// each start of run.
void vexo_event_loop_set_tick(VexoEventLoop* loop, uint32_t interval, VexoEventLoopTickCallback callback,
                              void* context);

// The thread signal callback that alloc installs: signal 0 (exit) stops the loop given as
// `context` and is handled; any other signal is not.
bool vexo_event_loop_signal_callback(uint32_t signal, void* argument, void* context);

#ifdef __cplusplus
}
#endif
