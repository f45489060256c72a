#include "board/terminal_guard.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sim::board {

namespace {

volatile pid_t g_child = 0;

// The terminal before enter(), for the child's early restore.
int g_fd = -1;
termios g_saved{};

void pass_on(int signal_number) {
    if (g_child > 0) kill(g_child, signal_number);
}

constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

bool terminal_guard_enter(int fd) {
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return false;
    termios raw = saved;
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
    g_fd = fd;
    g_saved = saved;

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        tcsetattr(fd, TCSAFLUSH, &saved);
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
    tcsetattr(fd, TCSAFLUSH, &saved);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    _exit(EXIT_FAILURE);
}

void terminal_guard_restore() {
    if (g_fd < 0) return;
    // After what was written so far has gone out, so no byte of the raw session is
    // turned into something else.
    tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

}  // namespace sim::board
