// Event-loop timers and the loop's tick. Requests are recorded on the owner thread and
// applied by the loop on the same thread, so nothing here needs a lock; the one critical
// section keeps the tick count still while the insertion point is searched.
#include "core/event_loop_timer.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/event_loop_i.h"
#include "core/kernel.h"
#include "core/memmgr.h"

namespace {

VexoEventLoopTimer* timer_of_list(VexoEventLoopListNode* node) {
    return reinterpret_cast<VexoEventLoopTimer*>(reinterpret_cast<uint8_t*>(node) -
                                                 offsetof(VexoEventLoopTimer, list_node));
}

VexoEventLoopTimer* timer_of_queue(VexoEventLoopListNode* node) {
    return reinterpret_cast<VexoEventLoopTimer*>(reinterpret_cast<uint8_t*>(node) -
                                                 offsetof(VexoEventLoopTimer, queue_node));
}

// Ticks left of a period that began at `start`, 0 once it has passed; correct across the
// wrap of the tick counter.
uint32_t remaining_time(uint32_t start, uint32_t interval, uint32_t now) {
    const uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

uint32_t remaining_time(const VexoEventLoopTimer* timer, uint32_t now) {
    return remaining_time(timer->start_time, timer->interval, now);
}

void check_owner(const VexoEventLoopTimer* timer) {
    vexo_check(timer != nullptr);
    vexo_check(vexo_event_loop_is_owner(timer->owner));
}

// Into the active list after every timer due no later than it (equal remaining times
// fire in the order they were scheduled). Searched from the end: a timer rescheduled for
// a whole period usually goes last.
void schedule(VexoEventLoop* loop, VexoEventLoopTimer* timer) {
    VexoEventLoopListNode* head = &loop->timer_list.head;
    VexoEventLoopListNode* position = head->prev;
    {
        VEXO_CRITICAL_ENTER();
        const uint32_t now = vexo_get_tick();
        const uint32_t remaining = remaining_time(timer, now);
        while (position != head && remaining_time(timer_of_list(position), now) > remaining) {
            position = position->prev;
        }
        VEXO_CRITICAL_EXIT();
    }
    vexo_event_loop_list_insert_after(position, &timer->list_node);
}

// The latest request replaces one still waiting, and queues behind the other timers'.
void request(VexoEventLoopTimer* timer, VexoEventLoopTimerRequest request) {
    VexoEventLoop* loop = timer->owner;
    if (timer->request != VexoEventLoopTimerRequestNone) {
        vexo_check(timer->request != VexoEventLoopTimerRequestFree);
        vexo_event_loop_list_remove(&timer->queue_node);
    }
    timer->request = request;
    vexo_event_loop_list_push_back(&loop->timer_queue.head, &timer->queue_node);
    vexo_event_loop_notify_flags(loop, VexoEventLoopFlagTimer);
}

}  // namespace

extern "C" {

VexoEventLoopTimer* vexo_event_loop_timer_alloc(VexoEventLoop* loop, VexoEventLoopTimerCallback callback,
                                                VexoEventLoopTimerType type, void* context) {
    vexo_check(loop != nullptr);
    vexo_check(vexo_event_loop_is_owner(loop));
    vexo_check(callback != nullptr);
    vexo_check(type == VexoEventLoopTimerTypeOnce || type == VexoEventLoopTimerTypePeriodic);

    auto* timer = vexo_alloc<VexoEventLoopTimer>();
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VexoEventLoopTimerTypePeriodic;
    return timer;
}

void vexo_event_loop_timer_start(VexoEventLoopTimer* timer, uint32_t interval) {
    check_owner(timer);
    vexo_check(timer->request != VexoEventLoopTimerRequestFree);
    timer->next_interval = interval;
    request(timer, VexoEventLoopTimerRequestStart);
}

void vexo_event_loop_timer_stop(VexoEventLoopTimer* timer) {
    check_owner(timer);
    request(timer, VexoEventLoopTimerRequestStop);
}

void vexo_event_loop_timer_free(VexoEventLoopTimer* timer) {
    check_owner(timer);
    request(timer, VexoEventLoopTimerRequestFree);
}

bool vexo_event_loop_timer_is_running(const VexoEventLoopTimer* timer) {
    vexo_check(timer != nullptr);
    return timer->active;
}

uint32_t vexo_event_loop_get_timer_wait_time(VexoEventLoop* loop) {
    VexoEventLoopListNode* head = &loop->timer_list.head;
    if (vexo_event_loop_list_is_empty(head)) return VexoWaitForever;
    return remaining_time(timer_of_list(head->next), vexo_get_tick());
}

void vexo_event_loop_process_timer_queue(VexoEventLoop* loop) {
    while (VexoEventLoopListNode* node = vexo_event_loop_list_pop_front(&loop->timer_queue.head)) {
        VexoEventLoopTimer* timer = timer_of_queue(node);
        if (timer->active) vexo_event_loop_list_remove(&timer->list_node);
        switch (timer->request) {
            case VexoEventLoopTimerRequestStart:
                // The period counts from now, not from the call of start.
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = vexo_get_tick();
                timer->request = VexoEventLoopTimerRequestNone;
                schedule(loop, timer);
                break;
            case VexoEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = VexoEventLoopTimerRequestNone;
                break;
            case VexoEventLoopTimerRequestFree:
                free(timer);
                break;
            default:
                vexo_crash(VEXO_CRASH_CODE_FATAL);
        }
    }
}

bool vexo_event_loop_process_expired_timers(VexoEventLoop* loop) {
    VexoEventLoopListNode* head = &loop->timer_list.head;
    if (vexo_event_loop_list_is_empty(head)) return false;
    VexoEventLoopTimer* timer = timer_of_list(head->next);
    const uint32_t now = vexo_get_tick();
    if (remaining_time(timer, now) != 0) return false;
    // A stop or free waiting to be applied wins over the expiry.
    if (timer->request == VexoEventLoopTimerRequestStop || timer->request == VexoEventLoopTimerRequestFree) {
        return false;
    }

    vexo_event_loop_list_remove(&timer->list_node);
    if (timer->periodic) {
        // Whole periods only, so the timer keeps its phase and fires once however far
        // behind it fell. With interval 0 it stays due (as the chip's division by 0
        // gives 0).
        if (timer->interval != 0) timer->start_time += ((now - timer->start_time) / timer->interval) * timer->interval;
        schedule(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

void vexo_event_loop_init_tick(VexoEventLoop* loop) {
    if (loop->tick.callback != nullptr) loop->tick.prev_time = vexo_get_tick();
}

uint32_t vexo_event_loop_get_tick_wait_time(VexoEventLoop* loop) {
    if (loop->tick.callback == nullptr) return VexoWaitForever;
    return remaining_time(loop->tick.prev_time, loop->tick.interval, vexo_get_tick());
}

void vexo_event_loop_process_tick(VexoEventLoop* loop) {
    if (loop->tick.callback == nullptr) return;
    if (vexo_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

}  // extern "C"
