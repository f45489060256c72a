// The pipe over two stream buffers. The broken state is the count of a one-slot
// semaphore per side: the first free takes both counts to 0, which reads as Broken from
// any thread and, through each semaphore's link, wakes a broken subscription of the
// other side.
#include "containers/pipe.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vexo_stream_buffer.h"

namespace {

constexpr uint32_t kStateCheckPeriodMs = 100;

}  // namespace

struct PipeShared {
    VexoSemaphore* instance_count;       // Alice's broken signal and the pipe's state
    VexoSemaphore* bobs_instance_count;  // Bob's broken signal
    VexoMutex* state_transition;         // serialises the frees
    int32_t sides_alive;
    VexoThreadId readers[2];  // the named reader of each side, by role
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    VexoStreamBuffer* sending;
    VexoStreamBuffer* receiving;
    VexoEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
    // A stream buffer takes one writer at a time: a side's sends take turns, each whole.
    VexoMutex* send_lock;
};

namespace {

PipeSide* side_alloc(PipeRole role, PipeShared* shared, VexoStreamBuffer* sending, VexoStreamBuffer* receiving) {
    auto* side = vexo_alloc<PipeSide>();
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kStateCheckPeriodMs;
    side->send_lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    return side;
}

// The semaphore that becomes ready for this side when the other side is freed.
VexoSemaphore* own_semaphore(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

void side_free(PipeSide* side) {
    vexo_mutex_free(side->send_lock);
    free(side);
}

void check_attached(PipeSide* side, VexoEventLoopEvent flags) {
    vexo_check(side != nullptr);
    vexo_check(side->event_loop != nullptr);
    vexo_check((flags & VexoEventLoopEventMask) == 0);
}

void unsubscribe_if_subscribed(PipeSide* side, VexoEventLoopObject* object) {
    if (vexo_event_loop_is_subscribed(side->event_loop, object)) vexo_event_loop_unsubscribe(side->event_loop, object);
}

void data_arrived_trampoline(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_data_arrived != nullptr) side->on_data_arrived(side, side->callback_context);
}

void space_freed_trampoline(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_space_freed != nullptr) side->on_space_freed(side, side->callback_context);
}

void broken_trampoline(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_pipe_broken != nullptr) side->on_pipe_broken(side, side->callback_context);
}

void stdout_write(const char* data, size_t size, void* context) {
    vexo_assert(context != nullptr);
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// The read waits until everything asked for has arrived or the pipe broke; the time-out
// of the standard-input layer is not applied.
size_t stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;
    vexo_assert(context != nullptr);
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

extern "C" {

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // What Alice sends, Bob receives: that buffer is made with Bob's settings.
    VexoStreamBuffer* alice_to_bob = vexo_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    VexoStreamBuffer* bob_to_alice = vexo_stream_buffer_alloc(alice.capacity, alice.trigger_level);

    auto* shared = vexo_alloc<PipeShared>();
    shared->instance_count = vexo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = vexo_semaphore_alloc(1, 1);
    shared->state_transition = vexo_mutex_alloc(VexoMutexTypeNormal);
    shared->sides_alive = 2;

    PipeSideBundle bundle;
    bundle.alices_side = side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice);
    bundle.bobs_side = side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob);
    return bundle;
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeState pipe_state(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    return vexo_semaphore_get_count(pipe->shared->instance_count) != 1 ? PipeStateBroken : PipeStateOpen;
}

void pipe_free(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    vexo_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;

    vexo_check(vexo_mutex_acquire(shared->state_transition, VexoWaitForever) == VexoStatusOk);
    // The first free takes both counts to 0; on the second both acquires just fail.
    (void)vexo_semaphore_acquire(shared->instance_count, 0);
    (void)vexo_semaphore_acquire(shared->bobs_instance_count, 0);
    shared->sides_alive--;

    if (shared->sides_alive > 0) {
        vexo_check(vexo_mutex_release(shared->state_transition) == VexoStatusOk);
        side_free(pipe);
        return;
    }

    // The last side: both sides are detached, so nothing is subscribed any more.
    vexo_stream_buffer_free(pipe->sending);
    vexo_stream_buffer_free(pipe->receiving);
    vexo_semaphore_free(shared->instance_count);
    vexo_semaphore_free(shared->bobs_instance_count);
    // A mutex is never deleted while held.
    vexo_check(vexo_mutex_release(shared->state_transition) == VexoStatusOk);
    vexo_mutex_free(shared->state_transition);
    free(shared);
    side_free(pipe);
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    vexo_check(pipe != nullptr);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    // A thread waits for its turn. An interrupt or a masked context (the crash report's
    // log lines) cannot wait, nor can anything run that would interleave with it.
    const bool takes_turn = vexo_kernel_is_running() && !vexo_kernel_is_irq_or_masked();
    if (takes_turn) vexo_check(vexo_mutex_acquire(pipe->send_lock, VexoWaitForever) == VexoStatusOk);
    while (sent < length) {
        // Nothing goes into a buffer that nobody will read any more.
        if (pipe_state(pipe) == PipeStateBroken) break;
        sent += vexo_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
    }
    if (sent > 0 && pipe_state(pipe) == PipeStateBroken) {
        // The freed side reads nothing more: whatever of ours is still in the buffer
        // (the newest bytes in it) never reached it.
        const size_t stranded = vexo_stream_buffer_bytes_available(pipe->sending);
        sent -= stranded < sent ? stranded : sent;
    }
    if (takes_turn) vexo_check(vexo_mutex_release(pipe->send_lock) == VexoStatusOk);
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    vexo_check(pipe != nullptr);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while (received < length) {
        const size_t n =
            vexo_stream_buffer_receive(pipe->receiving, bytes + received, length - received, pipe->state_check_period);
        received += n;
        if (n == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    return vexo_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    return vexo_stream_buffer_spaces_available(pipe->sending);
}

void pipe_set_reader(PipeSide* pipe, VexoThreadId reader) {
    vexo_check(pipe != nullptr);
    pipe->shared->readers[pipe->role] = reader;
}

bool pipe_is_read_by_current_thread(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    const VexoThreadId reader = pipe->shared->readers[pipe->role == PipeRoleAlice ? PipeRoleBob : PipeRoleAlice];
    return reader != nullptr && reader == vexo_thread_get_current_id();
}

void pipe_install_as_stdio(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    vexo_thread_set_stdout_callback(stdout_write, pipe);
    vexo_thread_set_stdin_callback(stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, VexoEventLoop* event_loop) {
    vexo_check(pipe != nullptr);
    vexo_check(event_loop != nullptr);
    vexo_check(pipe->event_loop == nullptr);
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    vexo_check(pipe != nullptr);
    vexo_check(pipe->event_loop != nullptr);
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    unsubscribe_if_subscribed(pipe, pipe->sending);
    unsubscribe_if_subscribed(pipe, own_semaphore(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    vexo_check(pipe != nullptr);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, VexoEventLoopEvent flags) {
    check_attached(pipe, flags);
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if (callback != nullptr) {
        vexo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving, VexoEventLoopEventIn | flags,
                                                data_arrived_trampoline, pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, VexoEventLoopEvent flags) {
    check_attached(pipe, flags);
    unsubscribe_if_subscribed(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if (callback != nullptr) {
        vexo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending, VexoEventLoopEventOut | flags,
                                                space_freed_trampoline, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, VexoEventLoopEvent flags) {
    check_attached(pipe, flags);
    VexoSemaphore* semaphore = own_semaphore(pipe);
    unsubscribe_if_subscribed(pipe, semaphore);
    pipe->on_pipe_broken = callback;
    if (callback != nullptr) {
        vexo_event_loop_subscribe_semaphore(pipe->event_loop, semaphore, VexoEventLoopEventOut | flags,
                                            broken_trampoline, pipe);
    }
}

}  // extern "C"
