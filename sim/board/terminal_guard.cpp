#include "board/terminal_guard.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "board/screen_tracker.h"
#include "board/status_line.h"

namespace sim::board {

namespace {

volatile pid_t g_child = 0;

// The terminal before enter(), for the child's restore.
int g_fd = -1;
termios g_saved{};
// What the run draws goes to standard output, the terminal.
constexpr int kOut = 1;

void pass_on(int signal_number) {
    if (g_child > 0) kill(g_child, signal_number);
}

constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Shared by the parent and the child, on a page of their own.
struct Shared {
    std::atomic<bool> left{false};  // the terminal was left (once is enough: a second time
                                    // would clear what was written on it since)
    bool bottom_row = false;        // the status line's row is reserved
    ScreenTracker screen;
};
Shared* g_shared = nullptr;
bool g_bottom_row_reserved = false;

// In the child: the writers of its threads, one at a time. Leaving waits for a writer
// only so long: it must not depend on a thread that does not run.
std::timed_mutex g_write_mutex;
constexpr auto kLeaveWait = std::chrono::seconds(1);

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void follow_size() {
    unsigned rows = 0, columns = 0;
    if (!terminal_guard_size(rows, columns)) rows = columns = 0;
    g_shared->screen.set_size(rows, columns, g_shared->bottom_row && rows != 0 ? rows - 1 : 0);
}

// The attributes reset, the whole screen scrolling (the status line's row cleared), the
// cursor at the start of the line below what was drawn.
std::string leave_text() {
    std::string text = "\033[0m";
    unsigned rows = 0, columns = 0;
    if (g_shared->bottom_row && terminal_guard_size(rows, columns)) {
        text += status_line_close(rows);
    } else {
        text += "\0337\033[r\0338";
    }
    return text + g_shared->screen.leave_text();
}

}  // namespace

void terminal_guard_reserve_bottom_row() { g_bottom_row_reserved = true; }

bool terminal_guard_size(unsigned& rows, unsigned& columns) {
    winsize size{};
    if (g_fd < 0 || ioctl(g_fd, TIOCGWINSZ, &size) != 0 || size.ws_row < 2 || size.ws_col == 0) return false;
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

bool terminal_guard_enter(int fd) {
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return false;
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    termios raw = saved;
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
        munmap(page, sizeof(Shared));
        return false;
    }
    g_fd = fd;
    g_saved = saved;
    g_shared = new (page) Shared();
    g_shared->bottom_row = g_bottom_row_reserved;
    follow_size();

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        g_shared = nullptr;
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(128 + SIGTERM);
        return true;
    }

    g_child = child;
    struct sigaction action{};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kPassedSignals) sigaction(signal_number, &action, nullptr);
    signal(SIGTTOU, SIG_IGN);  // restoring the terminal from the background

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    if (!g_shared->left.exchange(true)) write_all(kOut, leave_text());
    tcsetattr(fd, TCSAFLUSH, &saved);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    _exit(EXIT_FAILURE);
}

void terminal_guard_write(std::string_view bytes) {
    if (g_shared == nullptr) {
        write_all(kOut, bytes);
        return;
    }
    std::lock_guard<std::timed_mutex> lock(g_write_mutex);
    if (g_shared->left.load()) return;
    follow_size();
    g_shared->screen.feed(bytes);
    write_all(kOut, bytes);
}

void terminal_guard_draw_status(std::string_view bytes) {
    if (g_shared == nullptr) return;
    std::lock_guard<std::timed_mutex> lock(g_write_mutex);
    if (!g_shared->left.load()) write_all(kOut, bytes);
}

void terminal_guard_leave(std::string_view last_words) {
    if (g_shared == nullptr) return;
    std::unique_lock<std::timed_mutex> lock(g_write_mutex, std::defer_lock);
    (void)lock.try_lock_for(kLeaveWait);
    if (g_shared->left.exchange(true)) return;
    std::string text = leave_text();
    if (!last_words.empty()) text += std::string(last_words) + "\r\n";
    write_all(kOut, text);
    // After what was written so far has gone out, so no byte of the raw session is
    // turned into something else.
    tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

void terminal_guard_restore() { terminal_guard_leave(""); }

}  // namespace sim::board
