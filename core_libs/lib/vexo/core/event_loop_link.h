// The event-loop link: what ties a waitable object (message queue, semaphore, stream
// buffer, mutex, event flag) to the event loop that subscribed it. Every waitable embeds
// a link and notifies it after each change; a link with empty slots makes that a no-op.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The event of a subscription: exactly one direction, plus flags.
typedef uint32_t VexoEventLoopEvent;

enum : uint32_t {
    // The object has something to take: a message, a semaphore count, stream bytes.
    VexoEventLoopEventIn = 0x00000001u,
    // The object has room: queue space, a semaphore count below its maximum, stream space.
    VexoEventLoopEventOut = 0x00000002u,
    VexoEventLoopEventMask = 0x00000003u,
    // Edge-triggered: called back once per notification, without asking the object's level.
    VexoEventLoopEventFlagEdge = 0x00000004u,
    // One-shot: the subscription is removed when it is first processed.
    VexoEventLoopEventFlagOnce = 0x00000008u,
    VexoEventLoopEventFlagMask = 0xFFFFFFFCu,
};

// One subscription of an event loop; owned and defined by the event loop.
typedef struct VexoEventLoopItem VexoEventLoopItem;

// A waitable object as the event loop sees it.
typedef void VexoEventLoopObject;

// At most one In and one Out subscriber per object, whatever loop they belong to. A
// `queued` flag is set while that direction's subscriber waits in its loop's queue; the
// loop changes slots and flags inside its critical section (or, for a flag, by an atomic
// exchange of its own), and a notify reads them without one.
typedef struct {
    VexoEventLoopItem* item_in;
    VexoEventLoopItem* item_out;
    uint8_t in_queued;
    uint8_t out_queued;
} VexoEventLoopLink;

// How a loop asks an object of one kind for its link and its readiness. `get_level`
// takes exactly In (has content) or Out (has room); any other event is a fatal stop.
typedef struct {
    VexoEventLoopLink* (*get_link)(VexoEventLoopObject* object);
    bool (*get_level)(VexoEventLoopObject* object, VexoEventLoopEvent event);
} VexoEventLoopContract;

// Called by a waitable after each change: In after content was added, Out after content
// was taken or room made. Wakes the loop subscribed for that direction, if any; only one
// direction is served per call, In first. Any thread or interrupt.
void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event);

// Provided by the event loop: queues `item` on its owner's waiting list (once, however
// often it is notified before being processed) and wakes the owner. The link calls it
// inside its critical section; `from_isr` is that section's context (an interrupt, or
// interrupts masked), which decides how the owner is woken.
void vexo_event_loop_item_notify(VexoEventLoopItem* item, bool from_isr);

#ifdef __cplusplus
}
#endif
