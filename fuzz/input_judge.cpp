/*
 * Keeps the input being judged so that it can be saved, and puts a time limit on one input.
 * judge_input publishes the data, size and start time under judged_lock, runs the feed without
 * holding the lock, and clears the data afterwards. A crash path calls save_judged_input, and the
 * detached watch thread polls. Both write through save_locked, which writes at most one file per
 * process.
 */
#include "input_judge.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cpu/cpu.h"
#include "libc/host_stdio.h"

namespace fuzz {

namespace {

std::mutex judged_lock;
const uint8_t* judged_data = nullptr;
size_t judged_size = 0;
// Set on the first save and never reset, so a second save in the same process returns false.
bool judged_saved = false;
uint64_t judged_since_ms = 0;
const char* artifact_prefix = "";

uint64_t host_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Atomic because start_input_limit may store a clock while the watch thread reads it.
std::atomic<LimitClock> limit_clock{host_ms};

// FNV-1a of the input, for a name that tells inputs apart.
uint64_t input_hash(const uint8_t* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    return hash;
}

// Caller holds judged_lock. The flag is set before open, so if open fails the call still returns
// true, nothing is written and nothing is reported.
bool save_locked(const char* name) {
    if (judged_data == nullptr || judged_saved) return false;
    judged_saved = true;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s%s", artifact_prefix, name);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return true;
    const bool written = write(fd, judged_data, judged_size) == static_cast<ssize_t>(judged_size);
    close(fd);
    sim::host_fprintf(stderr, "%s: the input judged (%zu bytes)%s\n", path, judged_size,
                      written ? "" : ", written in part");
    return true;
}

// With 25 s the limit is 25000 ms: a taken time of 25000 passes and 25001 ends the process.
[[noreturn]] void watch(uint32_t seconds, uint32_t poll_ms) {
    const uint64_t limit_ms = uint64_t{seconds} * 1000u;
    for (;;) {
        usleep(poll_ms * 1000u);
        std::lock_guard<std::mutex> hold(judged_lock);
        // Between inputs the pointer is null, so the time spent between them never counts.
        if (judged_data == nullptr) continue;
        const uint64_t taken = limit_clock.load()() - judged_since_ms;
        if (taken <= limit_ms) continue;
        char name[64];
        snprintf(name, sizeof name, "timeout-%zu-%016llx", judged_size,
                 static_cast<unsigned long long>(input_hash(judged_data, judged_size)));
        sim::host_fprintf(stderr, "fuzz: timeout: one input took more than %u s (%llu ms)\n", seconds,
                          static_cast<unsigned long long>(taken));
        (void)save_locked(name);
        sim::host_flush();
        // _exit ends the process without running destructors or exit handlers; host_flush has
        // already pushed out the output.
        _exit(kTimeoutExitStatus);
    }
}

}  // namespace

void set_artifact_prefix(const char* prefix) { artifact_prefix = prefix; }

// The lock is released while feed runs, so the watch thread and crash handlers can read the
// published input.
void judge_input(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& feed) {
    {
        std::lock_guard<std::mutex> hold(judged_lock);
        judged_data = data;
        judged_size = size;
        judged_since_ms = limit_clock.load()();
    }
    feed(data, size);
    std::lock_guard<std::mutex> hold(judged_lock);
    judged_data = nullptr;
}

bool save_judged_input(const char* name) {
    std::lock_guard<std::mutex> hold(judged_lock);
    return save_locked(name);
}

// With 0 seconds no thread starts and the default clock stays. The clock is stored before the
// thread starts, and the thread is detached and runs until the process ends.
void start_input_limit(uint32_t seconds, LimitClock clock, uint32_t poll_ms) {
    if (seconds == 0) return;
    if (clock != nullptr) limit_clock = clock;
    std::thread(watch, seconds, poll_ms).detach();
}

}  // namespace fuzz
