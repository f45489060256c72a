// The board's status line at a terminal: the bottom row shows the status light as a
// coloured cell in 24-bit colour (at the duty the PWM model gives), the switch position
// and the buttons held. A scroll region of the rows above keeps the remote shell there.
//
// Text only: the caller writes it to the terminal (and, however the run ends, the
// close text, which terminal_guard.h writes for it).
#pragma once

#include <cstdint>
#include <string>

#include "soc/status_light.h"

namespace sim::board {

struct BoardView {
    sim::light::Rgb light;
    uint8_t switch_position = 0;  // 0 Kova, 1 Status, 2 Off, 3 Apps, 4 Settings
    bool held[3] = {};            // ok, back, start
};

// The status line's text, cut to `columns`: " light ████ #RRGGBB  switch kova  held
// start  Ctrl+T ? for the board's keys".
std::string status_line_text(const BoardView& view, unsigned columns);
// Draws the status line on row `rows`, the cursor left where it was.
std::string status_line_draw(const BoardView& view, unsigned rows, unsigned columns);
// Reserves the bottom row: the rows above scroll, the cursor stays where it was (a line
// further up when it was on the bottom row).
std::string status_line_open(unsigned rows);
// Gives the bottom row back: the whole screen scrolls again, the status line is gone.
std::string status_line_close(unsigned rows);

}  // namespace sim::board
