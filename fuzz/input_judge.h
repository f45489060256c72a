// The input a fuzz target is judging, kept so that whatever ends the process while it is
// judged can save it, and a limit on the time one input may take.
//
// libFuzzer's own -timeout does not work on the simulated CPU: its alarm signal reaches
// whichever host thread of the simulator, and it acts only on its own thread. The limit
// here is a host thread of its own that watches the input being judged: one that takes
// longer than the limit is saved as "timeout-<size>-<hash>" under the artifact prefix and
// the process ends with libFuzzer's timeout status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fuzz {

// libFuzzer's exit status for an input that ran out of time.
constexpr int kTimeoutExitStatus = 70;

// Where saved inputs go (libFuzzer's -artifact_prefix; none: the working folder).
void set_artifact_prefix(const char* prefix);

// Runs `feed` on the input, as the input being judged.
void judge_input(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& feed);

// Saves the input being judged as `name` under the artifact prefix, once a process;
// false when no input is being judged (or it was saved already).
bool save_judged_input(const char* name);

// A clock in milliseconds, steady; the limit's own is the host's monotonic clock.
using LimitClock = uint64_t (*)();

// From now on an input judged for longer than `seconds` (0: no limit) is saved as a
// timeout finding and ends the process with kTimeoutExitStatus. The watch looks every
// `poll_ms` of the host's time.
void start_input_limit(uint32_t seconds, LimitClock clock = nullptr, uint32_t poll_ms = 250);

}  // namespace fuzz
