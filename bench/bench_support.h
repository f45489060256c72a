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

// Runs `body`; reports a failed child on standard output.
void scenario(const char* name, std::function<void()> body);

}  // namespace bench
