// Leaving the run's terminal: from wherever the bytes written left the cursor, the way to
// the start of the line below everything they drew.
#include "board/screen_tracker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::board::ScreenTracker;

// Ten rows of a table drawn from the top, each cleared to its end, the rest of the screen
// cleared after them: the way a full-screen command such as "top" draws one screen.
std::string table_screen(int rows) {
    std::string screen = "\033[1;1H";
    for (int i = 0; i < rows; ++i) screen += "row " + std::to_string(i) + "\033[0K\r\n";
    return screen + "\033[0J";
}

TEST(ScreenTracker, LeavingGoesBelowEverythingDrawnOnALineOfItsOwn) {
    struct Case {
        const char* what;
        unsigned rows, columns, scroll_bottom;
        std::string bytes;
        const char* leave;
    };
    const Case cases[] = {
        {"nothing drawn", 24, 80, 23, "", ""},
        {"at the prompt", 24, 80, 23, "Welcome\r\n\r\n917>: ", "\r\n"},
        {"after a line end", 24, 80, 23, "917>: help\r\nAvailable commands:\r\n", ""},
        {"a whole screen of the table", 24, 80, 23, table_screen(10), ""},
        // The next screen has drawn its first three rows: the old one reaches down to row
        // 10, six rows below the cursor.
        {"the table's next screen, three rows in", 24, 80, 23, table_screen(10) + "\033[1;1Hrow 0\r\nrow 1\r\nrow 2\r\n",
         "\033[6B\r\n"},
        {"in the middle of a row of the next screen", 24, 80, 23, table_screen(10) + "\033[1;1Hrow 0\r\nro",
         "\033[8B\r\n"},
        {"a table longer than the rows that scroll", 24, 80, 23, table_screen(40), ""},
        {"the cursor moved up over what was drawn", 24, 80, 23, "a\r\nb\r\nc\033[2A", "\033[2B\r\n"},
        {"up and back down again", 24, 80, 23, "a\r\nb\r\nc\033[2A\033[2B", "\r\n"},
        // The row the run started on is not known: the first jump to a row may leave what
        // was drawn anywhere down to the bottom of the rows that scroll.
        {"a jump home after text", 24, 80, 23, "917>: top\r\n\033[1;1H", "\033[22B\r\n"},
        {"a jump home with the screen cleared first", 24, 80, 23, "917>: \033[2J\033[1;1Hhi", "\r\n"},
        {"a jump home on a screen of unknown size", 0, 0, 0, "917>: \033[Hx", "\033[9999B\r\n"},
        {"a line that filled the last column", 24, 10, 23, "0123456789", "\r\n"},
        {"a wrapped line", 24, 10, 23, "0123456789ab\r\n", ""},
        {"the cursor back over the line", 24, 80, 23, "917>: abc\r", "\r\n"},
        {"the line cleared from its start", 24, 80, 23, "917>: abc\r\033[K", ""},
        {"colours, modes and a title change nothing", 24, 80, 23,
         "\033[31mred\033[0m\033[?25l\033]0;title\007\033(B\r\n", ""},
        {"the cursor saved and restored around a jump", 24, 80, 23,
         "\033[5;1Hone\r\ntwo\0337\033[1;1Hhead\0338", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenTracker tracker;
        tracker.set_size(c.rows, c.columns, c.scroll_bottom);
        tracker.feed(c.bytes);
        EXPECT_EQ(tracker.leave_text(), c.leave);
    }
}

// Sequences come split over writes as the link delivers them.
TEST(ScreenTracker, ASequenceSplitOverWritesCountsOnce) {
    const std::string bytes = table_screen(10) + "\033[1;1Hrow 0\r\nrow 1\r\nrow 2\r\n";
    for (size_t piece = 1; piece <= 3; ++piece) {
        SCOPED_TRACE(piece);
        ScreenTracker tracker;
        tracker.set_size(24, 80, 23);
        for (size_t at = 0; at < bytes.size(); at += piece) tracker.feed(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(tracker.leave_text(), "\033[6B\r\n");
    }
}

}  // namespace
