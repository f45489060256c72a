// The interrupt controller and the core's registers: exceptions pending, enabled and
// active, their priorities and masks, and their delivery at preemption points.
#include <algorithm>
#include <climits>
#include <cstring>

#include "cpu/cpu_i.h"
#include "cpu/fast_path.h"

namespace sim::cpu {

int effective_priority(uint32_t exception) {
    if (exception == 2) return -2;  // NMI
    if (exception == 3) return -1;  // HardFault
    return g->exceptions[exception].priority;
}

int execution_priority() {
    int level = 256;
    for (uint32_t exception : g->active) level = std::min(level, effective_priority(exception));
    if (g->basepri != 0) level = std::min(level, static_cast<int>(g->basepri & 0xFFu));
    if (g->primask) level = std::min(level, 0);
    return level;
}

namespace {

// The context switch is the lowest-priority exception whatever its level: it is taken
// only once no handler is active, so a task never runs inside a handler it was woken by.
// Nor inside an event of the simulation (a peripheral's or a peer's step, which a handler
// it raised may interrupt): the event ends first, in no time, then the preemption point
// that fired it takes the switch. A switch inside an event would leave the event's rest
// to run only once the context it interrupted runs again.
bool may_take(uint32_t exception, bool switch_allowed) {
    return exception != kExceptionPendSV || (g->active.empty() && switch_allowed);
}

constexpr uint32_t kPendingWords = (kExceptionCount + 63) / 64;

// The pending exception that may be taken with the highest priority (the lowest number
// among equals), or 0 when none may; its priority in `best_priority`.
uint32_t best_pending(int& best_priority, bool switch_allowed) {
    uint32_t best = 0;
    best_priority = INT_MAX;
    for (uint32_t w = 0; w < kPendingWords; ++w) {
        // Exception 0 is no exception (the reset's stack value).
        for (uint64_t bits = g->pending_bits[w] & (w == 0 ? ~uint64_t{1} : ~uint64_t{0}); bits != 0; bits &= bits - 1) {
            const uint32_t e = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            if (!g->exceptions[e].enabled || !may_take(e, switch_allowed)) continue;
            const int p = effective_priority(e);
            if (p < best_priority) {
                best = e;
                best_priority = p;
            }
        }
    }
    return best;
}

void deliver_interrupts() {
    while (g->pending_count > 0) {
        int best_priority;
        const uint32_t best = best_pending(best_priority, !g->in_event);
        if (best == 0 || best_priority >= execution_priority()) return;
        Exception& x = g->exceptions[best];
        x.pending = false;
        g->pending_bits[best / 64] &= ~(uint64_t{1} << (best % 64));
        --g->pending_count;
        x.active = true;
        ++g->activity;
        g->active.push_back(best);
        if (x.handler) x.handler();
        g->active.pop_back();
        g->exceptions[best].active = false;
    }
}

}  // namespace

bool deliverable_pending() {
    if (g->pending_count == 0) return false;
    int best_priority;
    // A switch held back by an event counts: it is what happens next.
    return best_pending(best_priority, true) != 0 && best_priority < execution_priority();
}

uint32_t ipsr() { return fast::ipsr(); }
bool primask() { return fast::primask(); }
void set_primask(bool value) { fast::set_primask(value); }
uint32_t basepri() { return fast::basepri(); }
void set_basepri(uint32_t value) { fast::set_basepri(value); }
void get_registers(uint32_t registers[13]) { memcpy(registers, g->registers, sizeof g->registers); }
void set_registers(const uint32_t registers[13]) { memcpy(g->registers, registers, sizeof g->registers); }
bool debugger_attached() { return g->config.debugger_attached; }

void set_vector(uint32_t exception, Handler handler) {
    if (exception >= kExceptionCount) sim_fault("no exception %u", exception);
    g->exceptions[exception].handler = handler;
}

void set_pending(uint32_t exception, bool pending) {
    if (exception >= kExceptionCount) sim_fault("no exception %u", exception);
    Exception& x = g->exceptions[exception];
    if (x.pending == pending) return;
    x.pending = pending;
    const uint64_t bit = uint64_t{1} << (exception % 64);
    if (pending) {
        ++g->pending_count;
        g->pending_bits[exception / 64] |= bit;
    } else {
        --g->pending_count;
        g->pending_bits[exception / 64] &= ~bit;
    }
}

bool is_pending(uint32_t exception) { return exception < kExceptionCount && g->exceptions[exception].pending; }

void set_enabled(uint32_t exception, bool enabled) {
    if (exception < 16 || exception >= kExceptionCount) sim_fault("exception %u cannot be enabled", exception);
    g->exceptions[exception].enabled = enabled;
}

bool is_enabled(uint32_t exception) { return exception < kExceptionCount && g->exceptions[exception].enabled; }

void set_priority(uint32_t exception, uint8_t value) {
    if (exception < 4 || exception >= kExceptionCount) sim_fault("exception %u has a fixed priority", exception);
    g->exceptions[exception].priority = value;
}

uint8_t priority(uint32_t exception) {
    return exception < kExceptionCount ? g->exceptions[exception].priority : 0;
}

bool is_active(uint32_t exception) { return exception < kExceptionCount && g->exceptions[exception].active; }

void preemption_point() {
    fast::require_token("a preemption point");
    fast::preemption_point();
}

void preemption_point_work() {
    if (g->hang_seen.load(std::memory_order_relaxed)) watchdog_exit(kHang);
    if (g->cycles.load(std::memory_order_relaxed) >= next_event_cycle()) fire_due_events();
    run_external();
    if (g->pending_count > 0) deliver_interrupts();
}

}  // namespace sim::cpu
