// Inside the simulated CPU: what its parts share (the run token and the contexts, the
// interrupt controller, time and events, the watchdog and the stops).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/event_runs.h"

// The smallest of the simulated CPU's and the kernel stand-in's helpers, read at every
// kernel call, are forced inline where the build optimises (the fuzz targets'):
// an unoptimised build keeps them as calls, and with them the kernel calls' frames, which
// are part of the stack figures its tests are written against.
#if defined(__OPTIMIZE__)
#define SIM_HOT [[gnu::always_inline]] inline
#else
#define SIM_HOT inline
#endif

namespace sim::cpu {

constexpr size_t kHostStackBytes = 1u << 20;  // each context's host stack, mapped below 4 GiB
constexpr size_t kGuardBytes = 4096;

struct Context;

// A host thread's wake-up: given once, taken once, by a futex of its own. It does not
// spin before it sleeps: the contexts share one host core, where a spin only delays the
// thread it waits for.
class Wake {
public:
    void give();
    void take();

private:
    static constexpr uint32_t kNone = 0;
    static constexpr uint32_t kGiven = 1;
    static constexpr uint32_t kSleeping = 2;  // its host thread waits on the futex
    std::atomic<uint32_t> state_{kNone};
};

// A host thread with its stack that runs contexts, one after the other: a context that
// ends gives its host thread back to the pool, and the next context created takes it
// instead of a new one.
struct HostThread {
    // Given to run the context assigned (first) and at each hand-over of the run token
    // to it.
    Wake wake;
    Context* context = nullptr;
    pthread_t thread{};
    uint8_t* stack = nullptr;  // the mapping, guard page first
};

struct Context {
    HostThread* host = nullptr;
    std::string name;
    std::function<void()> body;
    bool killed = false;
    bool started = false;
    jmp_buf exit_point;
    fenv_t fenv;  // the creator's floating-point environment, as a new host thread has it
    uint8_t* stack = nullptr;  // the host thread's
    // Stack figures: the firmware's size, the host stack held below the body, the
    // deepest host use seen at a call into the platform.
    uint32_t stack_size = 0;
    uint32_t stack_base = 0;
    uint32_t stack_deepest = 0;
    bool stack_warned = false;
    // A call from below this address is deeper than any seen so far (null while the
    // context's stack is not counted): the run-token check samples only then.
    const uint8_t* stack_floor = nullptr;
    // The host thread runs code borrowed from another context (run_borrowed): its stack
    // is not this context's.
    bool borrowed = false;
};

// The active exceptions, innermost last (each at most once): a fixed array, since it is
// read at every kernel call.
class ActiveExceptions {
public:
    SIM_HOT bool empty() const { return depth_ == 0; }
    SIM_HOT size_t size() const { return depth_; }
    SIM_HOT uint32_t back() const { return items_[depth_ - 1]; }
    SIM_HOT void push_back(uint32_t exception) { items_[depth_++] = exception; }
    SIM_HOT void pop_back() { --depth_; }
    const uint32_t* begin() const { return items_; }
    const uint32_t* end() const { return items_ + depth_; }

private:
    uint32_t items_[kExceptionCount] = {};
    uint32_t depth_ = 0;
};

struct Exception {
    Handler handler = nullptr;
    bool enabled = false;
    bool pending = false;
    bool active = false;
    uint8_t priority = 0;
};

struct PendingEvent {
    Event event;
    bool keeps_alive;
    uint64_t handle;  // what event_at() returned
};

// Where a pending event is, by its handle: the slot number in the low 32 bits, the
// slot's generation (which of its uses) in the high ones.
struct EventSlot {
    uint64_t cycle = 0;
    uint64_t order = 0;
    uint32_t generation = 0;
    bool pending = false;
};

struct State {
    Config config;
    WallClock* wall = nullptr;
    uint64_t wall_start_us = 0;

    std::atomic<Context*> token{nullptr};
    Context* reset_context = nullptr;

    // Core registers.
    bool primask = false;
    uint32_t basepri = 0;
    uint32_t registers[13] = {};
    Exception exceptions[kExceptionCount];
    ActiveExceptions active;  // exception numbers, innermost last
    uint32_t pending_count = 0;
    // The pending exceptions, a bit each (exception e is bit e % 64 of word e / 64).
    uint64_t pending_bits[(kExceptionCount + 63) / 64] = {};
    bool in_event = false;  // an event of the simulation runs
    uint32_t event_depth = 0;  // events running, one inside the other
    // The CPU sleeps in wait-for-interrupt, its idle task alone can run: the events it
    // fires may run on (runs of events).
    bool idle_sleep = false;
    bool event_runs = true;  // runs of events (set_event_runs)
    // Busy-waits: what has happened so far, and the last poll.
    uint64_t activity = 0;
    uint64_t poll_activity = UINT64_MAX;
    uint32_t poll_address = 0;

    // Time and events. A busy line queues an event a byte: their nodes come from a pool.
    std::atomic<uint64_t> cycles{0};
    std::pmr::unsynchronized_pool_resource event_pool;
    // By (cycle, order of creation).
    std::pmr::map<std::pair<uint64_t, uint64_t>, PendingEvent> events{&event_pool};
    // The cycle of the first of them (UINT64_MAX: none), kept as they change: every
    // preemption point reads it.
    uint64_t first_event_cycle = UINT64_MAX;
    std::vector<EventSlot> event_slots;
    std::vector<uint32_t> free_event_slots;
    uint64_t next_event_order = 1;
    uint64_t alive_events = 0;
    uint64_t events_fired = 0;

    // Outside input (real-time mode).
    std::mutex external_mutex;
    std::deque<std::pair<uint64_t, Event>> external;  // (cycle stamp, action), in posting order
    std::atomic<bool> external_posted{false};
    std::atomic<uint64_t> external_posts{0};
    std::atomic<bool> external_source{false};
    std::atomic<uint32_t> outside_waits{0};  // contexts in wait_outside()
    // wait_outside() runs its wait on a context of its own, holding the run token.
    Context* outside_waiter = nullptr;
    const std::function<void()>* outside_job = nullptr;
    Context* outside_caller = nullptr;

    KernelHooks kernel;
    // The host watchdog thread saw simulated time stand still.
    std::atomic<bool> hang_seen{false};

    // The end of the run.
    std::mutex finish_mutex;
    std::condition_variable finish_cv;
    bool finished = false;
    int finish_code = 0;

    // The host threads: contexts that have ended, to be freed; the host threads free
    // for the next context; those of contexts that are ending (killed or exited, not yet
    // back in the pool).
    std::mutex host_mutex;
    std::condition_variable host_parked;
    std::vector<Context*> ended;
    std::vector<HostThread*> free_hosts;
    uint32_t hosts = 0;
    uint32_t hosts_ending = 0;
    // Hand-overs of the run token from one host thread to another (switches that stay on
    // the calling host thread are not counted).
    uint64_t host_handovers = 0;
};

extern State* g;

SIM_HOT uint64_t next_event_cycle() { return g->first_event_cycle; }
// After any change to the events: the first one's cycle again.
inline void note_first_event() {
    g->first_event_cycle = g->events.empty() ? UINT64_MAX : g->events.begin()->first.first;
}

// ---- The run token and the contexts (run_token.cpp)
void reap_ended_contexts();
// Host threads made so far (each is reused by the contexts created after its context ended).
uint32_t host_thread_count();
uint64_t host_handovers();

// ---- The interrupt controller (interrupts.cpp)
int effective_priority(uint32_t exception);
int execution_priority();
bool deliverable_pending();

// ---- Time and events (time.cpp)
// The first event other than `id`.
uint64_t next_event_cycle_except(uint64_t id);
// Outside input runs once simulated time has reached its stamp.
void run_external();
uint64_t earliest_external();
void fire_due_events();
// Real-time mode: simulated time never runs ahead of the wall clock.
void hold_to_wall_clock();

// ---- The watchdog and the stops (watchdog.cpp)
extern const char* const kHang;
// The CPU has stopped for good: the stop hook runs first, once.
void stopping();
void write_stderr(const char* text);
void dump_state(FILE* out);
[[noreturn]] void watchdog_exit(const char* why, const char* details = nullptr);
void check_time_limit();
// The host watchdog thread.
void watchdog_main();

}  // namespace sim::cpu
