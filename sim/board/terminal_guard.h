// The terminal of the run command in raw mode, restored however the run ends.
//
// enter() puts the terminal in raw mode and forks. The child returns and runs the
// simulation on the terminal; the parent never returns: it waits for the child, passes
// it the signals that would end the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT), restores the
// terminal once the child has ended, whatever ended it (its exit, a halt of the
// simulated CPU, a signal), and exits with the child's status (128 + the signal's
// number when a signal ended it). The child ends when the parent dies.
//
// Leaving the terminal, however the run ends: the attributes are reset, the scroll
// region is the whole screen again (the status line's row cleared), and the cursor goes
// to the start of the line below everything the run drew (screen_tracker.h), so what
// follows starts on a line of its own. The child leaves when its run ends; the parent
// leaves for it when it did not (a child killed outright), from what the child wrote,
// which the two share.
#pragma once

#include <string_view>

namespace sim::board {

// `fd`: the terminal. False, with nothing changed, when it is not a terminal.
bool terminal_guard_enter(int fd);

// Before enter(): the run keeps a status line on the terminal's bottom row, with the
// rows above as the scroll region. Leaving then also gives the whole screen back and
// clears that row.
void terminal_guard_reserve_bottom_row();
// The terminal's size (rows, columns); false when it does not say.
bool terminal_guard_size(unsigned& rows, unsigned& columns);

// In the run (the child of enter()), any thread: writes to the terminal (standard
// output) what the run shows in the rows that scroll, followed so that leaving goes
// below it. Nothing once the run has left the terminal.
void terminal_guard_write(std::string_view bytes);
// The same for the status line, which leaves the cursor where it was.
void terminal_guard_draw_status(std::string_view bytes);

// In the run, any thread, once (later calls do nothing): leaves the terminal as above,
// writes `last_words` (a line without its end; none when empty) on a line of its own,
// and puts the terminal back in the mode it had before enter(), so what the run writes
// from then on (the simulator's last words when the CPU stops) reads as ordinary lines.
void terminal_guard_leave(std::string_view last_words);
// terminal_guard_leave() without last words. Nothing when enter() did not change the
// terminal.
void terminal_guard_restore();

}  // namespace sim::board
