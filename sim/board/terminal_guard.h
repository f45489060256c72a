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

// Before enter(): the run keeps a status line on the terminal's bottom row, with the
// rows above as the scroll region. Every restore (the parent's, the child's early one)
// then also gives the whole screen back and clears that row.
void terminal_guard_reserve_bottom_row();
// The terminal's size (rows, columns); false when it does not say.
bool terminal_guard_size(unsigned& rows, unsigned& columns);

// In the run (the child of enter()): puts the terminal back as it was before enter(),
// at once, so that what the run writes from now on (the simulator's last words when the
// CPU stops) reads as ordinary lines. Nothing when enter() did not change the terminal.
void terminal_guard_restore();

}  // namespace sim::board
