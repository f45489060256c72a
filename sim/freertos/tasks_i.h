// Inside the kernel stand-in's task services: the task records and the scheduler's state
// that its parts share (the scheduler core, the task services, ticks and delays,
// notifications, what the watchdog sees).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory_resource>
#include <vector>

#include "freertos/kernel.h"

namespace sim::kernel {

static_assert(configMAX_PRIORITIES <= 32, "one bit a priority in the ready mask");

enum class TaskState { Ready, Blocked, Suspended, Deleted };

struct Tcb;
// The tasks that wait with a time limit, by the tick they wake at: a task that waits
// takes a node, and gives it back when it wakes, at almost every wait.
using DelayList = std::pmr::multimap<uint64_t, Tcb*>;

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
    DelayList::iterator delay_entry;
    bool woken_by_event = false;

    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};

    uint32_t run_time = 0;
    StackType_t* stack = nullptr;
    uint32_t stack_depth = 0;
    cpu::Context* context = nullptr;
    // The scheduler's own until the task is deleted, and the kernel objects' (TaskRef).
    uint32_t references = 1;
};

constexpr uint8_t kNotWaiting = 0;
constexpr uint8_t kWaitingNotification = 1;
constexpr uint8_t kNotified = 2;

struct Scheduler {
    // A few tasks a priority at most: short arrays, which keep their room as tasks come
    // and go (a switch changes them at almost every wait).
    std::array<std::vector<Tcb*>, configMAX_PRIORITIES> ready;
    uint32_t ready_mask = 0;  // bit p: ready[p] is not empty
    // Its nodes come from a pool of their own.
    std::pmr::unsynchronized_pool_resource delay_pool;
    DelayList delayed{&delay_pool};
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
    // The idle task has run on its own context until a switch away (its stack figure
    // holds its loop's depth): from then on its loop may run on the host thread of the
    // task that hands over to it.
    bool idle_settled = false;
};

// The scheduler, made at its first use (a kernel call of the reset context).
extern Scheduler* g_scheduler;
[[gnu::cold]] Scheduler& make_scheduler();
SIM_HOT Scheduler& s() {
    Scheduler* k = g_scheduler;
    return __builtin_expect(k != nullptr, 1) ? *k : make_scheduler();
}

// ---- The scheduler core (scheduler.cpp)
Tcb* tcb_of(TaskHandle_t handle);
Tcb* live_tcb(TaskHandle_t handle, const char* what);
void remove_ready(Tcb* task);
void add_ready(Tcb* task);
void remove_delayed(Tcb* task);
void remove_waiter(Tcb* task);
void change_priority(Tcb* task, UBaseType_t priority);
// Moves the running task behind the other ready tasks of its priority.
void rotate_current();
void account_run_time();
// One pass of the idle task's loop; it keeps no state from one pass to the next.
void idle_pass();

// ---- Ticks and delays (tick.cpp)
bool has_timed_wait();
uint64_t idle_ticks();
void step_ticks(uint64_t ticks);
bool increment_tick();

// ---- What the watchdog sees (task_dump.cpp)
void dump_tasks(FILE* out);
void check_mutex_cycle(Tcb* waiter);

}  // namespace sim::kernel
