// The run token and the contexts: every context that runs firmware code is a host thread,
// and only the holder of the run token executes. Also the stack figures of each context
// and the start and end of a run.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <thread>

#include "cpu/cpu_i.h"
#include "cpu/fast_path.h"

namespace sim::cpu {

extern const Handler kVectorTable[kExceptionCount];

State* g = nullptr;

constinit thread_local Context* t_self = nullptr;

namespace {

// The host stack in use by the calling context at `here`.
uint32_t stack_depth_at(const Context* self, const uint8_t* here) {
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
// platform's and run on the main stack on the chip), made at `here`.
void sample_stack(Context* self, const uint8_t* here) {
    if (self->stack_size == 0 || self->borrowed || !g->active.empty() || g->in_event) return;
    const uint32_t depth = stack_depth_at(self, here);
    if (depth <= self->stack_deepest) return;
    self->stack_deepest = depth;
    self->stack_floor = self->stack + kHostStackBytes - depth;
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

// Runs the context given to the calling host thread until it ends (returns at once for
// one killed before it ever ran). A host thread that has run others before looks new to
// it: no error number, the creator's floating-point environment, stack figures counted
// from here.
__attribute__((noinline)) void run_context(Context* self) {
    t_self = self;
    errno = 0;
    fesetenv(&self->fenv);
    if (self->killed) return;
    if (setjmp(self->exit_point) == 0) {
        self->started = true;
        // The host thread's own frames lie below: no part of the body's stack.
        self->stack_base = stack_depth_at(self, static_cast<const uint8_t*>(__builtin_frame_address(0)));
        return_from_switch();
        self->body();
        sim_fault("context \"%s\" returned from its entry", self->name.c_str());
    }
}

void* host_thread_main(void* argument) {
    HostThread* host = static_cast<HostThread*>(argument);
    for (;;) {
        host->wake.take();
        Context* context = host->context;
        run_context(context);
        t_self = nullptr;
        std::lock_guard<std::mutex> lock(g->host_mutex);
        g->ended.push_back(context);
        host->context = nullptr;
        g->free_hosts.push_back(host);
        --g->hosts_ending;
        g->host_parked.notify_all();
    }
}

// A parked host thread for a new context: one whose context has ended, else a new one.
// One whose context is still ending is waited for rather than adding a host thread, so
// the pool holds as many host threads as contexts ever lived at once.
HostThread* take_host_thread(const std::string& name) {
    std::unique_lock<std::mutex> lock(g->host_mutex);
    g->host_parked.wait(lock, [] { return !g->free_hosts.empty() || g->hosts_ending == 0; });
    if (!g->free_hosts.empty()) {
        HostThread* host = g->free_hosts.back();
        g->free_hosts.pop_back();
        return host;
    }
    auto* host = new HostThread();
    void* map = mmap(nullptr, kHostStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK | MAP_32BIT, -1, 0);
    if (map == MAP_FAILED) sim_fault("no host stack for context \"%s\"", name.c_str());
    host->stack = static_cast<uint8_t*>(map);
    mprotect(host->stack, kGuardBytes, PROT_NONE);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, host->stack + kGuardBytes, kHostStackBytes - kGuardBytes);
    if (pthread_create(&host->thread, &attributes, host_thread_main, host) != 0) {
        sim_fault("no host thread for context \"%s\"", name.c_str());
    }
    pthread_attr_destroy(&attributes);
    ++g->hosts;
    return host;
}

// The calling context, or a parked one that is killed, gives its host thread back.
void host_thread_ending() {
    std::lock_guard<std::mutex> lock(g->host_mutex);
    ++g->hosts_ending;
}

}  // namespace

void Wake::give() {
    if (state_.exchange(kGiven, std::memory_order_release) == kSleeping) {
        syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

void Wake::take() {
    for (;;) {
        uint32_t state = state_.load(std::memory_order_acquire);
        if (state == kGiven) {
            if (state_.compare_exchange_weak(state, kNone, std::memory_order_acquire)) return;
            continue;
        }
        if (state == kNone && !state_.compare_exchange_weak(state, kSleeping, std::memory_order_relaxed)) continue;
        syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kSleeping, nullptr, nullptr, 0);
    }
}

void reap_ended_contexts() {
    std::vector<Context*> ended;
    {
        std::lock_guard<std::mutex> lock(g->host_mutex);
        ended.swap(g->ended);
    }
    for (Context* c : ended) delete c;
}

uint64_t host_handovers() { return g->host_handovers; }

uint32_t host_thread_count() {
    std::lock_guard<std::mutex> lock(g->host_mutex);
    return g->hosts;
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
    // Its host threads run one at a time: one allocator arena serves them all, so memory
    // one frees is taken again by the next instead of each growing an arena of its own
    // (new pages cost far more than the allocations).
    mallopt(M_ARENA_MAX, 1);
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
    g->reset_context->host->wake.give();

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

bool holds_token() { return fast::holds_token(); }

void require_token(const char* what) { fast::require_token(what); }

void require_token_slow(const char* what, const uint8_t* here) {
    if (!holds_token()) sim_fault("%s called without the run token", what);
    sample_stack(t_self, here);
}

Context* context_create(std::function<void()> body, const char* name) {
    if (g->token.load() != nullptr) require_token("context_create");
    reap_ended_contexts();
    Context* c = new Context();
    c->name = name ? name : "";
    c->body = std::move(body);
    fegetenv(&c->fenv);
    c->host = take_host_thread(c->name);
    c->host->context = c;
    c->stack = c->host->stack;
    return c;
}

void context_switch(Context* next) {
    Context* self = t_self;
    ++g->activity;
    if (next == self) return;
    ++g->host_handovers;
    g->token.store(next, std::memory_order_release);
    next->host->wake.give();
    self->host->wake.take();
    if (self->killed) longjmp(self->exit_point, 1);
}

void context_exit(Context* next) {
    Context* self = t_self;
    ++g->activity;
    host_thread_ending();
    ++g->host_handovers;
    g->token.store(next, std::memory_order_release);
    next->host->wake.give();
    longjmp(self->exit_point, 1);
}

void context_kill(Context* context) {
    require_token("context_kill");
    if (context == t_self) sim_fault("a context cannot kill itself");
    host_thread_ending();
    context->killed = true;
    context->host->wake.give();
}

Context* context_current() { return t_self; }

void run_borrowed(void (*body)()) {
    Context* self = t_self;
    if (g->active.size() != 1 || g->active.back() != kExceptionPendSV) {
        sim_fault("run_borrowed outside the context switch");
    }
    const bool was_borrowed = self->borrowed;
    self->borrowed = true;
    return_from_switch();
    // The body starts in thread mode, not in a wait for interrupt (a sleep that handed over
    // to another context ends only when that context runs again).
    g->idle_sleep = false;
    body();
    if (!g->active.empty()) sim_fault("run_borrowed: its body returned inside a handler");
    g->active.push_back(kExceptionPendSV);
    g->exceptions[kExceptionPendSV].active = true;
    self->borrowed = was_borrowed;
}


void context_set_stack_size(Context* context, uint32_t bytes) {
    context->stack_size = bytes;
    context->stack_deepest = 0;
    context->stack_floor = bytes != 0 ? context->stack + kHostStackBytes : nullptr;
    context->stack_warned = false;
}

uint32_t context_stack_free(Context* context) {
    check_stack(context);
    const uint32_t used = stack_used(context);
    return used >= context->stack_size ? 0 : context->stack_size - used;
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

void set_kernel_hooks(const KernelHooks& hooks) { g->kernel = hooks; }

}  // namespace sim::cpu
