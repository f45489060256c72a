// The host ends of an outside main-processor link: a listening Unix stream socket (one
// client at a time) or a pseudo-terminal, each served by a LinkBridge. The serve calls
// run on a host thread of their own for the whole run; they never touch the simulated
// CPU other than through the bridge's host side.
#pragma once

#include <string>
#include <string_view>

#include "board/link_bridge.h"

namespace sim::board {

// Where the host ends write what they note ("main processor connected"): a line without
// its "sim: " and its end. Standard error unless set; set before the serve calls start.
void link_host_set_note(void (*note)(std::string_view text));

// A Unix stream socket listening at `path` (a stale socket there is replaced); -1 with
// `error` set when it cannot be made.
int link_socket_listen(const std::string& path, std::string& error);
// Accepts one client after the other and serves each until it goes away.
[[noreturn]] void link_socket_serve(int listen_fd, LinkBridge& bridge);

// Of what was written to a connected socket, how much its program has not read yet
// (LinkBridge::kUnreadSome when some is).
size_t link_socket_unread(int fd);

// A pseudo-terminal in raw mode; its master, with the slave's path in `slave_path`;
// -1 with `error` set when it cannot be made. Nobody holds the slave open yet.
int link_pty_open(std::string& slave_path, std::string& error);
// Whether some program holds the slave open now.
bool link_pty_peer_present(int master_fd);
// Of what was written to the master, how much the slave's programs have not read yet.
size_t link_pty_unread(int master_fd);
// Serves whoever has the slave open, each opening in turn: the program is present from
// its opening of the slave to its last close of it.
[[noreturn]] void link_pty_serve(int master_fd, LinkBridge& bridge);

}  // namespace sim::board
