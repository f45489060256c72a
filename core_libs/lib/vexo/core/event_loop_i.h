// The event loop's own structures, for its files (the loop, its timers, its link and
// subscription map) and their tests: a subscription item, the loop's intrusive lists and
// queues, the loop and its timers. Nothing outside the event loop reaches inside them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

// A node of the loop's intrusive lists: circular around the list's own head node, so a
// node is linked exactly when both its pointers are set.
typedef struct VexoEventLoopListNode {
    struct VexoEventLoopListNode* next;
    struct VexoEventLoopListNode* prev;
} VexoEventLoopListNode;

// One subscription, allocated by subscribe and owned by the loop.
struct VexoEventLoopItem {
    // NULL once the item was unsubscribed while its own callback runs (it is freed when
    // the callback has returned).
    VexoEventLoop* owner;
    VexoEventLoopEvent event;
    VexoEventLoopObject* object;
    const VexoEventLoopContract* contract;
    VexoEventLoopEventCallback callback;
    void* callback_context;
    // The waiting-list node: both pointers NULL exactly when the item is not in the list.
    VexoEventLoopListNode waiting;
    // The object's link flag: set exactly while the item is queued, in the waiting list
    // or as the loop's `next_item`. It is what notifiers test: set or cleared together
    // with the list node, inside the loop's critical section, or by the loop alone for
    // its next item (an atomic exchange, since notifiers may queue the item meanwhile).
    uint8_t* queued;
    // The subscription map's node (owner thread only).
    VexoEventLoopItem* tree_left;
    VexoEventLoopItem* tree_right;
    uint8_t tree_height;
};

// Subscriptions by object address, one per object.
typedef struct {
    VexoEventLoopItem* root;
} VexoEventLoopTree;

// Items waiting to be processed, first in first out.
typedef struct {
    VexoEventLoopListNode head;
} WaitingList;

// Active timers, by remaining time, smallest first.
typedef struct {
    VexoEventLoopListNode head;
} TimerList;

// Timers with a request not yet applied, first in first out.
typedef struct {
    VexoEventLoopListNode head;
} TimerQueue;

typedef struct {
    VexoEventLoopPendingCallback callback;
    void* context;
} VexoEventLoopPendingQueueItem;

typedef struct VexoEventLoopPendingQueueNode {
    struct VexoEventLoopPendingQueueNode* next;
    VexoEventLoopPendingQueueItem item;
} VexoEventLoopPendingQueueNode;

// Callbacks pended for a later pass, first in first out; one heap node each.
typedef struct {
    VexoEventLoopPendingQueueNode* head;
    VexoEventLoopPendingQueueNode* tail;
} PendingQueue;

// The optional periodic callback of the loop itself; no tick while `callback` is NULL.
typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    VexoEventLoopTickCallback callback;
    void* callback_context;
} VexoEventLoopTick;

typedef struct {
    uint32_t events;  // custom bits raised since the handler last ran
    VexoEventLoopCustomCallback callback;
    void* context;
} VexoEventLoopCustom;

struct VexoEventLoop {
    VexoThreadId thread_id;
    VexoEventLoopState state;
    VexoEventLoopItem* current_item;  // the item whose callback runs now
    VexoEventLoopTree tree;
    WaitingList waiting_list;
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingQueue pending_queue;
    VexoEventLoopTick tick;
    VexoEventLoopCustom custom;
    // The loop's own VexoEventLoopFlagEvent for its next pass (an item is left for it),
    // kept here rather than in the notification slot; owner thread only.
    bool event_again;
    // A level-triggered item put back while nothing else was queued: it comes before
    // every item of `waiting_list`. Owner thread only; its link flag is set.
    VexoEventLoopItem* next_item;
    // Set after every notification of the loop's slot, cleared by the loop just before
    // it waits: while it is clear, the slot holds no bit the loop has not taken.
    uint8_t slot_raised;
};

// The request waiting to be applied by the loop.
typedef enum : uint8_t {
    VexoEventLoopTimerRequestNone = 0,
    VexoEventLoopTimerRequestStart = 1,
    VexoEventLoopTimerRequestStop = 2,
    VexoEventLoopTimerRequestFree = 3,
} VexoEventLoopTimerRequest;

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

// The subscription map (event_loop_tree.cpp), owner thread only. `find` and `remove`
// give NULL for an object that has no item; `insert` takes an item whose object has none.
VexoEventLoopItem* vexo_event_loop_tree_find(const VexoEventLoopTree* tree, const VexoEventLoopObject* object);
void vexo_event_loop_tree_insert(VexoEventLoopTree* tree, VexoEventLoopItem* item);
VexoEventLoopItem* vexo_event_loop_tree_remove(VexoEventLoopTree* tree, const VexoEventLoopObject* object);

// For the loop's timers: whether the caller is the loop's owner thread, and setting
// wake bits in its notification slot (any context).
bool vexo_event_loop_is_owner(const VexoEventLoop* loop);
void vexo_event_loop_notify_flags(VexoEventLoop* loop, uint32_t flags);

// A consistency check of the loop's own structures: in every build, a failure stops the
// system with the condition as the message.
#define EVENT_LOOP_CHECK(condition) vexo_check((condition), #condition)

// The loop's intrusive lists. A broken link stops the system with the failed condition.
static inline void vexo_event_loop_list_init(VexoEventLoopListNode* head) {
    head->next = head;
    head->prev = head;
}

static inline bool vexo_event_loop_list_is_empty(const VexoEventLoopListNode* head) { return head->next == head; }

static inline bool vexo_event_loop_list_is_linked(const VexoEventLoopListNode* node) { return node->next != NULL; }

// Links `node` right after `position` (a list's head for the front).
static inline void vexo_event_loop_list_insert_after(VexoEventLoopListNode* position, VexoEventLoopListNode* node) {
    EVENT_LOOP_CHECK(node->next == NULL && node->prev == NULL);
    EVENT_LOOP_CHECK(position->next->prev == position);
    node->prev = position;
    node->next = position->next;
    position->next->prev = node;
    position->next = node;
}

static inline void vexo_event_loop_list_push_back(VexoEventLoopListNode* head, VexoEventLoopListNode* node) {
    vexo_event_loop_list_insert_after(head->prev, node);
}

static inline void vexo_event_loop_list_remove(VexoEventLoopListNode* node) {
    EVENT_LOOP_CHECK(node->next != NULL && node->prev != NULL);
    EVENT_LOOP_CHECK(node->next->prev == node && node->prev->next == node);
    node->next->prev = node->prev;
    node->prev->next = node->next;
    node->next = NULL;
    node->prev = NULL;
}

// Unlinks and returns the first node, or NULL when the list is empty.
static inline VexoEventLoopListNode* vexo_event_loop_list_pop_front(VexoEventLoopListNode* head) {
    if (vexo_event_loop_list_is_empty(head)) return NULL;
    VexoEventLoopListNode* node = head->next;
    vexo_event_loop_list_remove(node);
    return node;
}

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
