#include "cpu/cpu.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// What a debugger reads of the firmware after a fatal stop (absent before it exists).
extern "C" {
extern const char* __vexo_check_message __attribute__((weak));
extern uint32_t __vexo_check_registers __attribute__((weak));
}

namespace sim::cpu {

extern const Handler kVectorTable[kExceptionCount];

namespace {

constexpr size_t kHostStackBytes = 1u << 20;  // each context's host stack, mapped below 4 GiB
constexpr size_t kGuardBytes = 4096;

}  // namespace

struct Context {
    std::binary_semaphore wake{0};
    std::string name;
    std::function<void()> body;
    bool killed = false;
    bool started = false;
    jmp_buf exit_point;
    pthread_t thread{};
    uint8_t* stack = nullptr;  // the mapping, guard page first
    // Stack figures: the firmware's size, the host stack held below the body, the
    // deepest host use seen at a call into the platform.
    uint32_t stack_size = 0;
    uint32_t stack_base = 0;
    uint32_t stack_deepest = 0;
    bool stack_warned = false;
};

namespace {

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
    std::vector<uint32_t> active;  // exception numbers, innermost last
    uint32_t pending_count = 0;
    bool in_event = false;  // an event of the simulation runs
    // Busy-waits: what has happened so far, and the last poll.
    uint64_t activity = 0;
    uint64_t poll_activity = UINT64_MAX;
    uint32_t poll_address = 0;

    // Time and events. A busy line queues an event a byte: their nodes come from a pool.
    std::atomic<uint64_t> cycles{0};
    std::pmr::unsynchronized_pool_resource event_pool;
    std::pmr::map<std::pair<uint64_t, uint64_t>, PendingEvent> events{&event_pool};  // (cycle, id)
    std::pmr::unordered_map<uint64_t, uint64_t> event_cycle{&event_pool};            // id -> cycle
    uint64_t next_event_id = 1;
    uint64_t alive_events = 0;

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

    // Contexts whose host threads have ended, to be joined.
    std::mutex reap_mutex;
    std::vector<Context*> ended;
};

State* g = nullptr;
thread_local Context* t_self = nullptr;
TickSource g_tick_source;

std::atomic<void (*)()> g_stop_hook{nullptr};

// The CPU has stopped for good: the stop hook runs first, once.
void stopping() {
    if (void (*hook)() = g_stop_hook.exchange(nullptr)) hook();
}

uint64_t next_event_cycle() {
    return g->events.empty() ? UINT64_MAX : g->events.begin()->first.first;
}

// The first event other than `id`.
uint64_t next_event_cycle_except(uint64_t id) {
    for (const auto& [key, pending] : g->events) {
        if (key.second != id) return key.first;
    }
    return UINT64_MAX;
}

void write_stderr(const char* text) {
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t written = ::write(2, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void dump_state(FILE* out) {
    fprintf(out, "sim: simulated time %llu us, tick interrupts pending %d\n",
            static_cast<unsigned long long>(now_us()), g->exceptions[kExceptionSysTick].pending ? 1 : 0);
    if (g->kernel.dump) g->kernel.dump(out);
}

[[noreturn]] void watchdog_exit(const char* why, const char* details = nullptr) {
    stopping();
    host_flush();
    fprintf(stderr, "sim: watchdog: %s\n", why);
    if (details != nullptr) fputs(details, stderr);
    dump_state(stderr);
    host_flush();
    _exit(kExitWatchdog);
}

void check_time_limit() {
    if (g->config.sim_time_limit_us != 0 && now_us() > g->config.sim_time_limit_us) {
        watchdog_exit("simulated time passed its limit");
    }
}

// Outside input runs once simulated time has reached its stamp.
void run_external() {
    if (!g->external_posted.load(std::memory_order_acquire)) return;
    std::deque<Event> batch;
    {
        std::lock_guard<std::mutex> lock(g->external_mutex);
        const uint64_t now = g->cycles.load(std::memory_order_relaxed);
        while (!g->external.empty() && g->external.front().first <= now) {
            batch.push_back(std::move(g->external.front().second));
            g->external.pop_front();
        }
        g->external_posted.store(!g->external.empty(), std::memory_order_release);
    }
    for (auto& event : batch) {
        ++g->activity;
        event();
    }
}

uint64_t earliest_external() {
    if (!g->external_posted.load(std::memory_order_acquire)) return UINT64_MAX;
    std::lock_guard<std::mutex> lock(g->external_mutex);
    return g->external.empty() ? UINT64_MAX : g->external.front().first;
}

void fire_due_events() {
    while (!g->events.empty() && g->events.begin()->first.first <= g->cycles.load(std::memory_order_relaxed)) {
        auto it = g->events.begin();
        PendingEvent pending = std::move(it->second);
        g->event_cycle.erase(it->first.second);
        g->events.erase(it);
        if (pending.keeps_alive) --g->alive_events;
        ++g->activity;
        const bool nested = g->in_event;
        g->in_event = true;
        pending.event();
        g->in_event = nested;
    }
}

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

bool deliverable_pending() {
    if (g->pending_count == 0) return false;
    int level = execution_priority();
    for (uint32_t e = 1; e < kExceptionCount; ++e) {
        const Exception& x = g->exceptions[e];
        if (x.pending && x.enabled && may_take(e) && effective_priority(e) < level) return true;
    }
    return false;
}

// Real-time mode: simulated time never runs ahead of the wall clock.
void hold_to_wall_clock() {
    if (!g->config.realtime) return;
    uint64_t target = g->wall_start_us + now_us();
    while (g->wall->now_us() < target) {
        const uint64_t posts = g->external_posts.load();
        g->wall->wait_until(target);
        if (g->external_posts.load() != posts) break;
    }
}

void reap_ended_contexts() {
    std::vector<Context*> ended;
    {
        std::lock_guard<std::mutex> lock(g->reap_mutex);
        ended.swap(g->ended);
    }
    for (Context* c : ended) {
        pthread_join(c->thread, nullptr);
        munmap(c->stack, kHostStackBytes);
        delete c;
    }
}

// The host stack in use by the calling context right now.
uint32_t stack_depth_here(const Context* self) {
    const auto* here = static_cast<const uint8_t*>(__builtin_frame_address(0));
    const uint8_t* top = self->stack + kHostStackBytes;
    return here < top && here >= self->stack ? static_cast<uint32_t>(top - here) : 0;
}

uint32_t stack_used(const Context* context) {
    return chip_stack_bytes(context->stack_deepest > context->stack_base ? context->stack_deepest - context->stack_base
                                                                        : 0);
}

void check_stack(Context* context) {
    if (context->stack_size == 0 || context->stack_warned || stack_used(context) < context->stack_size) return;
    context->stack_warned = true;
    char line[160];
    snprintf(line, sizeof line, "sim: task \"%s\" used more than its %u-byte stack (about %u bytes)\n",
             context->name.c_str(), static_cast<unsigned>(context->stack_size),
             static_cast<unsigned>(stack_used(context)));
    host_flush();
    write_stderr(line);
}

// At each call into the platform from thread mode (handlers and events are the
// platform's and run on the main stack on the chip).
void sample_stack(Context* self) {
    if (self->stack_size == 0 || !g->active.empty() || g->in_event) return;
    const uint32_t depth = stack_depth_here(self);
    if (depth <= self->stack_deepest) return;
    self->stack_deepest = depth;
    check_stack(self);
}

// Leaving the context-switch exception of the context that handed over the token: a
// context that starts, or resumes after its own switch, continues in thread mode.
void return_from_switch() {
    if (!g->active.empty() && g->active.back() == kExceptionPendSV) {
        g->active.pop_back();
        g->exceptions[kExceptionPendSV].active = false;
    }
}

void* context_main(void* argument) {
    Context* self = static_cast<Context*>(argument);
    t_self = self;
    self->wake.acquire();
    if (!self->killed) {
        if (setjmp(self->exit_point) == 0) {
            self->started = true;
            // The thread's own descriptor and start lie below: no part of the body's stack.
            self->stack_base = stack_depth_here(self);
            return_from_switch();
            self->body();
            sim_fault("context \"%s\" returned from its entry", self->name.c_str());
        }
    }
    std::lock_guard<std::mutex> lock(g->reap_mutex);
    g->ended.push_back(self);
    return nullptr;
}

constexpr const char* kHang = "simulated time stopped moving while the CPU should run (a hang)";

// The host watchdog thread never reads the CPU's or the kernel's state itself: it asks
// the context that holds the run token to end the run at its next preemption point. A
// context that never reaches one is stuck outside the kernel and the models; the run
// then ends without their state.
void watchdog_main() {
    uint64_t last = g->cycles.load();
    unsigned still = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        uint64_t now = g->cycles.load();
        if (now != last || g->outside_waits.load() > 0) {
            last = now;
            still = 0;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(g->finish_mutex);
            if (g->finished) return;
        }
        if (++still == g->config.watchdog_wall_seconds) {
            g->hang_seen.store(true, std::memory_order_release);
        } else if (still > g->config.watchdog_wall_seconds + 1) {
            stopping();
            host_flush();
            fprintf(stderr, "sim: watchdog: %s\n", kHang);
            fprintf(stderr, "sim: the running context reaches no preemption point: no state read\n");
            host_flush();
            _exit(kExitWatchdog);
        }
    }
}

class SystemWallClock final : public WallClock {
public:
    uint64_t now_us() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void wait_until(uint64_t deadline_us) override {
        std::unique_lock<std::mutex> lock(mutex_);
        auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline_us));
        cv_.wait_until(lock, deadline, [this] { return woken_; });
        woken_ = false;
    }
    void wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace

WallClock& system_wall_clock() {
    static SystemWallClock* clock = new SystemWallClock();
    return *clock;
}

int run(std::function<void()> reset, const Config& config) {
    if (g != nullptr) sim_fault("the simulated CPU runs once per process");
    g = new State();
    g->config = config;
    // One simulated core: its contexts hand the run token to each other far faster when
    // they share one host core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    g->wall = config.wall_clock ? config.wall_clock : &system_wall_clock();
    g->wall_start_us = g->wall->now_us();
    for (uint32_t e = 0; e < kExceptionCount; ++e) {
        g->exceptions[e].handler = kVectorTable[e];
        g->exceptions[e].enabled = e < 16;  // system exceptions are always enabled
    }
    std::thread(watchdog_main).detach();

    g->reset_context = context_create(
        [reset] {
            reset();
            finish(0);
        },
        "reset");
    g->token.store(g->reset_context);
    g->reset_context->wake.release();

    std::unique_lock<std::mutex> lock(g->finish_mutex);
    g->finish_cv.wait(lock, [] { return g->finished; });
    return g->finish_code;
}

void finish(int code) {
    require_token("finish");
    {
        std::lock_guard<std::mutex> lock(g->finish_mutex);
        g->finished = true;
        g->finish_code = code;
    }
    g->finish_cv.notify_all();
    // The CPU stops here: nothing runs again.
    for (;;) pause();
}

bool on_cpu() { return t_self != nullptr; }

bool holds_token() { return t_self != nullptr && g->token.load(std::memory_order_relaxed) == t_self; }

void require_token(const char* what) {
    if (!holds_token()) sim_fault("%s called without the run token", what);
    sample_stack(t_self);
}

void sim_fault(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    stopping();
    host_flush();
    fprintf(stderr, "sim: fault: %s\n", text);
    // Only the context that holds the run token may read the CPU's and the kernel's state.
    if (g != nullptr && holds_token()) dump_state(stderr);
    host_flush();
    _exit(kExitSimFault);
}

Context* context_create(std::function<void()> body, const char* name) {
    if (g->token.load() != nullptr) require_token("context_create");
    reap_ended_contexts();
    Context* c = new Context();
    c->name = name ? name : "";
    c->body = std::move(body);
    void* map = mmap(nullptr, kHostStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK | MAP_32BIT, -1, 0);
    if (map == MAP_FAILED) sim_fault("no host stack for context \"%s\"", c->name.c_str());
    c->stack = static_cast<uint8_t*>(map);
    mprotect(c->stack, kGuardBytes, PROT_NONE);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, c->stack + kGuardBytes, kHostStackBytes - kGuardBytes);
    if (pthread_create(&c->thread, &attributes, context_main, c) != 0) {
        sim_fault("no host thread for context \"%s\"", c->name.c_str());
    }
    pthread_attr_destroy(&attributes);
    return c;
}

void context_switch(Context* next) {
    Context* self = t_self;
    if (next == self) return;
    ++g->activity;
    g->token.store(next, std::memory_order_release);
    next->wake.release();
    self->wake.acquire();
    if (self->killed) longjmp(self->exit_point, 1);
}

void context_exit(Context* next) {
    Context* self = t_self;
    ++g->activity;
    g->token.store(next, std::memory_order_release);
    next->wake.release();
    longjmp(self->exit_point, 1);
}

void context_kill(Context* context) {
    require_token("context_kill");
    if (context == t_self) sim_fault("a context cannot kill itself");
    context->killed = true;
    context->wake.release();
}

Context* context_current() { return t_self; }


void context_set_stack_size(Context* context, uint32_t bytes) {
    context->stack_size = bytes;
    context->stack_deepest = 0;
    context->stack_warned = false;
}

uint32_t context_stack_free(Context* context) {
    check_stack(context);
    const uint32_t used = stack_used(context);
    return used >= context->stack_size ? 0 : context->stack_size - used;
}

uint32_t ipsr() { return g->active.empty() ? 0u : g->active.back(); }
bool primask() { return g->primask; }
void set_primask(bool value) { g->primask = value; }
uint32_t basepri() { return g->basepri; }
void set_basepri(uint32_t value) { g->basepri = value & 0xFFu; }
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
    require_token("a preemption point");
    if (g->hang_seen.load(std::memory_order_relaxed)) watchdog_exit(kHang);
    if (g->cycles.load(std::memory_order_relaxed) >= next_event_cycle()) fire_due_events();
    run_external();
    if (g->pending_count > 0) deliver_interrupts();
}

// Tickless idle: while the kernel has nothing to do before a later tick, the CPU may
// sleep past the ticks in between, up to the tick that wakes a task, the next other
// event or the tick that passes the time limit. Returns that cycle, or 0 when the CPU
// must wake at the next tick.
uint64_t tickless_until() {
    if (!g->config.tickless || g->kernel.idle_ticks == nullptr || g_tick_source.next_wrap == nullptr) return 0;
    const Exception& tick = g->exceptions[kExceptionSysTick];
    if (tick.pending || effective_priority(kExceptionSysTick) >= execution_priority()) return 0;
    uint64_t tick_event = 0;
    const uint64_t wrap = g_tick_source.next_wrap(&tick_event);
    if (wrap == UINT64_MAX) return 0;
    // Another event before the next tick ends this sleep anyway (a busy line, a byte apart).
    const uint64_t other = next_event_cycle_except(tick_event);
    if (other <= wrap) return 0;
    const uint64_t ticks = g->kernel.idle_ticks();
    if (ticks < 2) return 0;
    const uint64_t period = g_tick_source.period();
    // The wrap that wakes a task, as the tick it always was.
    uint64_t until = ticks == UINT64_MAX ? UINT64_MAX : wrap + (ticks - 1) * period;
    until = std::min(until, other);
    until = std::min(until, earliest_external());
    if (g->config.sim_time_limit_us != 0) {
        // The first wrap past the limit is delivered, as it was without tickless idle.
        const uint64_t past_limit = (g->config.sim_time_limit_us + 1) * kCyclesPerUs;
        if (until > past_limit) until = wrap + (past_limit > wrap ? (past_limit - wrap + period - 1) / period : 0) * period;
    }
    if (until == UINT64_MAX) {
        // Only outside input can end this sleep: in real time the wall clock waits for it;
        // otherwise the ticks go on as the simulation's clock.
        if (!g->config.realtime) return 0;
        until = wrap + (uint64_t{1} << 31) * period;
    }
    return until > wrap ? until : 0;
}

void wfi() {
    require_token("WFI");
    if (g->primask) halt("wait for interrupt with interrupts disabled");
    preemption_point();
    if (deliverable_pending()) return;
    check_time_limit();
    uint64_t next = next_event_cycle();
    bool alive = g->alive_events > 0 || (g->kernel.has_timed_wait && g->kernel.has_timed_wait()) ||
                 g->external_source.load() || g->config.realtime;
    if (next == UINT64_MAX || !alive) {
        watchdog_exit("every context waits for something that can never happen (a deadlock)");
    }
    const uint64_t sleep_until = tickless_until();
    const auto wake_at = [sleep_until] {
        return sleep_until != 0 ? std::min(sleep_until, earliest_external())
                                : std::min(next_event_cycle(), earliest_external());
    };
    if (g->config.realtime) {
        // Sleep until the next event or outside input is due on the wall clock; input
        // posted meanwhile may be due earlier.
        for (;;) {
            next = wake_at();
            const uint64_t deadline = g->wall_start_us + (next + kCyclesPerUs - 1) / kCyclesPerUs;
            if (g->wall->now_us() >= deadline) break;
            const uint64_t posts = g->external_posts.load();
            g->wall->wait_until(deadline);
            if (g->external_posts.load() == posts && g->wall->now_us() < deadline) continue;
        }
    } else {
        next = wake_at();
    }
    if (sleep_until != 0) {
        // The ticks slept through count at once; the tick due at the wake-up itself comes
        // as an interrupt.
        const uint64_t slept = g_tick_source.skip_wraps_before(next);
        if (slept > 0) g->kernel.step_ticks(slept);
    }
    if (next > g->cycles.load()) g->cycles.store(next);
    preemption_point();
}

void halt(const char* reason) {
    stopping();
    host_flush();
    const char* message = &__vexo_check_message != nullptr ? __vexo_check_message : nullptr;
    std::string text;
    if (message != nullptr) {
        text = std::string("sim: firmware stopped: ") + message + "\n";
    } else {
        text = std::string("sim: CPU halted: ") + reason + "\n";
    }
    write_stderr(text.c_str());
    char line[256];
    snprintf(line, sizeof line, "sim: halted by %s in %s %u\n", reason, ipsr() ? "exception" : "thread mode",
             ipsr());
    write_stderr(line);
    const uint32_t* saved = &__vexo_check_registers;
    if (saved != nullptr) {
        static const char* const names[13] = {"r0", "r1", "r2", "r3", "r4", "r5",  "r6",
                                              "r7", "r8", "r9", "r10", "r11", "lr"};
        for (int i = 0; i < 13; ++i) {
            snprintf(line, sizeof line, "sim:   %-3s 0x%08x\n", names[i], saved[i]);
            write_stderr(line);
        }
    }
    dump_state(stderr);
    host_flush();
    _exit(kExitHalted);
}

uint64_t cycles() { return g->cycles.load(std::memory_order_relaxed); }
uint64_t now_us() { return cycles() / kCyclesPerUs; }

void spin(uint64_t amount) {
    g->cycles.fetch_add(amount, std::memory_order_relaxed);
    hold_to_wall_clock();
    check_time_limit();
}

uint64_t event_at(uint64_t cycle, Event event, bool keeps_alive) {
    ++g->activity;
    uint64_t id = g->next_event_id++;
    g->events.emplace(std::make_pair(cycle, id), PendingEvent{std::move(event), keeps_alive});
    g->event_cycle[id] = cycle;
    if (keeps_alive) ++g->alive_events;
    return id;
}

void poll(uint32_t address, bool until_event) {
    uint64_t advance = kCyclesPerUs;
    if (until_event && !g->config.realtime && address == g->poll_address && g->activity == g->poll_activity) {
        const uint64_t now = g->cycles.load(std::memory_order_relaxed);
        uint64_t target = std::min(next_event_cycle(), earliest_external());
        if (g->config.sim_time_limit_us != 0) {
            target = std::min(target, (g->config.sim_time_limit_us + 1) * kCyclesPerUs);
        }
        if (target != UINT64_MAX && target > now + kCyclesPerUs) {
            advance = (target - now + kCyclesPerUs - 1) / kCyclesPerUs * kCyclesPerUs;
        }
    }
    spin(advance);
    g->poll_address = address;
    g->poll_activity = g->activity;
}

void note_activity() { ++g->activity; }

void event_cancel(uint64_t id) {
    ++g->activity;
    auto found = g->event_cycle.find(id);
    if (found == g->event_cycle.end()) return;
    auto it = g->events.find(std::make_pair(found->second, id));
    if (it != g->events.end()) {
        if (it->second.keeps_alive) --g->alive_events;
        g->events.erase(it);
    }
    g->event_cycle.erase(found);
}

void post_external(Event event) {
    {
        std::lock_guard<std::mutex> lock(g->external_mutex);
        // Stamped with the wall clock's now (never before input already waiting).
        uint64_t stamp = g->config.realtime ? (g->wall->now_us() - g->wall_start_us) * kCyclesPerUs
                                            : g->cycles.load(std::memory_order_relaxed);
        if (!g->external.empty()) stamp = std::max(stamp, g->external.back().first);
        g->external.emplace_back(stamp, std::move(event));
        g->external_posted.store(true, std::memory_order_release);
        g->external_posts.fetch_add(1);
    }
    g->wall->wake();
}

void set_external_source(bool present) { g->external_source.store(present); }

void watchdog_end(const char* why, const char* details) {
    require_token("the watchdog's end");
    watchdog_exit(why, details);
}

void wait_outside(const std::function<void()>& wait) {
    require_token("wait_outside");
    // On a host thread of its own, so that the caller's host stack is the same however
    // long the wait lasts.
    if (g->outside_waiter == nullptr) {
        g->outside_waiter = context_create(
            [] {
                for (;;) {
                    (*g->outside_job)();
                    context_switch(g->outside_caller);
                }
            },
            "outside wait");
    }
    g->outside_job = &wait;
    g->outside_caller = t_self;
    g->outside_waits.fetch_add(1);
    context_switch(g->outside_waiter);
    g->outside_waits.fetch_sub(1);
}

void set_stop_hook(void (*hook)()) { g_stop_hook.store(hook); }

void set_kernel_hooks(const KernelHooks& hooks) { g->kernel = hooks; }

void set_tick_source(const TickSource& source) { g_tick_source = source; }

}  // namespace sim::cpu
