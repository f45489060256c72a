#include "board/run_stop.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>


namespace sim::board {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "a signal";
    }
}

// The cores the process may run on, as it started (before the simulated CPU kept its
// threads on one of them).
cpu_set_t g_any_core;
RunLeave g_leave = nullptr;
int g_signals = -1;
int g_requests = -1;

std::mutex g_request_mutex;
bool g_requested = false;
int g_status = 0;
std::string g_last_words;

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
    return set;
}

// Every other thread of the process may run on the cores its own is not kept on: a
// thread kept on a busy core would otherwise end only when that core lets it run.
void let_every_thread_leave_its_core() {
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent* entry = readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0 || tid == self) continue;
        cpu_set_t kept;
        if (sched_getaffinity(static_cast<pid_t>(tid), sizeof kept, &kept) != 0) continue;
        cpu_set_t elsewhere = g_any_core;
        if (CPU_COUNT(&kept) == 1) {
            CPU_XOR(&elsewhere, &g_any_core, &kept);
            CPU_AND(&elsewhere, &elsewhere, &g_any_core);
            if (CPU_COUNT(&elsewhere) == 0) elsewhere = g_any_core;
        }
        (void)sched_setaffinity(static_cast<pid_t>(tid), sizeof elsewhere, &elsewhere);
    }
    closedir(tasks);
}

[[noreturn]] void carry_out(int status, int signal_number, const std::string& last_words) {
    let_every_thread_leave_its_core();
    if (g_leave != nullptr) g_leave(last_words);
    // The output streams only: a reader of standard input may hold its lock for as long
    // as it waits for a line.
    std::fflush(stdout);
    std::fflush(stderr);
    if (signal_number != 0) {
        // Ended by the signal, as it would have ended the process by itself.
        ::signal(signal_number, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(signal_number);
    }
    _exit(status);
}

void stop_thread() {
    pthread_setname_np(pthread_self(), "run-stop");
    run_stop_unpin_this_thread();
    pollfd watch[2] = {{g_signals, POLLIN, 0}, {g_requests, POLLIN, 0}};
    for (;;) {
        if (::poll(watch, 2, -1) < 0) continue;
        if ((watch[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (::read(g_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int signal_number = static_cast<int>(info.ssi_signo);
                carry_out(128 + signal_number, signal_number,
                          std::string("sim: stopped by ") + signal_name(signal_number));
            }
        }
        if ((watch[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            (void)!::read(g_requests, &count, sizeof count);
            std::unique_lock<std::mutex> lock(g_request_mutex);
            if (!g_requested) continue;
            const int status = g_status;
            const std::string last_words = g_last_words;
            lock.unlock();
            carry_out(status, 0, last_words);
        }
    }
}

}  // namespace

void run_stop_start(RunLeave leave) {
    g_leave = leave;
    CPU_ZERO(&g_any_core);
    if (sched_getaffinity(0, sizeof g_any_core, &g_any_core) != 0) CPU_SET(sched_getcpu(), &g_any_core);
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_signals = signalfd(-1, &set, SFD_CLOEXEC);
    g_requests = eventfd(0, EFD_CLOEXEC);
    std::thread(stop_thread).detach();
}

void run_stop_request(int status, std::string last_words) {
    {
        std::lock_guard<std::mutex> lock(g_request_mutex);
        if (g_requested) return;
        g_requested = true;
        g_status = status;
        g_last_words = std::move(last_words);
    }
    const uint64_t one = 1;
    (void)!::write(g_requests, &one, sizeof one);
}

void run_stop_end(int status, std::string last_words) {
    run_stop_request(status, std::move(last_words));
    for (;;) pause();
}

void run_stop_unpin_this_thread() { (void)sched_setaffinity(0, sizeof g_any_core, &g_any_core); }

}  // namespace sim::board
