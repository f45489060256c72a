// The terminal of the run command in raw mode, restored however the run ends.
//
// enter() puts the terminal in raw mode and forks. The child returns and runs the
// simulation on the terminal; the parent never returns: it waits for the child, passes
// it the signals that would end the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT), restores the
// terminal once the child has ended, whatever ended it (its exit, a halt of the
// simulated CPU, a signal), and exits with the child's status (128 + the signal's
// number when a signal ended it). The child ends when the parent dies.
#pragma once

namespace sim::board {

// `fd`: the terminal. False, with nothing changed, when it is not a terminal.
bool terminal_guard_enter(int fd);

// In the run (the child of enter()): puts the terminal back as it was before enter(),
// at once, so that what the run writes from now on (the simulator's last words when the
// CPU stops) reads as ordinary lines. Nothing when enter() did not change the terminal.
void terminal_guard_restore();

}  // namespace sim::board
