#include "board/link_host.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace sim::board {

namespace {

void note_to_stderr(std::string_view text) {
    const std::string line = "sim: " + std::string(text) + "\n";
    const ssize_t written = ::write(2, line.data(), line.size());
    (void)written;
}

void (*g_note)(std::string_view) = note_to_stderr;

void note(std::string_view text) { g_note(text); }

void make_raw(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) return;
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
}

}  // namespace

void link_host_set_note(void (*note)(std::string_view text)) { g_note = note; }

int link_socket_listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket path is empty or too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat existing{};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

size_t link_socket_unread(int fd) {
    // What the socket's send side still holds: memory of the buffers the program has not
    // read to their end, not a byte count.
    int held = 0;
    if (::ioctl(fd, SIOCOUTQ, &held) != 0) return 0;
    return held > 0 ? LinkBridge::kUnreadSome : 0;
}

void link_socket_serve(int listen_fd, LinkBridge& bridge) {
    for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        note("main processor connected");
        bridge.serve(fd, link_socket_unread);
        ::close(fd);
        note("main processor disconnected");
    }
}

int link_pty_open(std::string& slave_path, std::string& error) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // A master whose slave was never opened reports no hang-up, as if a program held it:
    // opening and closing the slave once makes it report one until a program opens it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    ::close(slave);
    make_raw(fd);  // on the master: the slave's line discipline
    slave_path = name;
    return fd;
}

bool link_pty_peer_present(int master_fd) {
    // While nobody holds the slave open the master reports a hang-up.
    pollfd watch{master_fd, POLLIN, 0};
    return ::poll(&watch, 1, 0) >= 0 && (watch.revents & POLLHUP) == 0;
}

size_t link_pty_unread(int master_fd) {
    // The slave's input queue, seen through a slave of our own for a moment (the master
    // cannot see it). Only while a program holds the slave: its hang-up then waits for
    // this close.
    const int peer = ::ioctl(master_fd, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer < 0) return 0;
    // What the master wrote reaches the slave's queue a moment later; a poll of the
    // slave that finds nothing there waits for that hand-over first.
    pollfd watch{peer, POLLIN, 0};
    ::poll(&watch, 1, 0);
    int waiting = 0;
    if (::ioctl(peer, FIONREAD, &waiting) != 0) waiting = 0;
    ::close(peer);
    return waiting > 0 ? static_cast<size_t>(waiting) : 0;
}

void link_pty_serve(int master_fd, LinkBridge& bridge) {
    for (;;) {
        make_raw(master_fd);
        while (!link_pty_peer_present(master_fd)) ::usleep(20'000);
        note("main processor connected");
        bridge.serve(master_fd, link_pty_unread);
        note("main processor disconnected");
    }
}

}  // namespace sim::board
