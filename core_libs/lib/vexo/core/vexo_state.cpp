// Guarded state values: one heap block holds the object and its value; subscribers
// form a doubly linked list in subscription order.
#include "core/vexo_state.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/base.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/mutex.h"

// One subscription: a node in its state's list, with a back pointer so unsubscribe needs nothing
// but the node.
struct VexoStateSub {
    VexoState* state;
    VexoStateCallback callback;
    void* context;
    VexoStateSub* prev;
    VexoStateSub* next;
};

// Header of the state's block; item_size bytes of value start right after it.
struct VexoState {
    VexoMutex* mutex;
    VexoStateSub* sub_head;  // oldest
    VexoStateSub* sub_tail;  // newest
    size_t item_size;
    // The value follows the object in the same block.
};

namespace {

// state + 1 is the first byte past the header, where vexo_state_alloc's single malloc leaves room
// for the value.
uint8_t* state_item(VexoState* state) { return reinterpret_cast<uint8_t*>(state + 1); }

void state_lock(VexoState* state) {
    // A lock that cannot be taken within VEXO_STATE_LOCK_TIMEOUT_MS halts through vexo_check
    // instead of returning an error.
    vexo_check(vexo_mutex_acquire(state->mutex, vexo_ms_to_ticks(VEXO_STATE_LOCK_TIMEOUT_MS)) == VexoStatusOk);
}

void state_unlock(VexoState* state) { vexo_check(vexo_mutex_release(state->mutex) == VexoStatusOk); }

}  // namespace

extern "C" {

VexoState* vexo_state_alloc(size_t item_size) {
    vexo_check(item_size != 0);

    VexoState* state = static_cast<VexoState*>(malloc(sizeof(VexoState) + item_size));
    state->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    state->sub_head = NULL;
    state->sub_tail = NULL;
    state->item_size = item_size;
    // The value starts zeroed, so a first subscriber sees all zero bytes.
    memset(state_item(state), 0, item_size);
    return state;
}

// Returns with the lock held; the caller edits the value in place and must call
// vexo_state_release, which notifies and unlocks.
void* vexo_state_acquire(VexoState* state) {
    vexo_check(state);
    state_lock(state);
    return state_item(state);
}

void vexo_state_release(VexoState* state) {
    vexo_check(state);
    // Release follows an acquire: the mutex must have an owner.
    vexo_check(vexo_mutex_get_owner(state->mutex) != NULL);

    // Each subscriber, oldest first, sees the new value while the lock is still held.
    for (VexoStateSub* sub = state->sub_head; sub; sub = sub->next) {
        sub->callback(state_item(state), sub->context);
    }
    state_unlock(state);
}

void vexo_state_get(VexoState* state, void* item_out) {
    vexo_check(state);
    vexo_check(item_out);

    state_lock(state);
    memcpy(item_out, state_item(state), state->item_size);
    state_unlock(state);
}

VexoStateSub* vexo_state_subscribe(VexoState* state, VexoStateCallback callback, void* context) {
    vexo_check(state);
    vexo_check(callback);

    VexoStateSub* sub = vexo_alloc<VexoStateSub>();
    sub->state = state;
    sub->callback = callback;
    sub->context = context;

    state_lock(state);
    sub->prev = state->sub_tail;
    sub->next = NULL;
    if (state->sub_tail) {
        state->sub_tail->next = sub;
    } else {
        state->sub_head = sub;
    }
    state->sub_tail = sub;
    // A new subscriber gets the current value at once, under the lock, so no release can slip
    // between its joining the list and its first call.
    callback(state_item(state), context);
    state_unlock(state);
    return sub;
}

void vexo_state_unsubscribe(VexoStateSub* sub) {
    vexo_check(sub);
    VexoState* state = sub->state;

    state_lock(state);
    if (sub->prev) {
        sub->prev->next = sub->next;
    } else {
        state->sub_head = sub->next;
    }
    if (sub->next) {
        sub->next->prev = sub->prev;
    } else {
        state->sub_tail = sub->prev;
    }
    state_unlock(state);
    // Freed after the unlock; the node is already out of the list.
    free(sub);
}

}  // extern "C"
