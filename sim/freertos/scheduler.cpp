// The kernel's scheduler core on the simulated CPU: strict priorities, pre-emption, the
// ready and wait lists, blocking and waking, critical sections, mutex priority
// inheritance and the context switch.
#include <algorithm>

#include "cpu/cpu.h"
#include "freertos/tasks_i.h"

namespace sim::kernel {

Scheduler* g_scheduler = nullptr;

Scheduler& make_scheduler() {
    if (g_scheduler == nullptr) g_scheduler = new Scheduler();
    return *g_scheduler;
}

Tcb* tcb_of(TaskHandle_t handle) {
    if (handle == nullptr) return s().current;
    auto* block = reinterpret_cast<StaticTask_t*>(handle);
    return static_cast<Tcb*>(block->pvKernel);
}

Tcb* live_tcb(TaskHandle_t handle, const char* what) {
    Tcb* task = tcb_of(handle);
    if (task == nullptr) cpu::sim_fault("%s: not a live task", what);
    return task;
}

void remove_ready(Tcb* task) {
    auto& list = s().ready[task->priority];
    auto it = std::find(list.begin(), list.end(), task);
    if (it != list.end()) list.erase(it);
    if (list.empty()) s().ready_mask &= ~(1u << task->priority);
}

void add_ready(Tcb* task) {
    task->state = TaskState::Ready;
    s().ready[task->priority].push_back(task);
    s().ready_mask |= 1u << task->priority;
}

bool is_ready_listed(Tcb* task) {
    auto& list = s().ready[task->priority];
    return std::find(list.begin(), list.end(), task) != list.end();
}

void remove_delayed(Tcb* task) {
    if (task->delayed) {
        s().delayed.erase(task->delay_entry);
        task->delayed = false;
    }
}

void insert_waiter(WaitList& list, Tcb* task) {
    auto it = std::find_if(list.waiters.begin(), list.waiters.end(),
                           [task](Tcb* other) { return other->priority < task->priority; });
    list.waiters.insert(it, task);
    task->waiting_on = &list;
}

void remove_waiter(Tcb* task) {
    if (task->waiting_on != nullptr) {
        auto& waiters = task->waiting_on->waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), task), waiters.end());
        task->waiting_on = nullptr;
    }
}

void change_priority(Tcb* task, UBaseType_t priority) {
    if (task->priority == priority) return;
    bool listed = task->state == TaskState::Ready && is_ready_listed(task);
    if (listed) remove_ready(task);
    WaitList* waiting = task->waiting_on;
    if (waiting != nullptr) remove_waiter(task);
    task->priority = priority;
    if (waiting != nullptr) insert_waiter(*waiting, task);
    if (listed) {
        s().ready[priority].push_back(task);
        s().ready_mask |= 1u << priority;
    }
}

Tcb* highest_ready() {
    static_assert(configMAX_PRIORITIES <= 32, "a bit of ready_mask a priority");
    const uint32_t mask = s().ready_mask;
    if (mask == 0) cpu::sim_fault("no task is ready, not even the idle task");
    return s().ready[31 - __builtin_clz(mask)].front();
}

// Moves the running task behind the other ready tasks of its priority.
void rotate_current() {
    Tcb* cur = s().current;
    if (cur == nullptr || cur->state != TaskState::Ready) return;
    auto& list = s().ready[cur->priority];
    if (list.size() > 1 && list.front() == cur) std::rotate(list.begin(), list.begin() + 1, list.end());
}

void account_run_time() {
    uint64_t now = cpu::cycles();
    if (s().current != nullptr) s().current->run_time += static_cast<uint32_t>(now - s().switched_in_at);
    s().switched_in_at = now;
}

UBaseType_t WaitList::highest_priority() const { return waiters.empty() ? 0 : waiters.front()->priority; }

Tcb* current() { return s().current; }
TaskHandle_t handle_of(Tcb* task) { return task ? reinterpret_cast<TaskHandle_t>(task->block) : nullptr; }
UBaseType_t priority_of(Tcb* task) { return task->priority; }
bool scheduler_suspended() { return s().suspended > 0; }

void request_switch() {
    if (in_isr()) {
        s().yield_pending = true;
        return;
    }
    cpu::set_pending(cpu::kExceptionPendSV, true);
}

void prepare_block(const Critical& critical, WaitList* list, TickType_t ticks) {
    Scheduler& k = s();
    Tcb* cur = k.current;
    configASSERT(cur != nullptr && !in_isr() && critical.from_unmasked());
    configASSERT(k.suspended == 0 && !cpu::primask());
    remove_ready(cur);
    cur->state = TaskState::Blocked;
    cur->woken_by_event = false;
    if (list != nullptr) insert_waiter(*list, cur);
    if (ticks != portMAX_DELAY) {
        cur->delay_entry = k.delayed.emplace(k.ticks + ticks, cur);
        cur->delayed = true;
    } else if (list != nullptr && list->holder != nullptr) {
        check_mutex_cycle(cur);
    }
    cpu::set_pending(cpu::kExceptionPendSV, true);
}

bool woken_by_event() { return s().current->woken_by_event; }

bool block_current(WaitList* list, TickType_t ticks) {
    {
        Critical critical;
        prepare_block(critical, list, ticks);
    }
    return woken_by_event();
}

void wake_task(Tcb* task, bool by_event, BaseType_t* higher) {
    remove_waiter(task);
    remove_delayed(task);
    task->woken_by_event = by_event;
    add_ready(task);
    if (s().current != nullptr && task->priority > s().current->priority) {
        if (higher != nullptr) *higher = pdTRUE;
        s().yield_pending = true;
    }
}

Tcb* wake_one(WaitList& list, BaseType_t* higher) {
    if (list.empty()) return nullptr;
    Tcb* task = list.waiters.front();
    wake_task(task, true, higher);
    return task;
}

void mutex_taken(Tcb* holder) {
    if (holder != nullptr) ++holder->mutexes_held;
}

bool priority_inherit(Tcb* holder) {
    Tcb* cur = s().current;
    if (holder == nullptr || cur == nullptr) return false;
    if (holder->priority < cur->priority) {
        change_priority(holder, cur->priority);
        return true;
    }
    return holder->base_priority < cur->priority;
}

bool priority_disinherit(Tcb* holder) {
    if (holder == nullptr) return false;
    configASSERT(holder->mutexes_held > 0);
    --holder->mutexes_held;
    if (holder->priority != holder->base_priority && holder->mutexes_held == 0) {
        change_priority(holder, holder->base_priority);
        return true;
    }
    return false;
}

void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting_priority) {
    if (holder == nullptr) return;
    UBaseType_t wanted = std::max(holder->base_priority, highest_waiting_priority);
    if (holder->priority != wanted && holder->mutexes_held == 1) change_priority(holder, wanted);
}

// The timer service task, when the timers are linked in.
void timer_task_create() __attribute__((weak));

// ---- Port: the context switch, called from the port layer.
void switch_context() {
    Scheduler& k = s();
    if (k.suspended > 0) {
        k.yield_pending = true;
        return;
    }
    k.yield_pending = false;
    if (k.ending) {
        // Back to the caller of vTaskStartScheduler; no task runs again.
        account_run_time();
        k.started = false;
        k.current = nullptr;
        cpu::context_switch(k.reset_context);
        return;
    }
    Tcb* previous = k.current;
    Tcb* next = highest_ready();
    if (next == previous) return;
    account_run_time();
    k.current = next;
    if (previous == k.idle) k.idle_settled = true;
    if (previous != nullptr && previous->state == TaskState::Deleted) {
        // A task that deleted itself: nothing runs on it again.
        task_release(previous);
        cpu::context_exit(next->context);
    }
    if (next == k.idle && previous != nullptr && k.idle_settled) {
        // The idle task's loop runs on this host thread until a task is chosen again:
        // this one (which goes on at once) or another (to which this host thread hands
        // over, as the idle task's would). The hand-over to the idle task's own host
        // thread and back, most of what a wait costs the host, is saved; nothing the
        // firmware sees changes.
        cpu::run_borrowed([] {
            while (s().current == s().idle) idle_pass();
        });
        return;
    }
    cpu::context_switch(next->context);
}

void rotate_running_task() { rotate_current(); }


}  // namespace sim::kernel
