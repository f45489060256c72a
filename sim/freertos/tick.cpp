// Ticks and delays: the tick count, tasks whose time has come, round robin among equals on
// the tick, tickless idle's view of the kernel, timeouts.
#include "cpu/cpu.h"
#include "freertos/tasks_i.h"
#include "task.h"

namespace sim::kernel {

bool has_timed_wait() { return !s().delayed.empty(); }

// Tickless idle: only the idle task can run and nothing is due before the next delayed
// task's tick (nothing else runs on a tick: round robin needs a second ready task).
uint64_t idle_ticks() {
    Scheduler& k = s();
    if (!k.started || k.ending || k.suspended > 0 || k.yield_pending || k.current != k.idle) return 0;
    if (k.ready_mask != 1u << tskIDLE_PRIORITY || k.ready[tskIDLE_PRIORITY].size() != 1) return 0;
    if (k.delayed.empty()) return UINT64_MAX;
    const uint64_t wake = k.delayed.begin()->first;
    return wake > k.ticks ? wake - k.ticks : 0;
}

void step_ticks(uint64_t ticks) {
    Scheduler& k = s();
    configASSERT(k.delayed.empty() || k.ticks + ticks < k.delayed.begin()->first);
    k.ticks += ticks;
}

namespace {

// Moves tasks whose time has come to the ready lists; true when one outranks the
// running task.
bool wake_due_tasks() {
    bool higher = false;
    Scheduler& k = s();
    while (!k.delayed.empty() && k.delayed.begin()->first <= k.ticks) {
        Tcb* task = k.delayed.begin()->second;
        k.delayed.erase(k.delayed.begin());
        task->delayed = false;
        remove_waiter(task);
        task->woken_by_event = false;
        add_ready(task);
        if (k.current == nullptr || task->priority > k.current->priority) higher = true;
    }
    return higher;
}

}  // namespace

bool increment_tick() {
    Scheduler& k = s();
    if (k.suspended > 0) {
        ++k.pended_ticks;
        return false;
    }
    ++k.ticks;
    bool yield = wake_due_tasks();
    if (k.current != nullptr && k.ready[k.current->priority].size() > 1) {
        rotate_current();
        yield = true;
    }
    if (k.yield_pending) yield = true;
    return yield;
}

void set_initial_tick_count(TickType_t ticks) {
    if (s().started) cpu::sim_fault("the initial tick count is set before the scheduler starts");
    s().ticks = ticks;
}

// Port: the tick, called from the port layer.
bool tick() { return increment_tick(); }

}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

void vTaskDelay(TickType_t xTicksToDelay) {
    api_enter("vTaskDelay");
    if (xTicksToDelay == 0) {
        vPortYield();
        return;
    }
    block_current(nullptr, xTicksToDelay);
}

TickType_t xTaskGetTickCount(void) {
    cpu::require_token("xTaskGetTickCount");
    return static_cast<TickType_t>(s().ticks);
}

TickType_t xTaskGetTickCountFromISR(void) {
    cpu::require_token("xTaskGetTickCountFromISR");
    return static_cast<TickType_t>(s().ticks);
}

void vTaskSetTimeOutState(TimeOut_t* pxTimeOut) {
    cpu::require_token("vTaskSetTimeOutState");
    pxTimeOut->xOverflowCount = static_cast<BaseType_t>(s().ticks >> 32);
    pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(s().ticks);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait) {
    cpu::require_token("xTaskCheckForTimeOut");
    if (*pxTicksToWait == portMAX_DELAY) return pdFALSE;
    uint64_t entered = (static_cast<uint64_t>(static_cast<uint32_t>(pxTimeOut->xOverflowCount)) << 32) |
                       pxTimeOut->xTimeOnEntering;
    uint64_t elapsed = s().ticks - entered;
    if (elapsed < *pxTicksToWait) {
        *pxTicksToWait -= static_cast<TickType_t>(elapsed);
        vTaskSetTimeOutState(pxTimeOut);
        return pdFALSE;
    }
    *pxTicksToWait = 0;
    return pdTRUE;
}

}  // extern "C"
