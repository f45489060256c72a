/*
 * Follows the bytes written to a terminal so that leave_text can give the bytes that put the
 * cursor on a blank line below everything drawn so far. feed is a byte-at-a-time parser whose
 * state lives in parse_, so a sequence split between two calls is still read whole. The moves it
 * recognises go through escape and csi, which reduce every motion to to_row, to_column, up, down
 * and line_feed. These keep the cursor's row when it is known, whether its row holds output, and
 * `below`, the count of rows beneath it that may hold output, capped at kToTheBottom.
 */
#include "board/screen_tracker.h"

#include <algorithm>

namespace sim::board {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr unsigned kTabStop = 8;
constexpr unsigned kLargestParameter = 99999;

}  // namespace

void ScreenTracker::set_size(unsigned rows, unsigned columns, unsigned scroll_bottom) {
    rows_ = rows;
    columns_ = columns;
    scroll_bottom_ = scroll_bottom;
}

unsigned ScreenTracker::bottom() const { return scroll_bottom_ != 0 ? scroll_bottom_ : rows_; }

void ScreenTracker::feed(std::string_view bytes) {
    for (const char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        switch (parse_) {
            case Parse::Text:
                if (byte == kEscape) {
                    parse_ = Parse::Escape;
                } else if (byte == '\r') {
                    to_column(1);
                } else if (byte == '\n' || byte == '\v' || byte == '\f') {
                    line_feed();
                } else if (byte == '\b') {
                    to_column(cursor_.column > 1 ? cursor_.column - 1 : 1);
                } else if (byte == '\t') {
                    // Moves to the next multiple of 8 plus one: column 1 goes to 9, 5 to 9, and 9
                    // to 17; to_column then clamps the result to the width.
                    to_column((cursor_.column - 1) / kTabStop * kTabStop + kTabStop + 1);
                } else if (byte >= 0x20 && byte != 0x7F) {
                    // Bytes from 0x80 up count as text too, so that UTF-8 reaches text(), which
                    // steps the column once per character.
                    text(byte);
                }
                break;
            case Parse::Escape:
                if (byte == '[') {
                    parse_ = Parse::Csi;
                    parameter_count_ = 0;
                    std::fill(std::begin(parameters_), std::end(parameters_), 0u);
                    private_marker_ = false;
                } else if (byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X') {
                    parse_ = Parse::String;
                } else if (byte >= 0x20 && byte <= 0x2F) {
                    // An escape with intermediate bytes, such as a character-set choice, has no
                    // effect on the cursor; its final byte is swallowed along with it.
                    parse_ = Parse::EscapeIntermediate;
                } else {
                    parse_ = Parse::Text;
                    escape(byte);
                }
                break;
            case Parse::EscapeIntermediate:
                if (byte < 0x20 || byte > 0x2F) parse_ = Parse::Text;
                break;
            case Parse::Csi:
                if (byte >= '0' && byte <= '9') {
                    if (parameter_count_ == 0) parameter_count_ = 1;
                    // Digits before any ';' go into the first parameter, and each value stops at
                    // kLargestParameter so that a long run of digits cannot overflow.
                    unsigned& value = parameters_[parameter_count_ - 1];
                    value = std::min(value * 10 + static_cast<unsigned>(byte - '0'), kLargestParameter);
                } else if (byte == ';') {
                    if (parameter_count_ == 0) parameter_count_ = 1;
                    if (parameter_count_ < kMaxParameters) ++parameter_count_;
                } else if (byte >= 0x3C && byte <= 0x3F) {
                    // A private marker makes the whole sequence ignored when it ends, so
                    // private-mode settings never move the tracked cursor.
                    private_marker_ = true;
                } else if (byte == kEscape) {
                    parse_ = Parse::Escape;
                } else if (byte >= 0x40 && byte <= 0x7E) {
                    parse_ = Parse::Text;
                    if (!private_marker_) csi(byte);
                }
                break;
            case Parse::String:
                if (byte == 0x07) {
                    parse_ = Parse::Text;
                } else if (byte == kEscape) {
                    parse_ = Parse::StringEscape;
                }
                break;
            case Parse::StringEscape:
                // ESC followed by a backslash ends the string; ESC ESC stays ready for that
                // backslash; any other byte returns to the string.
                parse_ = byte == kEscape ? Parse::StringEscape : byte == '\\' ? Parse::Text : Parse::String;
                break;
        }
    }
}

void ScreenTracker::text(uint8_t byte) {
    drawn_ = true;
    // A continuation byte still marks the row used, but it does not advance the column.
    cursor_.row_used = true;
    if ((byte & 0xC0) == 0x80) return;  // a continuation byte: the same character
    // At the last column the character stays there with a wrap pending, so the next character
    // first does a CR and LF. With columns_ at 0 the width is unknown and the line never wraps.
    if (cursor_.wrap_pending) {
        cursor_.column = 1;
        line_feed();
        cursor_.row_used = true;
    }
    if (columns_ != 0 && cursor_.column >= columns_) {
        cursor_.column = columns_;
        cursor_.wrap_pending = true;
    } else {
        ++cursor_.column;
    }
}

void ScreenTracker::escape(uint8_t final_byte) {
    switch (final_byte) {
        case '7':
            saved_ = cursor_;
            return;
        case '8':
            if (saved_.row_known && cursor_.row_known) {
                to_row(saved_.row);
                to_column(saved_.column);
            } else {
                // Without two known rows the distance between them is unknown, so if anything lay
                // at or below the cursor it may now lie anywhere below the restored cursor.
                const bool was_used = cursor_.row_used || cursor_.below > 0;
                cursor_ = saved_;
                if (was_used) cursor_.below = kToTheBottom;
            }
            return;
        case 'D':
            line_feed();
            return;
        case 'E':
            to_column(1);
            line_feed();
            return;
        case 'M':
            if (cursor_.row_known && cursor_.row == 1) {
                // At the top the screen scrolls down: a blank row comes in above.
                cursor_.below = std::min(cursor_.below + 1, kToTheBottom);
                cursor_.row_used = false;
            } else {
                up(1);
            }
            return;
        case 'c':
            drawn_ = false;
            cursor_ = Cursor{};
            // After a reset the row counts as known only when the screen size is known, and then
            // the cursor row is whatever Cursor{} starts with.
            cursor_.row_known = rows_ != 0;
            saved_ = cursor_;
            return;
        default:
            return;
    }
}

unsigned ScreenTracker::parameter(unsigned index, unsigned absent) const {
    // A parameter of 0 counts as absent, so "CSI 0 A" moves one row, as "CSI A" does.
    return index < parameter_count_ && parameters_[index] != 0 ? parameters_[index] : absent;
}

void ScreenTracker::csi(uint8_t final_byte) {
    const unsigned count = parameter(0, 1);
    switch (final_byte) {
        case 'A':
            up(count);
            return;
        case 'B':
        case 'e':
            down(count);
            return;
        case 'C':
        case 'a':
            to_column(cursor_.column + count);
            return;
        case 'D':
            to_column(cursor_.column > count ? cursor_.column - count : 1);
            return;
        case 'E':
            down(count);
            to_column(1);
            return;
        case 'F':
            up(count);
            to_column(1);
            return;
        case 'G':
        case '`':
            to_column(count);
            return;
        case 'd':
            to_row(count);
            return;
        case 'H':
        case 'f':
            to_row(count);
            to_column(parameter(1, 1));
            return;
        case 'r':  // a new scroll region homes the cursor
            to_row(1);
            to_column(1);
            return;
        case 'J':
            switch (parameter(0, 0)) {
                case 0:
                    // Erase below clears the rows beneath the cursor; its own row is left empty
                    // only when the erase began at column 1.
                    cursor_.below = 0;
                    if (cursor_.column == 1) cursor_.row_used = false;
                    return;
                case 2:
                    cursor_.below = 0;
                    cursor_.row_used = false;
                    drawn_ = false;
                    return;
                default:
                    return;
            }
        case 'K':
            if (parameter(0, 0) == 2 || (parameter(0, 0) == 0 && cursor_.column == 1)) cursor_.row_used = false;
            return;
        case 'S':  // what was drawn scrolls up
            // Scrolling up pulls the drawn rows toward the cursor, so `below` shrinks and stops at
            // 0. Scrolling down (T) pushes them away and marks the row used.
            cursor_.below = cursor_.below > count ? cursor_.below - count : 0;
            return;
        case 'T':
            cursor_.below = std::min(cursor_.below + count, kToTheBottom);
            cursor_.row_used = true;
            return;
        case 's':
            escape('7');
            return;
        case 'u':
            escape('8');
            return;
        default:
            return;
    }
}

void ScreenTracker::line_feed() {
    cursor_.wrap_pending = false;
    // A line feed on the bottom row of the region scrolls the region and does not move the cursor.
    // Below the region it moves down one row until the last row.
    if (cursor_.row_known && bottom() != 0 && cursor_.row >= bottom()) {
        if (cursor_.row == bottom()) {
            // The region scrolls: a blank row comes in at its bottom.
            cursor_.below = 0;
            cursor_.row_used = false;
        } else if (cursor_.row < rows_) {
            to_row(cursor_.row + 1);
        }
        return;
    }
    down(1);
}

void ScreenTracker::down(unsigned rows) {
    cursor_.wrap_pending = false;
    if (cursor_.row_known && bottom() != 0) {
        // A cursor at or above the margin stops at the margin; one below it stops at the last row.
        // With bottom 24 and row 20, a move of 10 goes 4 rows.
        const unsigned limit = cursor_.row <= bottom() ? bottom() - cursor_.row : rows_ - std::min(cursor_.row, rows_);
        rows = std::min(rows, limit);
        cursor_.row += rows;
    }
    moved_down(rows);
}

void ScreenTracker::moved_down(unsigned rows) {
    if (rows == 0) return;
    // If the move stays within the rows that may hold output, it lands on a used row. Past them,
    // nothing below the cursor or on its row holds output.
    if (rows <= cursor_.below) {
        cursor_.below -= rows;
        cursor_.row_used = true;
    } else {
        cursor_.below = 0;
        cursor_.row_used = false;
    }
}

void ScreenTracker::up(unsigned rows) {
    cursor_.wrap_pending = false;
    if (cursor_.row_known) {
        rows = std::min(rows, cursor_.row - 1);
        cursor_.row -= rows;
    }
    if (rows == 0) return;
    // The rows passed hold what was drawn; the row left only when it was used.
    const bool left_used = cursor_.row_used || cursor_.below > 0;
    // The rows passed may all hold output, but the row left counts only when it was used. For
    // example, with an unused row and `below` at 0, going up 3 gives `below` 2, and the new row is
    // taken as used.
    cursor_.below = std::min(cursor_.below + rows - (left_used ? 0 : 1), kToTheBottom);
    cursor_.row_used = true;
}

void ScreenTracker::to_row(unsigned row) {
    cursor_.wrap_pending = false;
    if (rows_ != 0) row = std::clamp(row, 1u, rows_);
    if (cursor_.row_known) {
        if (row > cursor_.row) {
            const unsigned rows = row - cursor_.row;
            cursor_.row = row;
            moved_down(rows);
        } else if (row < cursor_.row) {
            up(cursor_.row - row);
        }
        return;
    }
    // The first jump to a row: what was drawn before may lie anywhere below it.
    cursor_.row_used = drawn_;
    if (rows_ == 0) {
        cursor_.below = drawn_ ? kToTheBottom : 0;
        return;
    }
    cursor_.row_known = true;
    cursor_.row = row;
    // With 24 rows, no region and earlier output, a first jump to row 5 gives `below` 19.
    cursor_.below = drawn_ && bottom() > row ? bottom() - row : 0;
}

void ScreenTracker::to_column(unsigned column) {
    cursor_.wrap_pending = false;
    if (columns_ != 0) column = std::min(column, columns_);
    cursor_.column = std::max(column, 1u);
}

std::string ScreenTracker::leave_text() const {
    // CSI B stops at the margin rather than scrolling, so with `below` 3 this writes
    // "\033[3B\r\n": down to the last drawn row, then a new line under it.
    if (cursor_.below > 0) return "\033[" + std::to_string(cursor_.below) + "B\r\n";
    if (cursor_.row_used || cursor_.column > 1 || cursor_.wrap_pending) return "\r\n";
    return "";
}

}  // namespace sim::board
