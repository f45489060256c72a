// What the watchdog and the halts see of the tasks: their states and what each waits on,
// and a cycle of tasks waiting without limit on mutexes held by each other.
#include <algorithm>
#include <string>

#include "cpu/cpu.h"
#include "freertos/tasks_i.h"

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

}  // namespace sim::kernel
