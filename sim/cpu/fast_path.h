// The stand-ins' most frequent calls into the simulated CPU, inline: the run-token check
// that opens every call, the preemption point of a call that holds the token already,
// and the reads and writes of the core's mask registers. On the chip each of these is
// an instruction or two; here the common case costs a few loads. Each does exactly what
// its out-of-line form in cpu.h does (which is defined through it).
#pragma once

#include "cpu/cpu_i.h"

namespace sim::cpu {

// The context the calling host thread runs (null on a host thread of its own).
extern constinit thread_local Context* t_self;

// The uncommon cases, out of line: a call without the token (a fault), a call deeper
// than any the context made so far (its stack figure), and a preemption point with
// something to do.
[[gnu::cold]] void require_token_slow(const char* what, const uint8_t* here);
void preemption_point_work();

namespace fast {

// Where the caller's stack is now: the stack pointer where it can be read without a
// frame of its own, else the frame's address.
[[gnu::always_inline]] inline const uint8_t* stack_here() {
#if defined(__x86_64__)
    const uint8_t* here;
    asm("mov %%rsp, %0" : "=r"(here));
    return here;
#elif defined(__aarch64__)
    const uint8_t* here;
    asm("mov %0, sp" : "=r"(here));
    return here;
#else
    return static_cast<const uint8_t*>(__builtin_frame_address(0));
#endif
}

SIM_HOT bool holds_token() { return t_self != nullptr && g->token.load(std::memory_order_relaxed) == t_self; }

// The caller holds the run token (a fault otherwise), and its stack is sampled for the
// context's stack figure (`stack_floor` is where a new deepest use starts).
[[gnu::always_inline]] inline void require_token(const char* what) {
    const uint8_t* here = stack_here();
    const Context* self = t_self;
    if (__builtin_expect(self != nullptr && g->token.load(std::memory_order_relaxed) == self &&
                             here >= self->stack_floor,
                         1)) {
        return;
    }
    require_token_slow(what, here);
}

// Whether a preemption point has anything to do: the watchdog saw a hang, an event is
// due, outside input was posted, or an exception is pending.
SIM_HOT bool preemption_due() {
    return g->hang_seen.load(std::memory_order_relaxed) ||
           g->cycles.load(std::memory_order_relaxed) >= next_event_cycle() ||
           g->external_posted.load(std::memory_order_relaxed) || g->pending_count > 0;
}

// A preemption point, by a caller that holds the run token.
SIM_HOT void preemption_point() {
    if (preemption_due()) preemption_point_work();
}

SIM_HOT uint32_t ipsr() { return g->active.empty() ? 0u : g->active.back(); }
SIM_HOT bool primask() { return g->primask; }
SIM_HOT void set_primask(bool value) { g->primask = value; }
SIM_HOT uint32_t basepri() { return g->basepri; }
SIM_HOT void set_basepri(uint32_t value) { g->basepri = value & 0xFFu; }

}  // namespace fast
}  // namespace sim::cpu
