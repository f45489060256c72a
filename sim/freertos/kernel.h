// Inside the kernel stand-in: the scheduler's services to the kernel objects.
#pragma once

#include <vector>

#include "FreeRTOS.h"
#include "cpu/fast_path.h"
#include "task.h"

namespace sim::cpu {
struct Context;
}

namespace sim::kernel {

struct Tcb;

// The references to a task's record: the scheduler's own while the task lives, and one
// for each kernel object that names the task (a mutex it holds, a stream buffer it waits
// on). The record of a deleted task is freed when the last of them goes.
void task_retain(Tcb* task);
void task_release(Tcb* task);

// A kernel object's reference to a task's record. A deleted task's record stays for as
// long as an object names it: a mutex whose holder was deleted still names that holder.
class TaskRef {
public:
    TaskRef() = default;
    ~TaskRef() { reset(nullptr); }
    TaskRef(const TaskRef&) = delete;
    TaskRef& operator=(const TaskRef&) = delete;
    TaskRef& operator=(Tcb* task) {
        reset(task);
        return *this;
    }
    operator Tcb*() const { return task_; }

private:
    void reset(Tcb* task) {
        if (task != nullptr) task_retain(task);
        Tcb* previous = task_;
        task_ = task;
        if (previous != nullptr) task_release(previous);
    }
    Tcb* task_ = nullptr;
};

// Tasks waiting on one kernel object, highest priority first, first come first served
// among equals.
struct WaitList {
    std::vector<Tcb*> waiters;
    // What the tasks wait on, for the watchdog's dumps: a kind ("queue", "mutex", ...),
    // the object's handle and, for a mutex, its holder.
    const char* kind = "kernel object";
    const void* object = nullptr;
    const TaskRef* holder = nullptr;
    bool empty() const { return waiters.empty(); }
    UBaseType_t highest_priority() const;
};

// Masks the interrupts that may use the kernel (BASEPRI at the system-call level) for
// the lifetime of the object; leaving it is a preemption point. Inside kernel calls,
// which hold the run token.
class Critical {
public:
    SIM_HOT Critical() : saved_(cpu::fast::basepri()) {
        if (saved_ == 0 || saved_ > configMAX_SYSCALL_INTERRUPT_PRIORITY) {
            cpu::fast::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
        }
    }
    SIM_HOT ~Critical() {
        cpu::fast::set_basepri(saved_);
        cpu::fast::preemption_point();
    }
    // The section was entered from a context with no mask raised.
    bool from_unmasked() const { return saved_ == 0; }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    uint32_t saved_;
};

// Every kernel call: checks the caller holds the run token, then is a preemption point.
[[gnu::always_inline]] inline void api_enter(const char* name) {
    cpu::fast::require_token(name);
    cpu::fast::preemption_point();
}
// A kernel call that only reads one of the kernel's words (on the chip a load or two,
// under no lock): the run-token check alone. An interrupt due now is taken at the
// caller's next call that is a preemption point, as if it had come just after the read.
[[gnu::always_inline]] inline void read_enter(const char* name) { cpu::fast::require_token(name); }
SIM_HOT bool in_isr() { return cpu::fast::ipsr() != 0; }

Tcb* current();
TaskHandle_t handle_of(Tcb* task);
UBaseType_t priority_of(Tcb* task);

// Inside a Critical entered from an unmasked task: puts the current task to sleep on
// `list` (or on nothing) for at most `ticks` (portMAX_DELAY: no limit). The switch
// happens when that Critical ends; woken_by_event() then tells why it runs again.
void prepare_block(const Critical& critical, WaitList* list, TickType_t ticks);
bool woken_by_event();

// Blocks the current task on `list` (or on nothing) for at most `ticks`
// (portMAX_DELAY: no limit) and switches away. Returns true when an event woke it,
// false when its time ran out. Only from a task, outside critical sections, with the
// scheduler running.
bool block_current(WaitList* list, TickType_t ticks);

// Makes the highest-priority waiter of `list` ready. Returns it, or null when none
// waits; `*higher` (if given) is set when it outranks the running task.
Tcb* wake_one(WaitList& list, BaseType_t* higher);
// Removes `task` from whatever list it waits on and makes it ready.
void wake_task(Tcb* task, bool by_event, BaseType_t* higher);

// Requests a context switch; from a task it happens at once (or at the end of the
// enclosing critical section), from an interrupt when the interrupt returns.
void request_switch();

// Mutex priority inheritance.
void mutex_taken(Tcb* holder);
bool priority_inherit(Tcb* holder);
bool priority_disinherit(Tcb* holder);
void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting_priority);

bool scheduler_suspended();

}  // namespace sim::kernel

namespace sim::kernel {
// For the simulation: the tick count the kernel starts from, in place of
// configINITIAL_TICK_COUNT (before the scheduler starts).
void set_initial_tick_count(TickType_t ticks);
}  // namespace sim::kernel

namespace sim::kernel {
// For the port layer.
void switch_context();
bool tick();
// Moves the running task behind the other ready tasks of its priority.
void rotate_running_task();
// Creates the timer service task when the scheduler starts (defined by the timers).
void timer_task_create() __attribute__((weak));
}  // namespace sim::kernel
