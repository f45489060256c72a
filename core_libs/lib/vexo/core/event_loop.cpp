// The event loop: subscriptions, the waiting list that interrupts and other threads feed
// through the waitables' links, pending callbacks, custom events and the pass that
// handles them on the owner thread.
#include "core/event_loop.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/event_loop_i.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "task.h"

namespace {

// The owner's task notification slot that belongs to the loop.
constexpr UBaseType_t kNotifySlot = 2;
constexpr uint32_t kAllFlags = VexoEventLoopFlagEvent | VexoEventLoopFlagStop | VexoEventLoopFlagTimer |
                               VexoEventLoopFlagPending | VexoEventLoopFlagCustom;
constexpr uint32_t kSignalExit = 0;
const char* const kTag = "VexoEventLoop";

// What became of an item once it was processed.
enum class ItemStatus : uint8_t {
    Complete,    // nothing more until the object notifies again
    Incomplete,  // level-triggered and still ready: queued again at the tail
    FreeLater,   // unsubscribed while processed: freed now
};

VexoEventLoopItem* item_of_waiting(VexoEventLoopListNode* node) {
    return reinterpret_cast<VexoEventLoopItem*>(reinterpret_cast<uint8_t*>(node) -
                                                offsetof(VexoEventLoopItem, waiting));
}

// The item's place in the waiting list and its link's flag change together, inside the
// caller's critical section.
void queue_item(VexoEventLoop* loop, VexoEventLoopItem* item) {
    vexo_event_loop_list_push_back(&loop->waiting_list.head, &item->waiting);
    __atomic_store_n(item->queued, 1, __ATOMIC_RELEASE);
}

void unqueue_item(VexoEventLoopItem* item) {
    vexo_event_loop_list_remove(&item->waiting);
    __atomic_store_n(item->queued, 0, __ATOMIC_RELAXED);
}

bool is_queued(const VexoEventLoopItem* item) { return __atomic_load_n(item->queued, __ATOMIC_RELAXED) != 0; }

// Whether the waiting list holds no item; also outside the critical section, where a
// notifier may be appending (an item appended meanwhile sets the wake bit itself).
bool waiting_list_is_empty(const VexoEventLoop* loop) {
    return __atomic_load_n(&loop->waiting_list.head.next, __ATOMIC_RELAXED) == &loop->waiting_list.head;
}

// Takes the next item, or NULL: the loop's own next item first, then the list's head.
VexoEventLoopItem* take_next_item(VexoEventLoop* loop) {
    VexoEventLoopItem* item = loop->next_item;
    if (item != nullptr) {
        // The loop's alone: no critical section. A notification that still sees the flag
        // set merges into this processing, which asks the object after this store.
        loop->next_item = nullptr;
        __atomic_store_n(item->queued, 0, __ATOMIC_SEQ_CST);
        return item;
    }
    VEXO_CRITICAL_ENTER();
    if (!vexo_event_loop_list_is_empty(&loop->waiting_list.head)) {
        item = item_of_waiting(loop->waiting_list.head.next);
        unqueue_item(item);
    }
    VEXO_CRITICAL_EXIT();
    return item;
}

// A level-triggered item still ready goes back to the tail, unless a notification
// during its callback queued it already. With nothing else queued the tail is the head:
// the item becomes the loop's next item, claimed through its link flag, which a
// notifier sets too when it queues the item (inside its critical section).
void requeue_item(VexoEventLoop* loop, VexoEventLoopItem* item) {
    if (loop->next_item == nullptr && waiting_list_is_empty(loop)) {
        uint8_t idle = 0;
        if (__atomic_compare_exchange_n(item->queued, &idle, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
            loop->next_item = item;
        }
        return;
    }
    VEXO_CRITICAL_ENTER();
    if (!is_queued(item)) queue_item(loop, item);
    VEXO_CRITICAL_EXIT();
}

// ---------------------------------------------------------------------------------
// Processing.

// The link slot of the item's direction; any other direction is fatal.
VexoEventLoopItem** link_slot(VexoEventLoopLink* link, VexoEventLoopEvent event) {
    switch (event & VexoEventLoopEventMask) {
        case VexoEventLoopEventIn: return &link->item_in;
        case VexoEventLoopEventOut: return &link->item_out;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
}

// The link's queued flag of the item's direction.
uint8_t* link_queued_flag(VexoEventLoopLink* link, VexoEventLoopEvent event) {
    return (event & VexoEventLoopEventMask) == VexoEventLoopEventIn ? &link->in_queued : &link->out_queued;
}

[[nodiscard]] ItemStatus process_item(VexoEventLoop* loop, VexoEventLoopItem* item) {
    loop->current_item = item;
    if ((item->event & VexoEventLoopEventFlagOnce) != 0) vexo_event_loop_unsubscribe(loop, item->object);

    ItemStatus status = ItemStatus::Complete;
    const VexoEventLoopEvent direction = item->event & VexoEventLoopEventMask;
    if ((item->event & VexoEventLoopEventFlagEdge) != 0) {
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed meanwhile is done with: its object is not asked again
        // (its owner may be releasing it).
        if (item->owner != nullptr && item->contract->get_level(item->object, direction)) {
            status = ItemStatus::Incomplete;
        }
    }
    loop->current_item = nullptr;
    if (item->owner == nullptr) status = ItemStatus::FreeLater;
    return status;
}

void process_waiting_item(VexoEventLoop* loop) {
    VexoEventLoopItem* item = take_next_item(loop);
    if (item == nullptr) return;
    const bool more = !waiting_list_is_empty(loop);

    switch (process_item(loop, item)) {
        case ItemStatus::Complete: break;
        case ItemStatus::Incomplete:
            // Back to the tail, and the next pass takes the next item.
            requeue_item(loop, item);
            loop->event_again = true;
            return;
        case ItemStatus::FreeLater: free(item); break;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }

    // The next item waits for the next pass. Only this thread takes items off the list,
    // so the items that were left after the take are still there unless a callback
    // unsubscribed them; an item queued since then has set the wake bit itself.
    if (more && !waiting_list_is_empty(loop)) loop->event_again = true;
}

void process_pending(VexoEventLoop* loop) {
    PendingQueue& queue = loop->pending_queue;
    // Callbacks may pend more; those are appended behind the running one and run too.
    while (VexoEventLoopPendingQueueNode* node = queue.head) {
        node->item.callback(node->item.context);
        EVENT_LOOP_CHECK(queue.head == node);
        queue.head = node->next;
        if (queue.head == nullptr) queue.tail = nullptr;
        free(node);
    }
}

void process_custom(VexoEventLoop* loop) {
    if (loop->custom.callback == nullptr) return;  // the bits wait for a handler
    uint32_t events = 0;
    {
        VEXO_CRITICAL_ENTER();
        events = loop->custom.events;
        loop->custom.events = 0;
        VEXO_CRITICAL_EXIT();
    }
    loop->custom.callback(events, loop->custom.context);
}

// Work that waited when the loop last stopped (that stop dropped the other bits of its
// wake) is taken up again by the next run.
void resume_left_work(VexoEventLoop* loop) {
    uint32_t flags = 0;
    {
        VEXO_CRITICAL_ENTER();
        if (!vexo_event_loop_list_is_empty(&loop->waiting_list.head)) flags |= VexoEventLoopFlagEvent;
        if (loop->custom.events != 0) flags |= VexoEventLoopFlagCustom;
        VEXO_CRITICAL_EXIT();
    }
    if (loop->next_item != nullptr) flags |= VexoEventLoopFlagEvent;
    if (!vexo_event_loop_list_is_empty(&loop->timer_queue.head)) flags |= VexoEventLoopFlagTimer;
    if (loop->pending_queue.head != nullptr) flags |= VexoEventLoopFlagPending;
    if (flags != 0) vexo_event_loop_notify_flags(loop, flags);
}

}  // namespace

extern "C" {

bool vexo_event_loop_is_owner(const VexoEventLoop* loop) {
    return !vexo_kernel_is_isr() && vexo_thread_get_current_id() == loop->thread_id;
}

namespace {

// The loop is not touched after the notification: an owner of higher priority runs
// inside it, and may return from its run and free the loop before it returns.
void notify_flags_from(VexoEventLoop* loop, uint32_t flags, bool from_isr) {
    const VexoThreadId owner = loop->thread_id;
    __atomic_store_n(&loop->slot_raised, 1, __ATOMIC_SEQ_CST);
    if (from_isr) {
        BaseType_t woken = pdFALSE;
        (void)xTaskNotifyIndexedFromISR(owner, kNotifySlot, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskNotifyIndexed(owner, kNotifySlot, flags, eSetBits);
    }
}

// The loop's wait for its slot's bits, at most `wait` ticks; whether it was notified.
// The flag is cleared before the wait, and set before every notification: a bit raised
// since this wait began is taken by it, or by the next wait with the flag set, or by the
// next wait that blocks (a notifier cut off between its flag and its bit).
bool wait_for_flags(VexoEventLoop* loop, uint32_t wait, uint32_t* flags) {
    __atomic_store_n(&loop->slot_raised, 0, __ATOMIC_SEQ_CST);
    return xTaskNotifyWaitIndexed(kNotifySlot, 0, kAllFlags, flags, wait) == pdTRUE;
}

}  // namespace

void vexo_event_loop_notify_flags(VexoEventLoop* loop, uint32_t flags) {
    notify_flags_from(loop, flags, vexo_kernel_is_irq_or_masked());
}

// Inside the caller's critical section (the link's notify, subscribe, a re-queue).
void vexo_event_loop_item_notify(VexoEventLoopItem* item, bool from_isr) {
    vexo_assert(item->owner != nullptr);
    VexoEventLoop* loop = item->owner;
    // An item that is queued already merges this notification into its coming
    // processing. Its wake bit needs no new setting either: while an item is queued,
    // the bit is set or the loop is in a pass that sets it again before it waits (or,
    // stopped, sets it when it runs again).
    if (is_queued(item)) return;
    queue_item(loop, item);
    notify_flags_from(loop, VexoEventLoopFlagEvent, from_isr);
}

VexoEventLoop* vexo_event_loop_alloc(void) {
    VexoThread* thread = vexo_thread_get_current();
    vexo_check(thread != nullptr);

    auto* loop = vexo_alloc<VexoEventLoop>();
    loop->thread_id = vexo_thread_get_id(thread);
    vexo_event_loop_list_init(&loop->waiting_list.head);
    vexo_event_loop_list_init(&loop->timer_list.head);
    vexo_event_loop_list_init(&loop->timer_queue.head);

    // Bits left from an earlier user of the slot must not wake the new loop.
    (void)xTaskNotifyStateClearIndexed(nullptr, kNotifySlot);
    (void)ulTaskNotifyValueClearIndexed(nullptr, kNotifySlot, 0xFFFFFFFFu);

    if (vexo_thread_get_signal_callback(thread) == nullptr) {
        vexo_thread_set_signal_callback(thread, vexo_event_loop_signal_callback, loop);
    }
    loop->state = VexoEventLoopStateStopped;
    return loop;
}

void vexo_event_loop_free(VexoEventLoop* loop) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    vexo_check(loop->state == VexoEventLoopStateStopped);

    VexoThread* thread = vexo_thread_get_current();
    if (vexo_thread_get_signal_callback(thread) == vexo_event_loop_signal_callback) {
        vexo_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Releases the timers already freed; none may still run.
    vexo_event_loop_process_timer_queue(loop);
    vexo_check(vexo_event_loop_list_is_empty(&loop->timer_list.head));
    bool nothing_queued = loop->next_item == nullptr;
    {
        VEXO_CRITICAL_ENTER();
        nothing_queued = nothing_queued && vexo_event_loop_list_is_empty(&loop->waiting_list.head);
        VEXO_CRITICAL_EXIT();
    }
    vexo_check(nothing_queued);
    // An object still subscribed would keep pointing at this loop.
    vexo_check(loop->tree.root == nullptr);

    while (VexoEventLoopPendingQueueNode* node = loop->pending_queue.head) {
        loop->pending_queue.head = node->next;
        free(node);
    }
    loop->pending_queue.tail = nullptr;

    uint32_t flags = 0;
    if (wait_for_flags(loop, 0, &flags)) {
        vexo_log_print_format(VexoLogLevelDebug, kTag, "Some events were not processed: 0x%lx",
                              static_cast<unsigned long>(flags));
    }
    free(loop);
}

void vexo_event_loop_run(VexoEventLoop* loop) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    vexo_event_loop_init_tick(loop);
    loop->state = VexoEventLoopStateRunning;
    resume_left_work(loop);

    for (;;) {
        // The loop's own Event bit makes the wait return at once, with the slot's bits
        // added to it, as if it had been set in the slot; with no bit raised since the
        // last wait, that wait would find none, and is left out.
        const bool event_again = loop->event_again;
        loop->event_again = false;
        uint32_t flags = 0;
        bool notified = false;
        if (!event_again) {
            const uint32_t timer_wait = vexo_event_loop_get_timer_wait_time(loop);
            const uint32_t tick_wait = vexo_event_loop_get_tick_wait_time(loop);
            notified = wait_for_flags(loop, timer_wait < tick_wait ? timer_wait : tick_wait, &flags);
        } else if (__atomic_load_n(&loop->slot_raised, __ATOMIC_SEQ_CST) != 0) {
            notified = wait_for_flags(loop, 0, &flags);
        }
        if (event_again) flags |= VexoEventLoopFlagEvent;
        if (notified || event_again) {
            if ((flags & VexoEventLoopFlagStop) != 0) {
                loop->state = VexoEventLoopStateStopped;
                return;
            }
            if ((flags & VexoEventLoopFlagEvent) != 0) process_waiting_item(loop);
            if ((flags & VexoEventLoopFlagTimer) != 0) vexo_event_loop_process_timer_queue(loop);
            if ((flags & VexoEventLoopFlagPending) != 0) process_pending(loop);
            if ((flags & VexoEventLoopFlagCustom) != 0) process_custom(loop);
        }
        // Without timers or a tick (a service's usual loop) there is nothing to ask.
        if (vexo_event_loop_list_is_empty(&loop->timer_list.head) && loop->tick.callback == nullptr) continue;
        if (!vexo_event_loop_process_expired_timers(loop)) vexo_event_loop_process_tick(loop);
    }
}

void vexo_event_loop_stop(VexoEventLoop* loop) {
    vexo_check(loop != nullptr);
    vexo_event_loop_notify_flags(loop, VexoEventLoopFlagStop);
}

void vexo_event_loop_subscribe_message_queue(VexoEventLoop* loop, VexoMessageQueue* message_queue,
                                             VexoEventLoopEvent event, VexoEventLoopEventCallback callback,
                                             void* context) {
    vexo_event_loop_object_subscribe(loop, message_queue, &vexo_message_queue_event_loop_contract, event, callback,
                                     context);
}

void vexo_event_loop_subscribe_semaphore(VexoEventLoop* loop, VexoSemaphore* semaphore, VexoEventLoopEvent event,
                                         VexoEventLoopEventCallback callback, void* context) {
    vexo_event_loop_object_subscribe(loop, semaphore, &vexo_semaphore_event_loop_contract, event, callback, context);
}

void vexo_event_loop_subscribe_stream_buffer(VexoEventLoop* loop, VexoStreamBuffer* stream_buffer,
                                             VexoEventLoopEvent event, VexoEventLoopEventCallback callback,
                                             void* context) {
    vexo_event_loop_object_subscribe(loop, stream_buffer, &vexo_stream_buffer_event_loop_contract, event, callback,
                                     context);
}

void vexo_event_loop_object_subscribe(VexoEventLoop* loop, VexoEventLoopObject* object,
                                      const VexoEventLoopContract* contract, VexoEventLoopEvent event,
                                      VexoEventLoopEventCallback callback, void* context) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    vexo_check(object != nullptr);
    vexo_assert(contract != nullptr);
    vexo_check(callback != nullptr);

    VEXO_CRITICAL_ENTER();
    vexo_check(vexo_event_loop_tree_find(&loop->tree, object) == nullptr);
    auto* item = vexo_alloc<VexoEventLoopItem>();
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    vexo_event_loop_tree_insert(&loop->tree, item);

    VexoEventLoopLink* link = contract->get_link(object);
    VexoEventLoopItem** slot = link_slot(link, event);
    vexo_check(*slot == nullptr);
    item->queued = link_queued_flag(link, event);
    __atomic_store_n(item->queued, 0, __ATOMIC_RELAXED);
    __atomic_store_n(slot, item, __ATOMIC_RELAXED);  // read outside the section by notify

    // An object that is ready already is processed without waiting for a change.
    if ((event & VexoEventLoopEventFlagEdge) == 0 && contract->get_level(object, event & VexoEventLoopEventMask)) {
        vexo_event_loop_item_notify(item, __vexo_critical_info.from_isr);
    }
    VEXO_CRITICAL_EXIT();
}

void vexo_event_loop_unsubscribe(VexoEventLoop* loop, VexoEventLoopObject* object) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));

    VEXO_CRITICAL_ENTER();
    VexoEventLoopItem* item = vexo_event_loop_tree_remove(&loop->tree, object);
    vexo_check(item != nullptr);
    vexo_check(item->owner == loop);

    VexoEventLoopItem** slot = link_slot(item->contract->get_link(object), item->event);
    vexo_check(*slot == item);
    __atomic_store_n(slot, nullptr, __ATOMIC_RELAXED);

    if (vexo_event_loop_list_is_linked(&item->waiting)) {
        unqueue_item(item);
    } else if (item == loop->next_item) {
        loop->next_item = nullptr;
        __atomic_store_n(item->queued, 0, __ATOMIC_RELAXED);
    }
    if (item == loop->current_item) {
        item->owner = nullptr;  // freed once its callback has returned
    } else {
        free(item);
    }
    VEXO_CRITICAL_EXIT();
}

bool vexo_event_loop_is_subscribed(VexoEventLoop* loop, VexoEventLoopObject* object) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    VEXO_CRITICAL_ENTER();
    const bool subscribed = vexo_event_loop_tree_find(&loop->tree, object) != nullptr;
    VEXO_CRITICAL_EXIT();
    return subscribed;
}

void vexo_event_loop_pend_callback(VexoEventLoop* loop, VexoEventLoopPendingCallback callback, void* context) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    vexo_check(callback != nullptr);

    auto* node = vexo_alloc<VexoEventLoopPendingQueueNode>();
    node->item.callback = callback;
    node->item.context = context;
    PendingQueue& queue = loop->pending_queue;
    if (queue.tail != nullptr) {
        queue.tail->next = node;
    } else {
        EVENT_LOOP_CHECK(queue.head == nullptr);
        queue.head = node;
    }
    queue.tail = node;
    vexo_event_loop_notify_flags(loop, VexoEventLoopFlagPending);
}

void vexo_event_loop_set_custom_event_callback(VexoEventLoop* loop, VexoEventLoopCustomCallback callback,
                                               void* context) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    vexo_check(callback != nullptr);
    loop->custom.callback = callback;
    loop->custom.context = context;

    bool raised = false;
    {
        VEXO_CRITICAL_ENTER();
        raised = loop->custom.events != 0;
        VEXO_CRITICAL_EXIT();
    }
    if (raised) vexo_event_loop_notify_flags(loop, VexoEventLoopFlagCustom);
}

void vexo_event_loop_set_custom_event(VexoEventLoop* loop, uint32_t events) {
    vexo_check(loop != nullptr);
    {
        VEXO_CRITICAL_ENTER();
        loop->custom.events |= events;
        VEXO_CRITICAL_EXIT();
    }
    vexo_event_loop_notify_flags(loop, VexoEventLoopFlagCustom);
}

void vexo_event_loop_set_tick(VexoEventLoop* loop, uint32_t interval, VexoEventLoopTickCallback callback,
                              void* context) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    vexo_event_loop_init_tick(loop);
}

bool vexo_event_loop_signal_callback(uint32_t signal, void* argument, void* context) {
    (void)argument;
    vexo_assert(context != nullptr);
    if (signal != kSignalExit) return false;
    vexo_event_loop_stop(static_cast<VexoEventLoop*>(context));
    return true;
}

}  // extern "C"
