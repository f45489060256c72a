// The simulated CPU: one core, one run token, the interrupt controller and simulated
// time. Every context that runs firmware code (the reset context, each task) is a host
// thread, but only the holder of the run token executes; the others are parked.
// Interrupt handlers run on the token holder's thread, at preemption points.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

namespace sim {

constexpr uint64_t kCpuHz = 180'000'000;
constexpr uint64_t kCyclesPerUs = kCpuHz / 1'000'000;

// Exit statuses of a simulated run.
constexpr int kExitHalted = 70;    // the firmware halted the CPU (the fatal stop)
constexpr int kExitWatchdog = 71;  // simulated time stopped moving, or passed its limit
constexpr int kExitSimFault = 72;  // the simulated CPU was misused (a stand-in or model fault)

// Flushes the host's standard output and error (the console calls of code on the
// simulated CPU belong to the firmware).
void host_flush();

namespace cpu {

struct Context;

// The wall clock of real-time mode; replaceable in tests.
struct WallClock {
    virtual ~WallClock() = default;
    virtual uint64_t now_us() = 0;
    // Blocks until now_us() >= deadline_us or wake() is called.
    virtual void wait_until(uint64_t deadline_us) = 0;
    virtual void wake() = 0;
};
WallClock& system_wall_clock();

struct Config {
    // Simulated time never runs ahead of the wall clock; an idle CPU sleeps.
    bool realtime = false;
    WallClock* wall_clock = nullptr;  // real-time mode; the system clock when null
    // The watchdog ends the run when simulated time passes this limit (0: no limit).
    uint64_t sim_time_limit_us = 0;
    // The watchdog ends the run when simulated time stays still this long on the wall.
    unsigned watchdog_wall_seconds = 20;
    bool debugger_attached = false;
    // Tickless idle: an idle CPU sleeps through the ticks before the kernel's next
    // wake-up (off: it wakes at every tick, for comparison).
    bool tickless = true;
};

// Starts the CPU: the reset context runs `reset` holding the run token. Returns the code
// given to finish() (a halt or the watchdog end the process instead).
int run(std::function<void()> reset, const Config& config);
// From a CPU context: ends the run; run() returns `code`. The caller never runs again.
[[noreturn]] void finish(int code);

// ---- The run token
bool on_cpu();  // this host thread is one of the CPU's contexts
bool holds_token();
void require_token(const char* what);
[[noreturn]] void sim_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A new context: a host thread that waits for the run token and then runs `body`.
Context* context_create(std::function<void()> body, const char* name);
// Hands the run token to `next` and parks until it comes back.
void context_switch(Context* next);
// Hands the run token to `next` and ends the calling context.
[[noreturn]] void context_exit(Context* next);
// Ends a parked context for good; it never runs again.
void context_kill(Context* context);
Context* context_current();
// From the context-switch exception (PendSV, nothing else active): runs `body` on the
// calling host thread as another context's thread mode would run it, and returns once
// `body` does. For code that keeps no state of its own between switches (the kernel's
// idle loop), so that any host thread may run it: the switch's exception ends as on
// entering that context and is active again when `body` returns, as the calling
// context's own return from the switch expects; calls made meanwhile do not count
// towards the calling context's stack figure. `body` may switch to other contexts; the
// host thread then parks inside it until it is switched to again.
void run_borrowed(void (*body)());
// Stack figures in the firmware's terms. A context's firmware use is the deepest host
// stack in use, in thread mode, at its calls into the platform (kernel calls, register
// accesses, core instructions), above what the host thread held when its body started,
// divided by the host-to-chip factor. Handlers run on the interrupted context's host
// stack here but on the main stack on the chip: their use is not counted.
//
// The size the firmware gave the context's stack (bytes); counted from now on.
void context_set_stack_size(Context* context, uint32_t bytes);
// Bytes of that size never used so far (0 once its use has reached the size; the
// simulator then says so, once).
uint32_t context_stack_free(Context* context);

// Host code needs more stack than the chip's: host stack use divided by this factor is
// what the firmware's stack figures count, measured on this firmware per build type by
// bench/stack_factor.py (the host's frames over the chip's, for the same functions).
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kHostStackFactorPercent = 330;  // sanitized, unoptimised
#elif defined(__OPTIMIZE__)
constexpr uint32_t kHostStackFactorPercent = 192;  // optimised
#else
constexpr uint32_t kHostStackFactorPercent = 330;  // unoptimised
#endif
// Host stack bytes in chip terms (rounded up).
constexpr uint32_t chip_stack_bytes(uint32_t host_bytes) {
    return static_cast<uint32_t>((static_cast<uint64_t>(host_bytes) * 100u + kHostStackFactorPercent - 1) /
                                 kHostStackFactorPercent);
}

// ---- Core registers
uint32_t ipsr();
bool primask();
void set_primask(bool value);
uint32_t basepri();
void set_basepri(uint32_t value);
void get_registers(uint32_t registers[13]);
void set_registers(const uint32_t registers[13]);
bool debugger_attached();

// ---- Exceptions: 1 to 15 are the system's, 16 + n is interrupt line n.
constexpr uint32_t kExceptionCount = 16 + 128;
constexpr uint32_t kExceptionPendSV = 14;
constexpr uint32_t kExceptionSysTick = 15;
using Handler = void (*)(void);
void set_vector(uint32_t exception, Handler handler);
void set_pending(uint32_t exception, bool pending);  // takes effect at the next preemption point
bool is_pending(uint32_t exception);
void set_enabled(uint32_t exception, bool enabled);
bool is_enabled(uint32_t exception);
void set_priority(uint32_t exception, uint8_t priority);
uint8_t priority(uint32_t exception);
bool is_active(uint32_t exception);

// Runs due events and every pending interrupt that may pre-empt now.
void preemption_point();
// Wait for interrupt: moves simulated time to the next event when nothing is pending.
void wfi();
// The CPU stops for good: writes the crash state to standard error and ends the process.
[[noreturn]] void halt(const char* reason);
// From a CPU context: the watchdog ends the run (kExitWatchdog) with `why`, then
// `details` (lines, may be null) and the state of the CPU and the kernel.
[[noreturn]] void watchdog_end(const char* why, const char* details);
// Runs once, first, when the CPU stops for good (a halt, the watchdog, a fault of the
// simulation), before anything about it is written; any thread. The run command puts
// its terminal back there.
void set_stop_hook(void (*hook)());

// ---- Simulated time
uint64_t cycles();  // since the CPU started; reading it has no effect
uint64_t now_us();
// Code that waits burns cycles: the clock moves, events fall due.
void spin(uint64_t cycles);
// A read of a status register at `address` that code polls (the models call it as the
// read begins) moves the clock by one step of 1 us. For a register that changes only at
// events (`until_event`), a poll of the same register as the last poll, with nothing else
// happened since (no event, interrupt, task switch, outside input, register write or
// other register access), can see no change before the next event: the clock moves at
// once to the step at or after it, where the polls would have reached it one by one. In
// real-time mode it moves so no further than the wall clock has gone: polls that fell
// behind the wall clock catch up with it, and past it every poll is one step.
void poll(uint32_t address, bool until_event);
// Something happened that a poll may see (the register bus calls it).
void note_activity();
using Event = std::function<void()>;
// An event at a cycle count; it runs on the CPU at the next preemption point after it
// falls due. Events that keep the system alive (a peripheral's next byte, a test peer's
// next step) are what an idle CPU waits for; periodic ones (the tick) are not.
uint64_t event_at(uint64_t cycle, Event event, bool keeps_alive = true);
void event_cancel(uint64_t id);
// From any host thread in real-time mode: an action stamped "now".
void post_external(Event event);
// Outside input may arrive (a terminal, a socket): an idle CPU waits for it.
void set_external_source(bool present);
// From a CPU context: runs `wait` (a host wait for outside input, as long as it takes)
// with the CPU standing still on purpose: simulated time does not move and the watchdog
// does not count it as a hang. A script waiting for its next line does this.
void wait_outside(const std::function<void()>& wait);

// ---- What the kernel stand-in tells the CPU
struct KernelHooks {
    void (*dump)(FILE* out) = nullptr;         // task states, for the watchdog and halts
    bool (*has_timed_wait)() = nullptr;        // some task waits with a time limit
    // Tickless idle: the ticks until the kernel must run again (UINT64_MAX: no task waits
    // with a time limit), or 0 while it must see every tick (a task other than the idle
    // task can run, the scheduler is suspended, a switch is due).
    uint64_t (*idle_ticks)() = nullptr;
    // Counts ticks the CPU slept through, as if each had been delivered.
    void (*step_ticks)(uint64_t ticks) = nullptr;
};
void set_kernel_hooks(const KernelHooks& hooks);

// ---- The tick's timer (the core's SysTick), for tickless idle
struct TickSource {
    // The cycle of the next wrap that raises the tick interrupt and the event that
    // delivers it (returns UINT64_MAX when no wrap is due or it raises no interrupt).
    uint64_t (*next_wrap)(uint64_t* event_id) = nullptr;
    uint64_t (*period)() = nullptr;  // cycles from one wrap to the next
    // Counts the wraps due before `cycle` as passed, without raising their interrupt;
    // returns how many.
    uint64_t (*skip_wraps_before)(uint64_t cycle) = nullptr;
};
// May be called before run().
void set_tick_source(const TickSource& source);

}  // namespace cpu
}  // namespace sim
