// The host ends of an outside main-processor link: a listening Unix stream socket (one
// client at a time) or a pseudo-terminal, each served by a LinkBridge. The serve calls
// run on a host thread of their own for the whole run; they never touch the simulated
// CPU other than through the bridge's host side.
#pragma once

#include <string>

#include "board/link_bridge.h"

namespace sim::board {

// A Unix stream socket listening at `path` (a stale socket there is replaced); -1 with
// `error` set when it cannot be made.
int link_socket_listen(const std::string& path, std::string& error);
// Accepts one client after the other and serves each until it goes away.
[[noreturn]] void link_socket_serve(int listen_fd, LinkBridge& bridge);

// A pseudo-terminal in raw mode; its master, with the slave's path in `slave_path`;
// -1 with `error` set when it cannot be made.
int link_pty_open(std::string& slave_path, std::string& error);
// Serves whoever has the slave open, each opening in turn.
[[noreturn]] void link_pty_serve(int master_fd, LinkBridge& bridge);

}  // namespace sim::board
