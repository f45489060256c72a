// Where the cursor stands on the run's terminal and how far below it reaches what the run
// drew there, followed through the bytes written to the screen: text, line ends, and the
// control sequences the shell and its commands use (a full-screen command such as "top"
// homes the cursor and draws over what it drew before). Leaving the run puts the cursor
// on a line of its own below all of it, so what comes after (the run's last lines, the
// person's own prompt) never lands inside an old screen.
//
// Where it cannot know (the row the run started on; a jump to a row before the screen's
// size is known), it assumes that what was drawn may reach the bottom of the screen.
//
// Plain data without pointers: it lives in memory that the terminal guard's parent
// process shares (terminal_guard.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim::board {

class ScreenTracker {
public:
    // The screen's rows and columns (0: unknown) and the last row of the region that
    // scrolls (the row above the status line while it is shown; 0: the last row).
    void set_size(unsigned rows, unsigned columns, unsigned scroll_bottom);
    // Bytes as they go to the terminal; a sequence may be split over calls.
    void feed(std::string_view bytes);
    // From where the cursor stands to the start of the line below everything drawn: ""
    // when the cursor is at the start of an empty line with nothing drawn below it.
    std::string leave_text() const;

private:
    // How far below the cursor the drawn rows may reach where it is not known: the cursor
    // movement stops at the screen's bottom.
    static constexpr unsigned kToTheBottom = 9999;
    static constexpr unsigned kMaxParameters = 8;
    enum class Parse : uint8_t { Text, Escape, EscapeIntermediate, Csi, String, StringEscape };

    struct Cursor {
        bool row_known = false;  // `row` is the row on the screen
        unsigned row = 1;
        unsigned column = 1;
        unsigned below = 0;  // rows below the cursor's that may hold what was drawn
        bool row_used = false;  // the cursor's row holds what was drawn
        bool wrap_pending = false;  // at the last column: the next character goes on the next row
    };

    unsigned bottom() const;
    void text(uint8_t byte);
    void escape(uint8_t final_byte);
    void csi(uint8_t final_byte);
    unsigned parameter(unsigned index, unsigned absent) const;
    void line_feed();
    void down(unsigned rows);
    // The cursor has gone `rows` down: onto what was drawn, or below all of it.
    void moved_down(unsigned rows);
    void up(unsigned rows);
    void to_row(unsigned row);
    void to_column(unsigned column);

    unsigned rows_ = 0;
    unsigned columns_ = 0;
    unsigned scroll_bottom_ = 0;
    Cursor cursor_;
    Cursor saved_;
    bool drawn_ = false;  // something was drawn since the start or the last clearing of the screen
    Parse parse_ = Parse::Text;
    unsigned parameters_[kMaxParameters] = {};
    unsigned parameter_count_ = 0;
    bool private_marker_ = false;  // "CSI ?": modes, not the cursor
};

}  // namespace sim::board
