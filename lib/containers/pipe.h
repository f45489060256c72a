// Pipe: a two-ended byte channel. Each of the two sides (Alice's and Bob's) sends into
// one stream buffer and receives from the other. Freeing one side breaks the pipe for
// the other, whose owner notices it through pipe_state, through the blocking calls
// returning early, or through a broken callback on its event loop.
//
// A side is used by one thread at a time for sending and one for receiving (its owner,
// or the thread that has it installed as standard input and output); pipe_state and
// the blocking calls may run on any thread. The event-loop calls run on the owner
// thread of the loop the side is attached to.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum : uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

// What one side can have waiting to be received, and from how many waiting bytes its
// receiving buffer signals data.
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

// A pipe whose sides receive with the given settings each.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
// The same settings for both sides.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

// Broken once either side has been freed.
PipeState pipe_state(PipeSide* pipe);

// Frees one side, which must be detached from its event loop; the second free also
// releases what both sides shared.
void pipe_free(PipeSide* pipe);

// Sends all `length` bytes, waiting for room as long as the pipe is open. Returns the
// bytes that went to the other side: `length`, or fewer when the pipe broke first; bytes
// left unread behind a freed side are not counted.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
// Receives `length` bytes, waiting as long as the pipe is open. Returns fewer only when
// the pipe is broken and nothing arrived for a check period (100 ms): bytes sent before
// the other side was freed are still received.
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);

// Bytes waiting to be received on this side.
size_t pipe_bytes_available(PipeSide* pipe);
// Room for sending from this side.
size_t pipe_spaces_available(PipeSide* pipe);

// Names the thread that receives on this side (NULL: none). Senders on the other side
// use it to tell when waiting for room would wait on themselves.
void pipe_set_reader(PipeSide* pipe, VexoThreadId reader);
// True when the calling thread is the named reader of the other side, the thread that
// empties what this side sends: a sender on it must not wait for room. Any thread.
bool pipe_is_read_by_current_thread(PipeSide* pipe);

// Makes the side the calling thread's standard output and input.
void pipe_install_as_stdio(PipeSide* pipe);

// Binds the side to a loop; callbacks can be set only while bound.
void pipe_attach_to_event_loop(PipeSide* pipe, VexoEventLoop* event_loop);
// Removes the side's subscriptions and unbinds it.
void pipe_detach_from_event_loop(PipeSide* pipe);

// The context given to all three callbacks.
void pipe_set_callback_context(PipeSide* pipe, void* context);
// Each setter replaces the callback and its subscription; NULL only removes it. `flags`
// may hold VexoEventLoopEventFlagEdge and VexoEventLoopEventFlagOnce, no direction.
//
// Bytes are waiting to be received.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, VexoEventLoopEvent flags);
// The side has room for sending.
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, VexoEventLoopEvent flags);
// The other side has been freed; level-triggered it stays ready until removed.
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, VexoEventLoopEvent flags);

#ifdef __cplusplus
}
#endif
