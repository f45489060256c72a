/*
 * Runs each test body as firmware in a forked child process and reports how the child ended.
 * in_child forks, routes the child's standard error and the capture stream into pipes and reads
 * both until they close; run boots the firmware runtime there and starts a thread "Init" that
 * executes the body, then finishes the simulation with 1 when a test assertion failed. A listener
 * gives every test a fresh flash image that all its device runs share. The rest are helpers for
 * test bodies: capturing output, collecting and cleaning log text, spawning tasks, installing
 * interrupts and recording trace events.
 */
#include "test/sim_test.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "FreeRTOS.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/vexo.h"
#include "core_cm4.h"
#include "cpu/cpu.h"
#include "flash/flash.h"
#include "freertos/kernel.h"
#include "task.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_cortex.h"

namespace simtest {
namespace {

// Write end of the capture pipe, set only in the child; in the parent it stays -1, so capture's
// first write fails and it returns.
int capture_fd = -1;
// Set in the child to run's body, which stays alive because the child's memory is a copy taken
// while run's caller waits in in_child.
const std::function<void()>* test_body = nullptr;

// The test body is test code on "Init" (the firmware's own Init declares 1024 bytes):
// room for it, so that the stack figures of a test run stay quiet.
constexpr uint32_t kInitStackBytes = 16 * 1024;
constexpr VexoThreadPriority kInitPriority = VexoThreadPriorityNormal;

int body_result() { return ::testing::Test::HasFailure() ? 1 : 0; }

bool init_scrubs = false;

// Scrubbing, when asked, comes after the body and before finishing, so failures during it still
// count in the result.
int32_t init_entry(void*) {
    (*test_body)();
    if (init_scrubs) vexo_thread_scrub();
    sim::cpu::finish(body_result());
}

// The firmware's start: the core runtime set-up (scrubber queue, log, records), the
// cycle counter, then a thread "Init" that runs the test body.
void boot(const Options& options) {
    init_scrubs = options.init_scrubs_after_body;
    sim::kernel::set_initial_tick_count(options.initial_tick_count);
    vexo_init();
    vexo_hal_cortex_init_early();
    // The hook runs after the core runtime and cortex set-up but before any thread exists.
    if (options.before_scheduler) options.before_scheduler();
    VexoThread* init = vexo_thread_alloc_ex("Init", kInitStackBytes, init_entry, nullptr);
    vexo_thread_set_priority(init, kInitPriority);
    vexo_thread_start(init);
    vTaskStartScheduler();
}

void drain(int fd, std::string& into, bool& open) {
    char buffer[4096];
    // A read of 0 (end of file) or an error marks the stream closed; in_child's loop ends once
    // both are closed.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
    } else {
        open = false;
    }
}

Outcome in_child(const std::function<int()>& child) {
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    int err_pipe[2];
    int capture_pipe[2];
    if (pipe(err_pipe) != 0 || pipe(capture_pipe) != 0) abort();
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        close(err_pipe[0]);
        close(capture_pipe[0]);
        // The child's standard error now goes into the pipe, so messages such as the halt line end
        // up in Outcome::err.
        dup2(err_pipe[1], 2);
        close(err_pipe[1]);
        capture_fd = capture_pipe[1];
        int code = child();
        fflush(stdout);
        fflush(stderr);
        // _exit skips the atexit handlers and static destructors the child inherited from the
        // parent.
        _exit(code);
    }
    close(err_pipe[1]);
    close(capture_pipe[1]);
    Outcome outcome;
    bool err_open = true;
    bool capture_open = true;
    // Both pipes are read to end of file before waitpid, so a child that fills a pipe never
    // blocks; a closed stream's descriptor becomes -1, which poll ignores.
    while (err_open || capture_open) {
        pollfd fds[2] = {{err_open ? err_pipe[0] : -1, POLLIN, 0}, {capture_open ? capture_pipe[0] : -1, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents != 0) drain(err_pipe[0], outcome.err, err_open);
        if (fds[1].revents != 0) drain(capture_pipe[0], outcome.capture, capture_open);
    }
    close(err_pipe[0]);
    close(capture_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.status = WEXITSTATUS(status);
    } else {
        // A child ended by a signal reports the signal number, with exited left false.
        outcome.status = WTERMSIG(status);
    }
    return outcome;
}

sim::cpu::Config config_for(const Options& options) {
    sim::cpu::Config config;
    // Milliseconds to microseconds: 3000 ms becomes 3,000,000 µs.
    config.sim_time_limit_us = options.sim_time_limit_ms * 1000;
    config.debugger_attached = options.debugger_attached;
    config.realtime = options.realtime;
    config.wall_clock = options.wall_clock;
    config.tickless = options.tickless;
    return config;
}

void log_to_capture(const uint8_t* data, size_t size, void*) { capture(data, size); }

// Every test starts with a fresh flash image of its own and no planned power cut; its
// device runs share it, so a run sees what the runs before it left in flash.
class FreshFlash : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        sim::flash::use_fresh_image();
        sim::flash::reset_counters();
    }
};
// The comma expression appends the listener during static initialisation, before any test starts.
const bool kFreshFlash = (::testing::UnitTest::GetInstance()->listeners().Append(new FreshFlash), true);

}  // namespace

std::string Outcome::halt_message() const {
    static const std::string marker = "sim: firmware stopped: ";
    size_t at = err.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    size_t end = err.find('\n', at);
    // The rest of the marker's line: "sim: firmware stopped: bad state\n" gives "bad state"; no
    // marker gives "".
    return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

Outcome run(const std::function<void()>& body, const Options& options) {
    return in_child([&] {
        test_body = &body;
        // The body is reached in the child through test_body, from init_entry on thread "Init".
        return sim::cpu::run([&] { boot(options); }, config_for(options));
    });
}

Outcome run_on_board(const std::function<void()>& body, const Options& options) {
    return run(
        [&body] {
            start_clocks();
            body();
        },
        options);
}

Outcome run_bare(const std::function<void()>& body) { return run_bare(body, Options{}); }

Outcome run_bare(const std::function<void()>& body, const Options& options) {
    return in_child([&] {
        return sim::cpu::run(
            [&] {
                body();
                sim::cpu::finish(body_result());
            },
            config_for(options));
    });
}

void finish() { sim::cpu::finish(body_result()); }

Outcome run_with_scrubber(const std::function<void()>& body, Options options) {
    // The thread entry is a captureless lambda, so the body can reach it only through this static.
    static const std::function<void()>* tester_body;
    tester_body = &body;
    // Init's own body only starts the tester; with this set, Init then calls vexo_thread_scrub.
    options.init_scrubs_after_body = true;
    return run(
        [] {
            VexoThread* tester = vexo_thread_alloc_ex("tester", kInitStackBytes,
                                                      [](void*) -> int32_t {
                                                          (*tester_body)();
                                                          finish();
                                                      },
                                                      nullptr);
            vexo_thread_start(tester);
        },
        options);
}

void capture(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(capture_fd, p, size);
        // A failed write drops whatever is left of the data.
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void capture(std::string_view text) { capture(text.data(), text.size()); }

void capture_log() { (void)vexo_log_add_handler(VexoLogHandler{log_to_capture, nullptr}); }

std::string& collected_log() {
    // Allocated once and never freed, so it outlives static destruction.
    static auto* text = new std::string();
    return *text;
}

void collect_log() {
    (void)vexo_log_add_handler(VexoLogHandler{[](const uint8_t* data, size_t size, void*) {
                                            collected_log().append(reinterpret_cast<const char*>(data), size);
                                        },
                                        nullptr});
}

void set_vector(uint32_t exception, void (*handler)(void)) { sim::cpu::set_vector(exception, handler); }

void set_core_registers(const uint32_t (&registers)[13]) { sim::cpu::set_registers(registers); }

uint64_t now_us() { return sim::cpu::now_us(); }

void start_clocks() {
    vexo_hal_clock_init();
    vexo_hal_bus_enable(VexoHalBusEGPIO_CLK);
    vexo_hal_bus_enable(VexoHalBusUlpEGPIO_CLK_EN);
}

std::string log_line_text(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            while (i < line.size() && line[i] != 'm') ++i;
            continue;
        }
        out += line[i];
    }
    const size_t space = out.find(' ');
    // Drops a leading tick, all digits before the first space: "\x1b[33m1234 [W][X] msg\x1b[0m"
    // becomes "[W][X] msg".
    if (space != std::string::npos && space > 0 && out.find_first_not_of("0123456789") == space) {
        out.erase(0, space + 1);
    }
    return out;
}

namespace {

void spawned_entry(void* parameter) {
    auto* body = static_cast<std::function<void()>*>(parameter);
    (*body)();
    // The heap copy of the body made by spawn is freed once it returns; then the task deletes
    // itself.
    delete body;
    vTaskDelete(nullptr);
}

std::vector<std::string>& events() {
    static auto* all = new std::vector<std::string>();
    return *all;
}

}  // namespace

TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body, uint32_t stack_bytes) {
    auto* block = static_cast<StaticTask_t*>(malloc(sizeof(StaticTask_t)));
    auto* stack = static_cast<StackType_t*>(malloc(stack_bytes));
    // The depth is counted in StackType_t words: 4096 bytes with 4-byte words give 1024.
    return xTaskCreateStatic(spawned_entry, name, stack_bytes / sizeof(StackType_t),
                             new std::function<void()>(std::move(body)), priority, stack, block);
}

void install_irq(uint32_t line, uint32_t level, void (*handler)(void)) {
    set_vector(line + 16, handler);
    NVIC_SetPriority(static_cast<IRQn_Type>(line), level);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(line));
}

void trace(std::string event) { events().push_back(std::move(event)); }

const std::vector<std::string>& trace_events() { return events(); }

std::string trace_joined(const char* separator) {
    std::string joined;
    for (const std::string& e : events()) {
        // The separator goes only between events: "a" and "b" with ", " give "a, b".
        if (!joined.empty()) joined += separator;
        joined += e;
    }
    return joined;
}

}  // namespace simtest
