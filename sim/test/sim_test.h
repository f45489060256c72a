// The test fixture: boots the simulated CPU in a child process, runs a test body on a
// thread "Init" of priority 16 there, and reports how the child ended. Each test starts
// with a fresh flash image (sim/flash) that all its runs share, as restarts of one device.
#pragma once

#include <gtest/gtest.h>

#include "cpu/cpu.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

// Exit statuses of the simulator.
constexpr int kExitHalted = 70;    // the firmware stopped (fatal stop, halted CPU)
constexpr int kExitWatchdog = 71;  // the watchdog ended a run that no longer moved

struct Options {
    // The watchdog ends the run when simulated time passes this limit.
    uint64_t sim_time_limit_ms = 3'600'000;
    // What the debug halting status register reports.
    bool debugger_attached = false;
    // Runs on the simulated CPU before the scheduler starts, after the core runtime set-up.
    std::function<void()> before_scheduler;
    // After the body returns, "Init" becomes the thread scrubber, as in the firmware; the
    // run then ends when some thread calls simtest::finish().
    bool init_scrubs_after_body = false;
    // Real-time mode, on this wall clock (the system's when null).
    bool realtime = false;
    sim::cpu::WallClock* wall_clock = nullptr;
    // The kernel's tick count at the start (as the kernel's initial tick count option),
    // for instance a little below the 32-bit wrap.
    uint32_t initial_tick_count = 0;
    // Tickless idle (off: an idle CPU wakes at every tick).
    bool tickless = true;
};

struct Outcome {
    bool exited = false;   // ended by exit (else by a signal)
    int status = -1;       // exit status, or the signal number
    std::string err;       // everything the child wrote to standard error
    std::string capture;   // everything the child handed to capture()
    // The message of a fatal stop, from the simulator's report on standard error.
    std::string halt_message() const;
};

// Runs `body` in a fresh process on the simulated CPU, inside the thread "Init".
// The child ends with status 0 when the body returns without a failed expectation.
Outcome run(const std::function<void()>& body, const Options& options = {});

// run() with the clocks started (start_clocks) at the start of the body, as the drivers
// find them after the firmware's hardware start-up.
Outcome run_on_board(const std::function<void()>& body, const Options& options = {});

// In the child, from any thread: ends the run (status 0 unless an expectation failed).
[[noreturn]] void finish();

// Runs `body` on a thread "tester" (priority 16) while "Init" serves as the thread
// scrubber, as in the firmware; the run ends when the body returns.
Outcome run_with_scrubber(const std::function<void()>& body, Options options = {});

// In the child: appends bytes to Outcome::capture.
void capture(const void* data, size_t size);
void capture(std::string_view text);

// In the child: registers a log handler that hands every byte of log output to capture().
void capture_log();

// In the child: registers a log handler that collects the log output in collected_log(),
// for checks inside the child.
void collect_log();
std::string& collected_log();

// In the child: the handler the simulated CPU runs for exception number `exception`
// (interrupt line n is exception n + 16), replacing the vector table's entry.
void set_vector(uint32_t exception, void (*handler)(void));

// In the child: the simulated register file that the fatal stop reports (r0..r11, lr).
void set_core_registers(const uint32_t (&registers)[13]);

// A wall clock for real-time mode that jumps to every deadline it is asked to wait for.
class FakeWallClock final : public sim::cpu::WallClock {
public:
    uint64_t now_us() override { return now_; }
    void wait_until(uint64_t deadline_us) override {
        ++waits_;
        if (deadline_us > now_) now_ = deadline_us;
    }
    void wake() override {}
    uint64_t now_ = 1'000'000;
    uint64_t waits_ = 0;
};

// Simulated time since the CPU started, in microseconds.
uint64_t now_us();

// In the child, on the simulated CPU (before the scheduler or on a thread): the clocks as
// the firmware's hardware start-up leaves them for the drivers that follow: the clock
// set-up done (vexo_hal_clock_init: the core on the SoC PLL at 180 MHz, the 1 kHz tick)
// and the pin controllers' gates open, as vexo_hal_resources_init_early opens them. The
// board starts with every gate closed and the core at the 40 MHz reference clock; each
// driver opens its own gate.
void start_clocks();

// A line of the firmware's log as it reads without its colours and its leading tick
// count.
std::string log_line_text(std::string_view line);

}  // namespace simtest

// The body ran to its end in the child and every expectation in it held.
#define EXPECT_SIM_OK(outcome)                                                          \
    do {                                                                                \
        const ::simtest::Outcome& sim_outcome_ = (outcome);                             \
        EXPECT_TRUE(sim_outcome_.exited && sim_outcome_.status == 0)                    \
            << "child ended with " << (sim_outcome_.exited ? "status " : "signal ")     \
            << sim_outcome_.status << "; its standard error:\n" << sim_outcome_.err;    \
    } while (0)

// The firmware stopped with this message.
#define EXPECT_SIM_HALTED(outcome, message)                                             \
    do {                                                                                \
        const ::simtest::Outcome& sim_outcome_ = (outcome);                             \
        EXPECT_TRUE(sim_outcome_.exited && sim_outcome_.status == ::simtest::kExitHalted) \
            << "child ended with " << (sim_outcome_.exited ? "status " : "signal ")     \
            << sim_outcome_.status << "; its standard error:\n" << sim_outcome_.err;    \
        EXPECT_EQ(sim_outcome_.halt_message(), (message)) << sim_outcome_.err;          \
    } while (0)

namespace simtest {
// Runs `body` in a fresh process on the simulated CPU's reset context: before any
// core runtime set-up, before any thread and before the scheduler.
Outcome run_bare(const std::function<void()>& body);
// The same under `options` (their CPU settings: time limit, real time, tick; the body
// does what before_scheduler and the rest would).
Outcome run_bare(const std::function<void()>& body, const Options& options);
}  // namespace simtest

#include "FreeRTOS.h"
#include "task.h"

namespace simtest {
// In the child: a kernel task running `body`, which deletes itself when the body returns.
// Its block and stack come from the firmware heap.
TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                   uint32_t stack_bytes = 1024);

// In the child: an interrupt line with a handler, a level (0 to 63) and enabled.
void install_irq(uint32_t line, uint32_t level, void (*handler)(void));

// In the child: a trace of events, in order, shared by tasks and handlers.
void trace(std::string event);
const std::vector<std::string>& trace_events();
std::string trace_joined(const char* separator = ",");
}  // namespace simtest

namespace simtest::kernel_tests {
// What the tests of the kernel and the CPU use unqualified: two interrupt lines no model
// raises, and the helpers above.
constexpr uint32_t kLineA = 20;
constexpr uint32_t kLineB = 21;
using simtest::install_irq;
using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;
}  // namespace simtest::kernel_tests
