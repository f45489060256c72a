// Event flags: 24 event bits (0 to 23) that threads wait on, all or any.
#pragma once

#include <stdint.h>

#include "core/base.h"
#include "core/event_loop_link.h"
#include "event_groups.h"

#ifdef __cplusplus
extern "C" {
#endif

// One heap block: the kernel object and the link every waitable carries.
typedef struct VexoEventFlag {
    StaticEventGroup_t container;
    VexoEventLoopLink event_loop_link;
} VexoEventFlag;

// Thread context only; all bits clear.
VexoEventFlag* vexo_event_flag_alloc(void);
// Thread context only; the event flag must not be subscribed to an event loop.
void vexo_event_flag_free(VexoEventFlag* instance);
// Sets `flags`. In a thread: the bits as they are when the call returns (woken waiters
// may have cleared some). In an interrupt the set is handed to the kernel's timer task:
// `flags`, or VexoFlagErrorResource when its queue is full.
uint32_t vexo_event_flag_set(VexoEventFlag* instance, uint32_t flags);
// Clears `flags`: the bits as they were before, or VexoFlagErrorResource from an
// interrupt when the timer task's queue is full.
uint32_t vexo_event_flag_clear(VexoEventFlag* instance, uint32_t flags);
// Thread context only. Waits up to `timeout` ticks for all (VexoFlagWaitAll) or any of
// `flags` and clears the bits that satisfied it unless VexoFlagNoClear is given.
// Returns the bits seen by the wait, VexoFlagErrorTimeout when the time ran out, or
// VexoFlagErrorResource when `timeout` was 0.
uint32_t vexo_event_flag_wait(VexoEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
