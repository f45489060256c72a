// Guarded state values: a small value of fixed size under a mutex, with subscribers
// that hear every change. A writer acquires the value, changes it in place and
// releases it; the release calls every subscriber, oldest first, with the value
// before the lock is given back. A new subscriber is called once at once with the
// current value.
//
// The lock is taken with a limit of VEXO_STATE_LOCK_TIMEOUT_MS: a user that cannot
// get it within that time stops the system. So callbacks, which run with the lock
// held on the releasing (or subscribing) thread, must not acquire, get or subscribe
// on their own state; they should only copy the value, log or signal their thread.
// None of these calls is for interrupts.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_STATE_LOCK_TIMEOUT_MS 5000u

typedef void (*VexoStateCallback)(const void* item, void* context);

typedef struct VexoState VexoState;
typedef struct VexoStateSub VexoStateSub;

// A value of `item_size` bytes (not 0), all zero at first.
VexoState* vexo_state_alloc(size_t item_size);

// Locks the value and returns it for the caller to change in place. Each acquire is
// followed by vexo_state_release on the same thread.
void* vexo_state_acquire(VexoState* state);
// Calls every subscriber with the value, changed or not, then unlocks.
void vexo_state_release(VexoState* state);

// Copies the value into `item_out` under the lock.
void vexo_state_get(VexoState* state, void* item_out);

// Adds a subscriber and calls it once with the current value before returning.
VexoStateSub* vexo_state_subscribe(VexoState* state, VexoStateCallback callback, void* context);
// Removes the subscriber and frees its handle.
void vexo_state_unsubscribe(VexoStateSub* sub);

#ifdef __cplusplus
}
#endif
