// Event groups: 24 event bits that tasks wait on, for all or any of a set, optionally
// clearing them when the wait is met. Interrupts set and clear through the timer task.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "event_groups.h"
#include "freertos/kernel.h"
#include "timers.h"

namespace sim::kernel {
namespace {

constexpr EventBits_t kReservedBits = ~eventGROUP_USABLE_BITS;

// One task's wait, on that task's stack for as long as it waits.
struct Waiter {
    Tcb* task = nullptr;
    EventBits_t wanted = 0;
    bool all = false;
    bool clear = false;
    bool met = false;       // set by the task that made it ready
    EventBits_t result = 0;  // the bits when the wait was met
};

struct EventGroup {
    EventBits_t bits = 0;
    WaitList blocked;              // the tasks asleep on the group
    std::vector<Waiter*> waiters;  // their waits, in arrival order
};

EventGroup* group_of(EventGroupHandle_t handle, const char* what) {
    if (handle == nullptr) cpu::sim_fault("%s: null event group", what);
    auto* g = static_cast<EventGroup*>(reinterpret_cast<StaticEventGroup_t*>(handle)->pvKernel);
    if (g == nullptr) cpu::sim_fault("%s: not a live event group", what);
    return g;
}

bool condition_met(EventBits_t bits, EventBits_t wanted, bool all) {
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

bool is_blocked_on(const EventGroup* g, Tcb* task) {
    return std::find(g->blocked.waiters.begin(), g->blocked.waiters.end(), task) != g->blocked.waiters.end();
}

void forget(EventGroup* g, Waiter* w) {
    g->waiters.erase(std::remove(g->waiters.begin(), g->waiters.end(), w), g->waiters.end());
}

// Inside a Critical: makes ready every sleeping waiter whose wait the bits now meet, then
// clears what they asked to clear. A waiter made ready is told its result here, so it
// never needs the group again.
void release_waiters(EventGroup* g, BaseType_t* higher) {
    EventBits_t to_clear = 0;
    for (auto it = g->waiters.begin(); it != g->waiters.end();) {
        Waiter* w = *it;
        // A waiter whose time ran out but who has not run yet tests the bits itself.
        if (is_blocked_on(g, w->task) && condition_met(g->bits, w->wanted, w->all)) {
            w->met = true;
            w->result = g->bits;
            if (w->clear) to_clear |= w->wanted;
            it = g->waiters.erase(it);
            wake_task(w->task, true, higher);
        } else {
            ++it;
        }
    }
    g->bits &= ~to_clear;
}

void deferred_set(void* handle, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(handle), static_cast<EventBits_t>(bits));
}

void deferred_clear(void* handle, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(handle), static_cast<EventBits_t>(bits));
}

}  // namespace
}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    api_enter("xEventGroupCreateStatic");
    configASSERT(pxEventGroupBuffer != nullptr);
    auto* g = new EventGroup();
    memset(pxEventGroupBuffer, 0, sizeof *pxEventGroupBuffer);
    pxEventGroupBuffer->pvKernel = g;
    g->blocked.kind = "event group";
    g->blocked.object = pxEventGroupBuffer;
    return reinterpret_cast<EventGroupHandle_t>(pxEventGroupBuffer);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    api_enter("xEventGroupSetBits");
    EventGroup* g = group_of(xEventGroup, "xEventGroupSetBits");
    configASSERT((uxBitsToSet & kReservedBits) == 0);
    Critical critical;
    g->bits |= uxBitsToSet;
    BaseType_t higher = pdFALSE;
    release_waiters(g, &higher);
    const EventBits_t result = g->bits;
    if (higher) request_switch();
    // The switch to a woken waiter happens when the critical section ends; from then on
    // the group may be gone.
    return result;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    api_enter("xEventGroupClearBits");
    EventGroup* g = group_of(xEventGroup, "xEventGroupClearBits");
    configASSERT((uxBitsToClear & kReservedBits) == 0);
    Critical critical;
    const EventBits_t before = g->bits;
    g->bits &= ~uxBitsToClear;
    return before;
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    api_enter("xEventGroupWaitBits");
    EventGroup* g = group_of(xEventGroup, "xEventGroupWaitBits");
    configASSERT(!in_isr());
    configASSERT(uxBitsToWaitFor != 0 && (uxBitsToWaitFor & kReservedBits) == 0);
    Waiter self;
    self.task = current();
    self.wanted = uxBitsToWaitFor;
    self.all = xWaitForAllBits != pdFALSE;
    self.clear = xClearOnExit != pdFALSE;
    TimeOut_t timeout{};
    bool waiting = false;
    for (;;) {
        Critical critical;
        // Made ready by a setter (or by the group's deletion): the group is not touched again.
        if (self.met) return self.result;
        const EventBits_t bits = g->bits;
        if (condition_met(bits, self.wanted, self.all)) {
            if (waiting) forget(g, &self);
            if (self.clear) g->bits &= ~self.wanted;
            return bits;
        }
        if (xTicksToWait == 0) {
            if (waiting) forget(g, &self);
            return bits;
        }
        if (!waiting) {
            vTaskSetTimeOutState(&timeout);
            g->waiters.push_back(&self);
            waiting = true;
        } else if (xTaskCheckForTimeOut(&timeout, &xTicksToWait)) {
            forget(g, &self);
            return bits;
        }
        prepare_block(critical, &g->blocked, xTicksToWait);
    }
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    api_enter("xEventGroupGetBitsFromISR");
    EventGroup* g = group_of(xEventGroup, "xEventGroupGetBitsFromISR");
    Critical critical;
    return g->bits;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    api_enter("xEventGroupSetBitsFromISR");
    group_of(xEventGroup, "xEventGroupSetBitsFromISR");
    configASSERT((uxBitsToSet & kReservedBits) == 0);
    return xTimerPendFunctionCallFromISR(deferred_set, xEventGroup, uxBitsToSet, pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    api_enter("xEventGroupClearBitsFromISR");
    group_of(xEventGroup, "xEventGroupClearBitsFromISR");
    configASSERT((uxBitsToClear & kReservedBits) == 0);
    return xTimerPendFunctionCallFromISR(deferred_clear, xEventGroup, uxBitsToClear, nullptr);
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    api_enter("vEventGroupDelete");
    EventGroup* g = group_of(xEventGroup, "vEventGroupDelete");
    Critical critical;
    BaseType_t higher = pdFALSE;
    // Every waiter gets 0, also one whose time ran out but who has not run yet.
    for (Waiter* w : g->waiters) {
        w->met = true;
        w->result = 0;
        if (is_blocked_on(g, w->task)) wake_task(w->task, true, &higher);
    }
    reinterpret_cast<StaticEventGroup_t*>(xEventGroup)->pvKernel = nullptr;
    delete g;
    if (higher) request_switch();
}

}  // extern "C"
