// What the benchmark programs share: each scenario runs on a fresh simulated CPU in a
// child process (the CPU runs once per process), on the thread "Init" (priority 16)
// after the core runtime's set-up.
#pragma once

#include <chrono>
#include <functional>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body`; reports a failed child on standard output. `before_scheduler`, when
// given, runs on the simulated CPU after the core runtime's set-up, before the scheduler.
void scenario(const char* name, std::function<void()> body, std::function<void()> before_scheduler = {});

// The same in this process: the simulated CPU's exit status.
int run(std::function<void()> body, std::function<void()> before_scheduler = {});

}  // namespace bench
