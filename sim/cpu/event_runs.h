// Runs of events: a model whose events come one after another (a busy line: an event a
// byte) may run several of them in one event of the CPU, each at its own cycle, as long as
// nothing else can happen in between: the CPU fired the event from its idle sleep and
// would only sleep on after each step (only the kernel's idle task can run, no interrupt
// deliverable, not in real time), and no other event or outside input falls due before
// the step. The model keeps for each step the key event_at() would have given its event,
// so that everything runs in the same order and at the same cycle as with an event each.
#pragma once

#include <atomic>
#include <cstdint>

#include "cpu/cpu.h"

namespace sim::cpu {

struct EventKey {
    uint64_t cycle = 0;
    uint64_t order = 0;
    friend bool operator<(const EventKey& a, const EventKey& b) {
        return a.cycle != b.cycle ? a.cycle < b.cycle : a.order < b.order;
    }
};
// The key event_at() would give an event at `cycle` made now (it counts as made).
EventKey next_event_key(uint64_t cycle);
// An event with a key from next_event_key() (a step of a run that is left over).
uint64_t event_at_key(EventKey key, Event event, bool keeps_alive = true);
// The key of a pending event; false when it is not pending.
bool event_key(uint64_t id, EventKey* key);
// From an event's callback: whether the CPU would now do nothing but sleep until its next
// event (the conditions above, apart from the next step's key).
bool run_open();
// From an event's callback, after run_open(): whether the step with `key` is the next
// thing to happen; if so the clock moves to it, and the caller runs it at once.
bool run_step(EventKey key);

// For a model that runs many steps in a loop of its own: what run_step() looks at, taken
// once. It holds as long as only the model's own steps run; once anything else may have
// acted (a call out to other code), take it again.
// A step with key `key` is the next thing to happen, as run_step() would find, while
// `key < before`, the clock has not reached `stop_cycle` and no outside input is posted.
// Such a model keeps the clock, its steps' keys and the count of what happened itself,
// and hands them back with run_steps_done() before anything else may look.
struct RunWindow {
    EventKey before;                   // the first pending event
    uint64_t stop_cycle = UINT64_MAX;  // the time limit
    const std::atomic<bool>* outside = nullptr;
    bool outside_posted() const { return outside->load(std::memory_order_acquire); }
};
// False when no step may run now at all (an interrupt deliverable, outside input waiting).
bool run_window(RunWindow* window);
// The order the next key made will have (next_event_key()).
uint64_t next_event_order();
// Steps run inside a window: the clock moves on to `now`, the next key made gets
// `order`, and `happened` things happened (keys made and steps run, each one as in
// next_event_key() and run_step()).
void run_steps_done(uint64_t now, uint64_t order, uint64_t happened);

// On the simulated CPU, for comparisons: runs on (the default) or off (an event a step,
// each settled the general way).
void set_event_runs(bool on);
// For tests and benchmarks: the events run so far (a run of steps counts as one).
uint64_t events_fired();

}  // namespace sim::cpu
