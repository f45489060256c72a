// The watchdog and the CPU's stops for good: a hang, a deadlock or simulated time past its
// limit ends the run; so do a halt of the firmware and a fault of the simulation, each
// with the CPU's and the kernel's state.
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>

#include "cpu/cpu_i.h"
#include "libc/host_stdio.h"

// What a debugger reads of the firmware after a fatal stop (absent before it exists).
extern "C" {
extern const char* __vexo_check_message __attribute__((weak));
extern uint32_t __vexo_check_registers __attribute__((weak));
}

namespace sim::cpu {

namespace {

std::atomic<void (*)()> g_stop_hook{nullptr};

}  // namespace

// The CPU has stopped for good: the stop hook runs first, once.
void stopping() {
    if (void (*hook)() = g_stop_hook.exchange(nullptr)) hook();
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
    sim::host_fprintf(out, "sim: simulated time %llu us, tick interrupts pending %d\n",
                      static_cast<unsigned long long>(now_us()), g->exceptions[kExceptionSysTick].pending ? 1 : 0);
    if (g->kernel.dump) g->kernel.dump(out);
}

[[noreturn]] void watchdog_exit(const char* why, const char* details) {
    stopping();
    host_flush();
    sim::host_fprintf(stderr, "sim: watchdog: %s\n", why);
    if (details != nullptr) sim::host_fputs(details, stderr);
    dump_state(stderr);
    host_flush();
    _exit(kExitWatchdog);
}

void check_time_limit() {
    if (g->config.sim_time_limit_us != 0 && now_us() > g->config.sim_time_limit_us) {
        watchdog_exit("simulated time passed its limit");
    }
}

const char* const kHang = "simulated time stopped moving while the CPU should run (a hang)";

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
        } else if (uint64_t{still} > uint64_t{g->config.watchdog_wall_seconds} + 1) {  // UINT_MAX: never
            stopping();
            host_flush();
            sim::host_fprintf(stderr, "sim: watchdog: %s\n", kHang);
            sim::host_fprintf(stderr, "sim: the running context reaches no preemption point: no state read\n");
            host_flush();
            _exit(kExitWatchdog);
        }
    }
}

void sim_fault(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    stopping();
    host_flush();
    sim::host_fprintf(stderr, "sim: fault: %s\n", text);
    // Only the context that holds the run token may read the CPU's and the kernel's state.
    if (g != nullptr && holds_token()) dump_state(stderr);
    host_flush();
    _exit(kExitSimFault);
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

void watchdog_end(const char* why, const char* details) {
    require_token("the watchdog's end");
    watchdog_exit(why, details);
}

void set_stop_hook(void (*hook)()) { g_stop_hook.store(hook); }

}  // namespace sim::cpu
