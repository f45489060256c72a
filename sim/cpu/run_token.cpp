// The run token and the contexts: every context that runs firmware code is a host thread,
// and only the holder of the run token executes. Also the stack figures of each context
// and the start and end of a run.
#include <pthread.h>
#include <sched.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <thread>

#include "cpu/cpu_i.h"

namespace sim::cpu {

extern const Handler kVectorTable[kExceptionCount];

State* g = nullptr;

namespace {

thread_local Context* t_self = nullptr;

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

}  // namespace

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
