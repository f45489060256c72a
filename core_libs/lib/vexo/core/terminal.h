// The terminal's control sequences (ANSI), by name, for everything that writes to a
// terminal: the log, the crash report, the shells and their commands. Each is a string
// literal, so it joins the text around it: `printf(VEXO_TERM_RED "failed" VEXO_TERM_RESET)`.
// The cursor sequences take their count or column as a literal too, a number or a
// conversion: `VEXO_TERM_CURSOR_COLUMN("%zu")`.
#pragma once

#define VEXO_TERM_CSI "\033["

// Colours and styles. The shells print errors red, success and the help list green,
// headings yellow, notification labels bright cyan, the chosen completion reversed.
#define VEXO_TERM_RESET VEXO_TERM_CSI "0m"
#define VEXO_TERM_REVERSE VEXO_TERM_CSI "7m"
#define VEXO_TERM_RED VEXO_TERM_CSI "31m"
#define VEXO_TERM_GREEN VEXO_TERM_CSI "32m"
#define VEXO_TERM_YELLOW VEXO_TERM_CSI "33m"
#define VEXO_TERM_BRIGHT_YELLOW VEXO_TERM_CSI "93m"
#define VEXO_TERM_BRIGHT_CYAN VEXO_TERM_CSI "96m"
#define VEXO_TERM_BRIGHT_WHITE VEXO_TERM_CSI "97m"
#define VEXO_TERM_ORANGE VEXO_TERM_CSI "38;2;255;130;0m"  // 24-bit colour

// The log's and the fault reports' colours: normal intensity, then the colour.
#define VEXO_TERM_LOG_RED VEXO_TERM_CSI "0;31m"
#define VEXO_TERM_LOG_GREEN VEXO_TERM_CSI "0;32m"
#define VEXO_TERM_LOG_YELLOW VEXO_TERM_CSI "0;33m"
#define VEXO_TERM_LOG_BLUE VEXO_TERM_CSI "0;34m"
#define VEXO_TERM_LOG_MAGENTA VEXO_TERM_CSI "0;35m"

// The cursor.
#define VEXO_TERM_CURSOR_HOME VEXO_TERM_CSI "1;1H"
#define VEXO_TERM_CURSOR_COLUMN(column) VEXO_TERM_CSI column "G"  // 1 is the first column
#define VEXO_TERM_CURSOR_UP(count) VEXO_TERM_CSI count "A"
#define VEXO_TERM_CURSOR_DOWN(count) VEXO_TERM_CSI count "B"
#define VEXO_TERM_CURSOR_RIGHT(count) VEXO_TERM_CSI count "C"
#define VEXO_TERM_CURSOR_LEFT(count) VEXO_TERM_CSI count "D"

// Erasing, from the cursor on or whole.
#define VEXO_TERM_CLEAR_TO_LINE_END VEXO_TERM_CSI "0K"
#define VEXO_TERM_CLEAR_TO_SCREEN_END VEXO_TERM_CSI "0J"
#define VEXO_TERM_CLEAR_SCREEN VEXO_TERM_CSI "2J"
#define VEXO_TERM_CLEAR_SCROLLBACK VEXO_TERM_CSI "3J"

// Insert mode: a character typed inside the line pushes the rest to the right.
#define VEXO_TERM_INSERT_MODE_ON VEXO_TERM_CSI "4h"
#define VEXO_TERM_INSERT_MODE_OFF VEXO_TERM_CSI "4l"
