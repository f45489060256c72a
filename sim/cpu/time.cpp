// Simulated time: the cycle count, events, polled waits, outside input, the wall clock of
// real-time mode, and waiting for interrupts with tickless idle.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cpu/cpu_i.h"

namespace sim::cpu {

namespace {

TickSource g_tick_source;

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

// The slot of the pending event `handle`, or null (fired, cancelled, never made).
const EventSlot* pending_event_slot(uint64_t handle) {
    const uint64_t slot = handle & 0xFFFFFFFFu;
    if (slot >= g->event_slots.size()) return nullptr;
    const EventSlot& where = g->event_slots[slot];
    return where.pending && where.generation == (handle >> 32) ? &where : nullptr;
}

void release_event_slot(uint64_t handle) {
    if (pending_event_slot(handle) == nullptr) return;
    const uint32_t slot = static_cast<uint32_t>(handle & 0xFFFFFFFFu);
    g->event_slots[slot].pending = false;
    g->free_event_slots.push_back(slot);
}

}  // namespace

// The first event other than `id`.
uint64_t next_event_cycle_except(uint64_t id) {
    for (const auto& [key, pending] : g->events) {
        if (pending.handle != id) return key.first;
    }
    return UINT64_MAX;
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
    // Each runs as an event does: a context switch an interrupt asks for waits until it
    // has ended, so no task runs in the middle of it.
    for (auto& event : batch) {
        ++g->activity;
        const bool nested = g->in_event;
        g->in_event = true;
        ++g->event_depth;
        event();
        --g->event_depth;
        g->in_event = nested;
    }
}

uint64_t earliest_external() {
    if (!g->external_posted.load(std::memory_order_acquire)) return UINT64_MAX;
    std::lock_guard<std::mutex> lock(g->external_mutex);
    return g->external.empty() ? UINT64_MAX : g->external.front().first;
}

void fire_due_events() {
    while (g->first_event_cycle <= g->cycles.load(std::memory_order_relaxed)) {
        // The node leaves the map whole, its event unmoved, and goes back to the pool
        // once the event has run.
        auto node = g->events.extract(g->events.begin());
        PendingEvent& pending = node.mapped();
        note_first_event();
        release_event_slot(pending.handle);
        if (pending.keeps_alive) --g->alive_events;
        ++g->activity;
        ++g->events_fired;
        const bool nested = g->in_event;
        g->in_event = true;
        ++g->event_depth;
        pending.event();
        --g->event_depth;
        g->in_event = nested;
    }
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

WallClock& system_wall_clock() {
    static SystemWallClock* clock = new SystemWallClock();
    return *clock;
}

namespace {

// Sleeps until the next event or outside input is due (and counts the ticks slept
// through), then runs what is due.
void sleep_to_next_wake() {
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
    g->idle_sleep = true;
    preemption_point();
    g->idle_sleep = false;
}

// After a wake-up that woke nothing: the kernel's idle task is the caller and the only
// task that can run, so it would only wait for an interrupt again. Nothing runs in
// between, and it takes no time: the CPU sleeps on at once (a busy line wakes it at every
// byte).
bool sleeps_on() {
    return !g->config.realtime && !g->primask && g->kernel.idle_ticks != nullptr && !deliverable_pending() &&
           g->kernel.idle_ticks() != 0;
}

}  // namespace

void wfi() {
    require_token("WFI");
    if (g->primask) halt("wait for interrupt with interrupts disabled");
    preemption_point();
    if (deliverable_pending()) return;
    for (;;) {
        sleep_to_next_wake();
        if (!sleeps_on()) return;
        // As the next wait for interrupt would begin.
        preemption_point();
        if (deliverable_pending()) return;
    }
}

uint64_t cycles() { return g->cycles.load(std::memory_order_relaxed); }
uint64_t now_us() { return cycles() / kCyclesPerUs; }

void spin(uint64_t amount) {
    g->cycles.fetch_add(amount, std::memory_order_relaxed);
    hold_to_wall_clock();
    check_time_limit();
}

EventKey next_event_key(uint64_t cycle) {
    ++g->activity;
    return EventKey{cycle, g->next_event_order++};
}

uint64_t event_at(uint64_t cycle, Event event, bool keeps_alive) {
    return event_at_key(next_event_key(cycle), std::move(event), keeps_alive);
}

uint64_t event_at_key(EventKey key, Event event, bool keeps_alive) {
    const uint64_t cycle = key.cycle;
    const uint64_t order = key.order;
    uint32_t slot;
    if (!g->free_event_slots.empty()) {
        slot = g->free_event_slots.back();
        g->free_event_slots.pop_back();
    } else {
        slot = static_cast<uint32_t>(g->event_slots.size());
        g->event_slots.emplace_back();
    }
    EventSlot& where = g->event_slots[slot];
    where.cycle = cycle;
    where.order = order;
    where.pending = true;
    if (++where.generation == 0) where.generation = 1;  // a handle is never 0
    const uint64_t handle = (uint64_t{where.generation} << 32) | slot;
    g->events.emplace(std::make_pair(cycle, order), PendingEvent{std::move(event), keeps_alive, handle});
    if (cycle < g->first_event_cycle) g->first_event_cycle = cycle;
    if (keeps_alive) ++g->alive_events;
    return handle;
}

void poll(uint32_t address, bool until_event) {
    uint64_t advance = kCyclesPerUs;
    if (until_event && address == g->poll_address && g->activity == g->poll_activity) {
        const uint64_t now = g->cycles.load(std::memory_order_relaxed);
        uint64_t target = std::min(next_event_cycle(), earliest_external());
        if (g->config.sim_time_limit_us != 0) {
            target = std::min(target, (g->config.sim_time_limit_us + 1) * kCyclesPerUs);
        }
        // In real time the clock goes no further than the wall clock: polls that fell
        // behind it (each step costs the host more than a microsecond) catch up with it
        // at once, so outside input stamped now is seen now, not later and later.
        if (g->config.realtime) target = std::min(target, (g->wall->now_us() - g->wall_start_us) * kCyclesPerUs);
        if (target != UINT64_MAX && target > now + kCyclesPerUs) {
            advance = (target - now + kCyclesPerUs - 1) / kCyclesPerUs * kCyclesPerUs;
        }
    }
    spin(advance);
    g->poll_address = address;
    g->poll_activity = g->activity;
}

void note_activity() { ++g->activity; }

uint64_t events_fired() { return g->events_fired; }

void set_event_runs(bool on) {
    require_token("set_event_runs");
    g->event_runs = on;
}

bool event_key(uint64_t id, EventKey* key) {
    const EventSlot* where = pending_event_slot(id);
    if (where == nullptr) return false;
    *key = EventKey{where->cycle, where->order};
    return true;
}

bool run_open() {
    // As the idle sleep would go on after this event: the kernel's idle task alone can run
    // (sleeps_on), and the event is the sleep's own, not one inside a handler or another event.
    return g->event_runs && g->idle_sleep && g->event_depth == 1 && g->active.empty() && sleeps_on();
}

bool run_step(EventKey key) {
    // What the sleep would do between two events: the time limit, interrupts raised by the
    // last step, outside input, then the next event.
    if (g->config.sim_time_limit_us != 0 && now_us() > g->config.sim_time_limit_us) return false;
    if (g->pending_count > 0 && deliverable_pending()) return false;
    if (g->external_posted.load(std::memory_order_acquire)) return false;
    if (!g->events.empty()) {
        const auto& first = g->events.begin()->first;
        if (!(key < EventKey{first.first, first.second})) return false;
    }
    if (key.cycle > g->cycles.load(std::memory_order_relaxed)) g->cycles.store(key.cycle, std::memory_order_relaxed);
    ++g->activity;
    return true;
}

bool run_window(RunWindow* window) {
    if (g->pending_count > 0 && deliverable_pending()) return false;
    if (g->external_posted.load(std::memory_order_acquire)) return false;
    if (g->events.empty()) {
        window->before = EventKey{UINT64_MAX, UINT64_MAX};
    } else {
        const auto& first = g->events.begin()->first;
        window->before = EventKey{first.first, first.second};
    }
    window->stop_cycle =
        g->config.sim_time_limit_us != 0 ? (g->config.sim_time_limit_us + 1) * kCyclesPerUs : UINT64_MAX;
    window->outside = &g->external_posted;
    return true;
}

uint64_t next_event_order() { return g->next_event_order; }

void run_steps_done(uint64_t now, uint64_t order, uint64_t happened) {
    if (now > g->cycles.load(std::memory_order_relaxed)) g->cycles.store(now, std::memory_order_relaxed);
    g->next_event_order = order;
    g->activity += happened;
}

void event_cancel(uint64_t id) {
    ++g->activity;
    const EventSlot* where = pending_event_slot(id);
    if (where == nullptr) return;
    auto it = g->events.find(std::make_pair(where->cycle, where->order));
    if (it != g->events.end()) {
        if (it->second.keeps_alive) --g->alive_events;
        g->events.erase(it);
        note_first_event();
    }
    release_event_slot(id);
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

void set_tick_source(const TickSource& source) { g_tick_source = source; }

}  // namespace sim::cpu
