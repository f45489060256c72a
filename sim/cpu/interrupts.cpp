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
bool may_take(uint32_t exception) { return exception != kExceptionPendSV || g->active.empty(); }

void deliver_interrupts() {
    while (g->pending_count > 0) {
        uint32_t best = 0;
        int best_priority = INT_MAX;
        for (uint32_t e = 1; e < kExceptionCount; ++e) {
            const Exception& x = g->exceptions[e];
            if (x.pending && x.enabled && may_take(e)) {
                int p = effective_priority(e);
                if (p < best_priority) {
                    best = e;
                    best_priority = p;
                }
            }
        }
        if (best == 0 || best_priority >= execution_priority()) return;
        Exception& x = g->exceptions[best];
        x.pending = false;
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
    int level = execution_priority();
    for (uint32_t e = 1; e < kExceptionCount; ++e) {
        const Exception& x = g->exceptions[e];
        if (x.pending && x.enabled && may_take(e) && effective_priority(e) < level) return true;
    }
    return false;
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
    if (pending) {
        ++g->pending_count;
    } else {
        --g->pending_count;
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
