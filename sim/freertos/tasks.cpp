// The kernel's scheduler and task services on the simulated CPU: strict priorities,
// pre-emption, round-robin among equals on the tick, delays, suspension, notifications,
// thread-local storage, statistics.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core_cm4.h"
#include "cpu/cpu.h"
#include "freertos/kernel.h"
#include "task.h"

namespace sim::kernel {

enum class TaskState { Ready, Blocked, Suspended, Deleted };

struct Tcb {
    StaticTask_t* block = nullptr;
    TaskFunction_t entry = nullptr;
    void* parameter = nullptr;
    UBaseType_t priority = 0;
    UBaseType_t base_priority = 0;
    UBaseType_t mutexes_held = 0;
    UBaseType_t number = 0;
    TaskState state = TaskState::Ready;

    WaitList* waiting_on = nullptr;
    bool delayed = false;
    std::multimap<uint64_t, Tcb*>::iterator delay_entry;
    bool woken_by_event = false;

    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};

    uint32_t run_time = 0;
    StackType_t* stack = nullptr;
    uint32_t stack_depth = 0;
    cpu::Context* context = nullptr;
};

namespace {

constexpr uint8_t kNotWaiting = 0;
constexpr uint8_t kWaitingNotification = 1;
constexpr uint8_t kNotified = 2;

struct Scheduler {
    std::array<std::deque<Tcb*>, configMAX_PRIORITIES> ready;
    std::multimap<uint64_t, Tcb*> delayed;  // by the tick they wake at
    std::vector<Tcb*> tasks;                // every task not deleted, in creation order
    Tcb* current = nullptr;
    Tcb* idle = nullptr;
    bool started = false;
    UBaseType_t suspended = 0;
    bool yield_pending = false;
    uint64_t ticks = configINITIAL_TICK_COUNT;
    uint64_t pended_ticks = 0;
    UBaseType_t next_number = 1;
    uint64_t switched_in_at = 0;
    UBaseType_t critical_nesting = 0;
    cpu::Context* reset_context = nullptr;  // the caller of vTaskStartScheduler
    bool ending = false;
};

Scheduler& s() {
    static Scheduler* scheduler = new Scheduler();
    return *scheduler;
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
}

void add_ready(Tcb* task) {
    task->state = TaskState::Ready;
    s().ready[task->priority].push_back(task);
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
    if (listed) s().ready[priority].push_back(task);
}

Tcb* highest_ready() {
    for (int p = configMAX_PRIORITIES - 1; p >= 0; --p) {
        if (!s().ready[p].empty()) return s().ready[p].front();
    }
    cpu::sim_fault("no task is ready, not even the idle task");
}

// Moves the running task behind the other ready tasks of its priority.
void rotate_current() {
    Tcb* cur = s().current;
    if (cur == nullptr || cur->state != TaskState::Ready) return;
    auto& list = s().ready[cur->priority];
    if (list.size() > 1 && list.front() == cur) {
        list.pop_front();
        list.push_back(cur);
    }
}

const char* state_name(Tcb* task) {
    if (task == s().current && task->state == TaskState::Ready) return "running";
    switch (task->state) {
        case TaskState::Ready: return "ready";
        case TaskState::Blocked: return "blocked";
        case TaskState::Suspended: return "suspended";
        case TaskState::Deleted: return "deleted";
    }
    return "?";
}

// What a blocked task waits on: " on mutex 0x... held by "name"".
std::string wait_text(const Tcb* task) {
    const WaitList* list = task->waiting_on;
    if (list == nullptr) return "";
    char text[160];
    snprintf(text, sizeof text, " on %s %p", list->kind, list->object);
    std::string result = text;
    if (list->holder != nullptr) {
        const Tcb* holder = *list->holder;
        result += holder != nullptr ? std::string(" held by \"") + holder->block->ucName + "\"" : " (free)";
    }
    return result;
}

void dump_tasks(FILE* out) {
    Scheduler& k = s();
    fprintf(out, "sim: kernel tick %llu, scheduler %s\n", static_cast<unsigned long long>(k.ticks),
            !k.started ? "not started" : k.suspended ? "suspended" : "running");
    for (Tcb* t : k.tasks) {
        fprintf(out, "sim:   task \"%s\" priority %u (base %u) %s", t->block->ucName,
                static_cast<unsigned>(t->priority), static_cast<unsigned>(t->base_priority), state_name(t));
        if (t->delayed) fprintf(out, " until tick %llu", static_cast<unsigned long long>(t->delay_entry->first));
        fprintf(out, "%s\n", wait_text(t).c_str());
    }
}

// The task waits without a time limit on a mutex whose holder waits the same way on
// another mutex, and so on back to the task: nothing can ever wake any of them. Checked
// each time a task starts such a wait, the only moment such a cycle can close.
void check_mutex_cycle(Tcb* waiter) {
    Scheduler& k = s();
    std::vector<Tcb*> chain{waiter};
    for (Tcb* t = waiter; chain.size() <= k.tasks.size();) {
        const WaitList* list = t->waiting_on;
        if (list == nullptr || list->holder == nullptr || t->delayed || t->state != TaskState::Blocked) return;
        Tcb* holder = *list->holder;
        if (holder == nullptr) return;
        if (holder == waiter) break;
        if (std::find(chain.begin(), chain.end(), holder) != chain.end()) return;
        chain.push_back(holder);
        t = holder;
    }
    if (chain.size() > k.tasks.size()) return;
    std::string details;
    for (const Tcb* t : chain) {
        details += std::string("sim:   task \"") + t->block->ucName + "\" waits without limit" + wait_text(t) + "\n";
    }
    cpu::watchdog_end("tasks wait without limit on mutexes held by each other (a deadlock)", details.c_str());
}

bool has_timed_wait() { return !s().delayed.empty(); }

// Tickless idle: only the idle task can run and nothing is due before the next delayed
// task's tick (nothing else runs on a tick: round robin needs a second ready task).
uint64_t idle_ticks() {
    Scheduler& k = s();
    if (!k.started || k.ending || k.suspended > 0 || k.yield_pending || k.current != k.idle) return 0;
    for (UBaseType_t p = 1; p < configMAX_PRIORITIES; ++p) {
        if (!k.ready[p].empty()) return 0;
    }
    if (k.ready[tskIDLE_PRIORITY].size() != 1) return 0;
    if (k.delayed.empty()) return UINT64_MAX;
    const uint64_t wake = k.delayed.begin()->first;
    return wake > k.ticks ? wake - k.ticks : 0;
}

void step_ticks(uint64_t ticks) {
    Scheduler& k = s();
    configASSERT(k.delayed.empty() || k.ticks + ticks < k.delayed.begin()->first);
    k.ticks += ticks;
}

void account_run_time() {
    uint64_t now = cpu::cycles();
    if (s().current != nullptr) s().current->run_time += static_cast<uint32_t>(now - s().switched_in_at);
    s().switched_in_at = now;
}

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

void task_entry(Tcb* task) {
    task->entry(task->parameter);
    // A task must never return from its function.
    configASSERT(false);
    for (;;) vTaskSuspend(nullptr);
}

void notify_update(Tcb* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                   BaseType_t* result, bool* was_waiting) {
    if (previous != nullptr) *previous = task->notify_value[index];
    uint8_t before = task->notify_state[index];
    task->notify_state[index] = kNotified;
    *result = pdPASS;
    switch (action) {
        case eSetBits: task->notify_value[index] |= value; break;
        case eIncrement: ++task->notify_value[index]; break;
        case eSetValueWithOverwrite: task->notify_value[index] = value; break;
        case eSetValueWithoutOverwrite:
            if (before != kNotified) {
                task->notify_value[index] = value;
            } else {
                *result = pdFAIL;
            }
            break;
        case eNoAction: break;
    }
    *was_waiting = before == kWaitingNotification;
}

}  // namespace

UBaseType_t WaitList::highest_priority() const { return waiters.empty() ? 0 : waiters.front()->priority; }

void api_enter(const char* name) {
    cpu::require_token(name);
    cpu::preemption_point();
}

bool in_isr() { return cpu::ipsr() != 0; }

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

Critical::Critical() : saved_(cpu::basepri()) {
    if (saved_ == 0 || saved_ > configMAX_SYSCALL_INTERRUPT_PRIORITY) {
        cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    }
}

Critical::~Critical() {
    cpu::set_basepri(saved_);
    cpu::preemption_point();
}

void set_initial_tick_count(TickType_t ticks) {
    if (s().started) cpu::sim_fault("the initial tick count is set before the scheduler starts");
    s().ticks = ticks;
}

// The timer service task, when the timers are linked in.
void timer_task_create() __attribute__((weak));

// ---- Port: the context switch and the tick, called from the port layer.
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
    if (previous != nullptr && previous->state == TaskState::Deleted) {
        cpu::context_exit(next->context);
    }
    cpu::context_switch(next->context);
}

bool tick() { return increment_tick(); }

void rotate_running_task() { rotate_current(); }

UBaseType_t& critical_nesting() { return s().critical_nesting; }

}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer) {
    api_enter("xTaskCreateStatic");
    configASSERT(pxTaskBuffer != nullptr && puxStackBuffer != nullptr && pxTaskCode != nullptr);
    configASSERT(!in_isr());
    if (uxPriority >= configMAX_PRIORITIES) uxPriority = configMAX_PRIORITIES - 1;
    Scheduler& k = s();
    auto* task = new Tcb();
    memset(pxTaskBuffer, 0, sizeof *pxTaskBuffer);
    pxTaskBuffer->pvKernel = task;
    if (pcName != nullptr) {
        strncpy(pxTaskBuffer->ucName, pcName, configMAX_TASK_NAME_LEN - 1);
        pxTaskBuffer->ucName[configMAX_TASK_NAME_LEN - 1] = '\0';
    }
    task->block = pxTaskBuffer;
    task->entry = pxTaskCode;
    task->parameter = pvParameters;
    task->priority = task->base_priority = uxPriority;
    task->number = k.next_number++;
    task->stack = puxStackBuffer;
    task->stack_depth = ulStackDepth;
    task->context = cpu::context_create([task] { task_entry(task); }, pxTaskBuffer->ucName);
    cpu::context_set_stack_size(task->context, ulStackDepth * static_cast<uint32_t>(sizeof(StackType_t)));
    {
        Critical critical;
        k.tasks.push_back(task);
        add_ready(task);
        if (k.started && k.current != nullptr && task->priority > k.current->priority) request_switch();
    }
    return reinterpret_cast<TaskHandle_t>(pxTaskBuffer);
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    api_enter("vTaskDelete");
    Scheduler& k = s();
    Tcb* task = live_tcb(xTaskToDelete, "vTaskDelete");
    {
        Critical critical;
        remove_ready(task);
        remove_delayed(task);
        remove_waiter(task);
        k.tasks.erase(std::remove(k.tasks.begin(), k.tasks.end(), task), k.tasks.end());
        // The record stays, as a deleted task's control block does: kernel objects may
        // still name it (a mutex it held when it was deleted).
        task->state = TaskState::Deleted;
        task->block->pvKernel = nullptr;
        if (task == k.current) {
            configASSERT(k.suspended == 0);
            cpu::set_pending(cpu::kExceptionPendSV, true);
        } else {
            cpu::context_kill(task->context);
        }
    }
}

void vTaskDelay(TickType_t xTicksToDelay) {
    api_enter("vTaskDelay");
    if (xTicksToDelay == 0) {
        vPortYield();
        return;
    }
    block_current(nullptr, xTicksToDelay);
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    api_enter("vTaskSuspend");
    Scheduler& k = s();
    Tcb* task = live_tcb(xTaskToSuspend, "vTaskSuspend");
    Critical critical;
    remove_ready(task);
    remove_delayed(task);
    remove_waiter(task);
    task->state = TaskState::Suspended;
    for (auto& state : task->notify_state) {
        if (state == kWaitingNotification) state = kNotWaiting;
    }
    if (task == k.current) {
        configASSERT(k.suspended == 0);
        cpu::set_pending(cpu::kExceptionPendSV, true);
    }
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    api_enter("vTaskResume");
    Tcb* task = live_tcb(xTaskToResume, "vTaskResume");
    Critical critical;
    if (task->state == TaskState::Suspended) {
        add_ready(task);
        if (task->priority > s().current->priority) request_switch();
    }
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    api_enter("xTaskResumeFromISR");
    Tcb* task = live_tcb(xTaskToResume, "xTaskResumeFromISR");
    Critical critical;
    BaseType_t yield = pdFALSE;
    if (task->state == TaskState::Suspended) {
        add_ready(task);
        if (s().current != nullptr && task->priority >= s().current->priority) {
            yield = pdTRUE;
            s().yield_pending = true;
        }
    }
    return yield;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    api_enter("uxTaskPriorityGet");
    return live_tcb(xTask, "uxTaskPriorityGet")->priority;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    api_enter("vTaskPrioritySet");
    if (uxNewPriority >= configMAX_PRIORITIES) uxNewPriority = configMAX_PRIORITIES - 1;
    Tcb* task = live_tcb(xTask, "vTaskPrioritySet");
    Critical critical;
    // While a task holds an inherited priority only its base changes.
    bool inherited = task->priority != task->base_priority;
    if (!inherited || uxNewPriority > task->priority) change_priority(task, uxNewPriority);
    task->base_priority = uxNewPriority;
    request_switch();
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    api_enter("eTaskGetState");
    Tcb* task = tcb_of(xTask);
    if (task == nullptr) return eDeleted;
    if (task == s().current) return eRunning;
    switch (task->state) {
        case TaskState::Ready: return eReady;
        case TaskState::Blocked: return eBlocked;
        case TaskState::Suspended: return eSuspended;
        case TaskState::Deleted: return eDeleted;
    }
    return eInvalid;
}

void vTaskStartScheduler(void) {
    api_enter("vTaskStartScheduler");
    Scheduler& k = s();
    configASSERT(!k.started);
    cpu::KernelHooks hooks;
    hooks.dump = dump_tasks;
    hooks.has_timed_wait = has_timed_wait;
    hooks.idle_ticks = idle_ticks;
    hooks.step_ticks = step_ticks;
    cpu::set_kernel_hooks(hooks);

    StaticTask_t* idle_block = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    vApplicationGetIdleTaskMemory(&idle_block, &idle_stack, &idle_depth);
    TaskHandle_t idle = xTaskCreateStatic(
        [](void*) {
            for (;;) {
                // Other tasks at the idle priority get the processor first.
                if (s().ready[tskIDLE_PRIORITY].size() > 1) {
                    vPortYield();
                } else {
                    __WFI();
                }
            }
        },
        configIDLE_TASK_NAME, idle_depth, nullptr, tskIDLE_PRIORITY, idle_stack, idle_block);
    k.idle = tcb_of(idle);

    if (timer_task_create) timer_task_create();

    // The kernel's own exceptions at the lowest level in use; the tick at 1 kHz.
    NVIC_SetPriority(PendSV_IRQn, configKERNEL_INTERRUPT_PRIORITY);
    NVIC_SetPriority(SysTick_IRQn, configKERNEL_INTERRUPT_PRIORITY);
    SysTick->CTRL = 0;
    SysTick->VAL = 0;
    SysTick->LOAD = configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;

    k.started = true;
    k.reset_context = cpu::context_current();
    k.switched_in_at = cpu::cycles();
    cpu::set_primask(false);
    cpu::set_basepri(0);
    // The first switch: the reset context hands over and never runs again.
    cpu::set_pending(cpu::kExceptionPendSV, true);
    cpu::preemption_point();
    if (!k.ending) cpu::sim_fault("the reset context ran again after the scheduler started");
    SysTick->CTRL = 0;
}

void vTaskEndScheduler(void) {
    api_enter("vTaskEndScheduler");
    Scheduler& k = s();
    configASSERT(k.started && !in_isr());
    k.ending = true;
    cpu::set_pending(cpu::kExceptionPendSV, true);
    cpu::preemption_point();
    cpu::sim_fault("a task ran after the scheduler ended");
}

void vTaskSuspendAll(void) {
    api_enter("vTaskSuspendAll");
    ++s().suspended;
}

BaseType_t xTaskResumeAll(void) {
    api_enter("xTaskResumeAll");
    Scheduler& k = s();
    configASSERT(k.suspended > 0);
    BaseType_t yielded = pdFALSE;
    {
        Critical critical;
        --k.suspended;
        if (k.suspended == 0 && k.started) {
            while (k.pended_ticks > 0) {
                --k.pended_ticks;
                if (increment_tick()) k.yield_pending = true;
            }
            if (k.yield_pending) {
                yielded = pdTRUE;
                cpu::set_pending(cpu::kExceptionPendSV, true);
            }
        }
    }
    return yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    cpu::require_token("xTaskGetSchedulerState");
    if (!s().started) return taskSCHEDULER_NOT_STARTED;
    return s().suspended > 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
    cpu::require_token("xTaskGetTickCount");
    return static_cast<TickType_t>(s().ticks);
}

TickType_t xTaskGetTickCountFromISR(void) {
    cpu::require_token("xTaskGetTickCountFromISR");
    return static_cast<TickType_t>(s().ticks);
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    cpu::require_token("uxTaskGetNumberOfTasks");
    return static_cast<UBaseType_t>(s().tasks.size());
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    cpu::require_token("pcTaskGetName");
    if (xTaskToQuery == nullptr) {
        configASSERT(s().current != nullptr);
        return s().current->block->ucName;
    }
    return reinterpret_cast<StaticTask_t*>(xTaskToQuery)->ucName;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    cpu::require_token("xTaskGetCurrentTaskHandle");
    return handle_of(s().current);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    cpu::require_token("xTaskGetIdleTaskHandle");
    return handle_of(s().idle);
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    api_enter("uxTaskGetStackHighWaterMark");
    Tcb* task = live_tcb(xTask, "uxTaskGetStackHighWaterMark");
    return cpu::context_stack_free(task->context) / sizeof(StackType_t);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    cpu::require_token("vTaskSetThreadLocalStoragePointer");
    if (xIndex < 0 || xIndex >= static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS)) return;
    StaticTask_t* block = xTaskToSet ? reinterpret_cast<StaticTask_t*>(xTaskToSet) : s().current->block;
    block->pvLocalStorage[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    cpu::require_token("pvTaskGetThreadLocalStoragePointer");
    if (xIndex < 0 || xIndex >= static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS)) return nullptr;
    if (xTaskToQuery == nullptr && s().current == nullptr) return nullptr;
    StaticTask_t* block = xTaskToQuery ? reinterpret_cast<StaticTask_t*>(xTaskToQuery) : s().current->block;
    return block->pvLocalStorage[xIndex];
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 uint32_t* pulTotalRunTime) {
    api_enter("uxTaskGetSystemState");
    Scheduler& k = s();
    if (uxArraySize < k.tasks.size()) return 0;
    account_run_time();
    UBaseType_t n = 0;
    for (Tcb* t : k.tasks) {
        TaskStatus_t& st = pxTaskStatusArray[n++];
        st.xHandle = handle_of(t);
        st.pcTaskName = t->block->ucName;
        st.xTaskNumber = t->number;
        st.eCurrentState = t == k.current                    ? eRunning
                           : t->state == TaskState::Ready     ? eReady
                           : t->state == TaskState::Blocked   ? eBlocked
                           : t->state == TaskState::Suspended ? eSuspended
                                                              : eDeleted;
        st.uxCurrentPriority = t->priority;
        st.uxBasePriority = t->base_priority;
        st.ulRunTimeCounter = t->run_time;
        st.pxStackBase = t->stack;
        st.pxEndOfStack = t->stack + (t->stack_depth > 0 ? t->stack_depth - 1 : 0);
        st.usStackHighWaterMark = cpu::context_stack_free(t->context) / sizeof(StackType_t);
    }
    if (pulTotalRunTime != nullptr) *pulTotalRunTime = static_cast<uint32_t>(cpu::cycles());
    return n;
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

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    api_enter("xTaskGenericNotify");
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTaskToNotify, "xTaskGenericNotify");
    BaseType_t result;
    bool was_waiting;
    Critical critical;
    notify_update(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &result, &was_waiting);
    if (was_waiting && task->state == TaskState::Blocked) {
        BaseType_t higher = pdFALSE;
        wake_task(task, true, &higher);
        if (higher) request_switch();
    }
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    api_enter("xTaskGenericNotifyFromISR");
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTaskToNotify, "xTaskGenericNotifyFromISR");
    BaseType_t result;
    bool was_waiting;
    Critical critical;
    notify_update(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &result, &was_waiting);
    if (was_waiting && task->state == TaskState::Blocked) wake_task(task, true, pxHigherPriorityTaskWoken);
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    api_enter("xTaskGenericNotifyWait");
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* cur = s().current;
    {
        Critical critical;
        if (cur->notify_state[uxIndexToWaitOn] != kNotified) {
            cur->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
            cur->notify_state[uxIndexToWaitOn] = kWaitingNotification;
            if (xTicksToWait > 0) prepare_block(critical, nullptr, xTicksToWait);
        }
    }
    Critical critical;
    if (pulNotificationValue != nullptr) *pulNotificationValue = cur->notify_value[uxIndexToWaitOn];
    BaseType_t result = pdFALSE;
    if (cur->notify_state[uxIndexToWaitOn] == kNotified) {
        cur->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    cur->notify_state[uxIndexToWaitOn] = kNotWaiting;
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    api_enter("ulTaskGenericNotifyTake");
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* cur = s().current;
    {
        Critical critical;
        if (cur->notify_value[uxIndexToWaitOn] == 0) {
            cur->notify_state[uxIndexToWaitOn] = kWaitingNotification;
            if (xTicksToWait > 0) prepare_block(critical, nullptr, xTicksToWait);
        }
    }
    Critical critical;
    uint32_t value = cur->notify_value[uxIndexToWaitOn];
    if (value != 0) cur->notify_value[uxIndexToWaitOn] = xClearCountOnExit ? 0 : value - 1;
    cur->notify_state[uxIndexToWaitOn] = kNotWaiting;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    api_enter("xTaskGenericNotifyStateClear");
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTask, "xTaskGenericNotifyStateClear");
    Critical critical;
    if (task->notify_state[uxIndexToClear] == kNotified) {
        task->notify_state[uxIndexToClear] = kNotWaiting;
        return pdPASS;
    }
    return pdFAIL;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    api_enter("ulTaskGenericNotifyValueClear");
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTask, "ulTaskGenericNotifyValueClear");
    Critical critical;
    uint32_t before = task->notify_value[uxIndexToClear];
    task->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return before;
}

}  // extern "C"
