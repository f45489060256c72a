// What the watchdog and the halts see of the tasks: their states and what each waits on,
// and a cycle of tasks waiting without limit on mutexes held by each other.
#include <algorithm>
#include <string>

#include "cpu/cpu.h"
#include "freertos/tasks_i.h"
#include "libc/host_stdio.h"

namespace sim::kernel {

namespace {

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

}  // namespace

void dump_tasks(FILE* out) {
    Scheduler& k = s();
    sim::host_fprintf(out, "sim: kernel tick %llu, scheduler %s\n", static_cast<unsigned long long>(k.ticks),
                      !k.started ? "not started" : k.suspended ? "suspended" : "running");
    for (Tcb* t : k.tasks) {
        sim::host_fprintf(out, "sim:   task \"%s\" priority %u (base %u) %s", t->block->ucName,
                          static_cast<unsigned>(t->priority), static_cast<unsigned>(t->base_priority), state_name(t));
        if (t->delayed)
            sim::host_fprintf(out, " until tick %llu", static_cast<unsigned long long>(t->delay_entry->first));
        sim::host_fprintf(out, "%s\n", wait_text(t).c_str());
    }
}

// The task waits without a time limit on a mutex whose holder waits the same way on
// another mutex, and so on back to the task: nothing can ever wake any of them. Checked
// each time a task starts such a wait, the only moment such a cycle can close.
void check_mutex_cycle(Tcb* waiter) {
    Scheduler& k = s();
    // The task the wait of `t` waits for, if it is a wait without limit on a held mutex.
    const auto holder_awaited = [](const Tcb* t) -> Tcb* {
        const WaitList* list = t->waiting_on;
        if (list == nullptr || list->holder == nullptr || t->delayed || t->state != TaskState::Blocked) return nullptr;
        return *list->holder;
    };
    // The chain is walked without keeping it (this runs at every such wait): a cycle that
    // leaves the waiter out closed, and was reported, earlier, and a walk longer than the
    // tasks are many is in one.
    size_t length = 1;
    for (const Tcb* t = waiter;;) {
        Tcb* holder = holder_awaited(t);
        if (holder == nullptr) return;
        if (holder == waiter) break;
        if (++length > k.tasks.size()) return;
        t = holder;
    }
    std::string details;
    const Tcb* t = waiter;
    do {
        details += std::string("sim:   task \"") + t->block->ucName + "\" waits without limit" + wait_text(t) + "\n";
        t = holder_awaited(t);
    } while (t != waiter);
    cpu::watchdog_end("tasks wait without limit on mutexes held by each other (a deadlock)", details.c_str());
}

}  // namespace sim::kernel
