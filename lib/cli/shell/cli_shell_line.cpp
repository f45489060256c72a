/*
 * Keeps the shell's input line and its history, and turns keys into edits and terminal output.
 * history[0] is always the line being typed, history[1..history_entries) hold earlier commands
 * newest first, and history_position picks the one shown. The editing actions first copy a
 * recalled entry into slot 0 through cli_shell_line_ensure_not_overwriting_history, so they never
 * change a stored command. Each action in kLineKeys, and the printable-character fallback, updates
 * the text and line_position and then prints the escapes that bring the terminal into step. Enter
 * moves the command to the front of the history and runs it through cli_shell_execute_command.
 */
#include "cli/shell/cli_shell_line.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/shell/cli_shell.h"
#include "core/check.h"
#include "core/memmgr.h"
#include "core/terminal.h"

namespace {

// Trimmed from a line before it is run or compared with the history.
const char* const kBlanks = " \n\r\t";
// ASCII BEL, sent when Backspace has nothing to delete.
constexpr char kBell = 7;
// Only unmodified keys in the printable ASCII range 32..126 are inserted as text.
constexpr char kFirstPrintable = 32;
constexpr char kLastPrintable = 126;

CliShellLine* line_of(void* context) {
    vexo_assert(context != nullptr);
    return static_cast<CliShellLine*>(context);
}

// A formatted prompt with its length, built by prompt_of for the redraws that print it.
struct Prompt {
    char text[CLI_SHELL_LINE_PROMPT_BUFFER_SIZE];
    size_t length;
};

Prompt prompt_of(CliShellLine* line) {
    Prompt prompt;
    cli_shell_line_format_prompt(line, prompt.text, sizeof prompt.text);
    prompt.length = cli_shell_line_prompt_length(line);
    return prompt;
}

// Sorts characters into the runs that action_word_jump and action_delete_word_left skip: letters,
// digits and '_' form words, the space has its own class, and everything else is a third class.
CliCharClass char_class(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
        return CliCharClassWord;
    }
    if (c == ' ') return CliCharClassSpace;
    return CliCharClassOther;
}

// The edited line, with the cursor inside it.
VexoString* begin_edit(CliShellLine* line) {
    cli_shell_line_ensure_not_overwriting_history(line);
    return line->history[0];
}

// Clears the typed text and drops any recalled entry from view without changing the history, then
// starts a fresh prompt after "^C".
bool action_cancel(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    vexo_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

// Sets about_to_exit before running "exit" so that no prompt follows it; the line's text is
// neither run nor stored.
bool action_exit(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    line->about_to_exit = true;
    printf("^D");
    fflush(stdout);
    VexoString* command = vexo_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    vexo_string_free(command);
    return true;
}

// Runs the shown line and records it as the newest history entry.
bool action_enter(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    VexoString* selected = cli_shell_line_get_selected(line);
    // Trims in place, so "  ls " runs and is stored as "ls"; a blank line only prints a new
    // prompt.
    vexo_string_trim(selected, kBlanks);
    if (vexo_string_empty(selected)) {
        cli_shell_line_prompt(line);
        return true;
    }
    // The command is copied because the history steps below move and reuse the strings.
    VexoString* command = vexo_string_alloc_set(selected);

    // A text already in the history is moved to the front, not repeated.
    if (line->history_position == 0) {
        for (size_t i = 1; i < line->history_entries; i++) {
            // Typed text equal to a stored entry is handled as if that entry had been recalled.
            if (vexo_string_equal(line->history[i], line->history[0])) {
                line->history_position = i;
                vexo_string_trim(line->history[i], kBlanks);
                break;
            }
        }
    }
    // Example: history ["", "ls", "top"] with "top" recalled at position 2. "top" is unlinked and
    // moved into slot 0, leaving [top, "ls"] with 2 entries, and the shift below gives ["", "top",
    // "ls"].
    if (line->history_position != 0) {
        VexoString* entry = line->history[line->history_position];
        for (size_t i = line->history_position; i + 1 < line->history_entries; i++) {
            line->history[i] = line->history[i + 1];
        }
        line->history_entries--;
        line->history[line->history_entries] = nullptr;
        vexo_string_move(line->history[0], entry);
    }
    // A full history drops its oldest entry, so the shift below, which writes
    // history[history_entries], stays inside the array.
    if (line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        vexo_string_free(line->history[CLI_SHELL_LINE_HISTORY_SIZE - 1]);
        line->history[CLI_SHELL_LINE_HISTORY_SIZE - 1] = nullptr;
        line->history_entries--;
    }
    for (size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = vexo_string_alloc();
    line->history_entries++;
    // Afterwards slot 1 holds the command just run and slot 0 a fresh empty line.
    line->line_position = 0;
    line->history_position = 0;

    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    vexo_string_free(command);
    // When about_to_exit has been set, by action_exit or by cli_shell_line_set_about_to_exit
    // before this point, no new prompt is printed.
    if (!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

// Up steps to older entries and Down to newer ones, stopping at the oldest entry and at the
// editing slot; at either end nothing is printed.
bool action_history(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    size_t position = line->history_position;
    if (combo.key == CliKeyUp) {
        if (position + 1 < line->history_entries) position++;
    } else if (position > 0) {
        position--;
    }
    if (position == line->history_position) return true;
    line->history_position = position;
    const Prompt prompt = prompt_of(line);
    VexoString* selected = cli_shell_line_get_selected(line);
    // The line is reprinted from column 1 because the new entry can be shorter or longer. The
    // cursor ends after it, matching line_position, and the entry is only shown, not copied, until
    // an edit.
    printf(VEXO_TERM_CURSOR_COLUMN("1") "%s%s" VEXO_TERM_CLEAR_TO_LINE_END, prompt.text,
           vexo_string_get_cstr(selected));
    line->line_position = vexo_string_size(selected);
    fflush(stdout);
    return true;
}

// Moves one character, clamped to the shown text's length; at either edge nothing is printed.
bool action_cursor(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    const size_t size = vexo_string_size(cli_shell_line_get_selected(line));
    size_t position = line->line_position;
    if (combo.key == CliKeyLeft) {
        if (position > 0) position--;
    } else {
        position++;
    }
    if (position > size) position = size;
    if (position == line->line_position) return true;
    line->line_position = position;
    printf(combo.key == CliKeyLeft ? VEXO_TERM_CURSOR_LEFT("1") : VEXO_TERM_CURSOR_RIGHT("1"));
    fflush(stdout);
    return true;
}

bool action_home(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    line->line_position = 0;
    printf(VEXO_TERM_CURSOR_COLUMN("%zu"), cli_shell_line_prompt_length(line) + 1);
    fflush(stdout);
    return true;
}

bool action_end(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    line->line_position = vexo_string_size(cli_shell_line_get_selected(line));
    printf(VEXO_TERM_CURSOR_COLUMN("%zu"), cli_shell_line_prompt_length(line) + line->line_position + 1);
    fflush(stdout);
    return true;
}

// Backspace and DEL both delete the character left of the cursor; at position 0 only the bell is
// sent.
bool action_delete_left(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    VexoString* edited = begin_edit(line);
    if (line->line_position == 0) {
        putchar(kBell);
    } else {
        vexo_string_replace_at(edited, line->line_position - 1, 1, "");
        line->line_position--;
        // Reprints the tail after the deleted character, clears the freed cell, then steps back
        // over the tail. For example, "abcd" with the cursor at 2 becomes "acd", prints "cd" and
        // moves left 2.
        printf(VEXO_TERM_CURSOR_LEFT("1") "%s" VEXO_TERM_CLEAR_TO_LINE_END,
               vexo_string_get_cstr(edited) + line->line_position);
        const size_t after = vexo_string_size(edited) - line->line_position;
        if (after > 0) printf(VEXO_TERM_CURSOR_LEFT("%zu"), after);
    }
    fflush(stdout);
    return true;
}

// Clears the screen and the scrollback, then reprints the prompt and line at the top with the
// cursor at line_position.
bool action_clear_screen(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    const Prompt prompt = prompt_of(line);
    printf(
        VEXO_TERM_CLEAR_SCREEN VEXO_TERM_CLEAR_SCROLLBACK VEXO_TERM_CURSOR_HOME "%s%s" VEXO_TERM_CURSOR_COLUMN("%zu"),
        prompt.text, vexo_string_get_cstr(cli_shell_line_get_selected(line)), prompt.length + line->line_position + 1);
    fflush(stdout);
    return true;
}

// Jumps over one run of same-class characters in the shown text without copying it into slot 0.
bool action_word_jump(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    const CliSkipDirection direction = combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight;
    line->line_position = cli_shell_line_skip_run(cli_shell_line_get_selected(line), line->line_position, direction);
    printf(VEXO_TERM_CURSOR_COLUMN("%zu"), cli_shell_line_prompt_length(line) + line->line_position + 1);
    fflush(stdout);
    return true;
}

// Deletes one run left of the cursor: "ls foo" at 6 loses "foo", while at 3 it loses only the
// space.
bool action_delete_word_left(CliKeyCombo, void* context) {
    CliShellLine* line = line_of(context);
    VexoString* edited = begin_edit(line);
    const size_t start = cli_shell_line_skip_run(edited, line->line_position, CliSkipDirectionLeft);
    vexo_string_replace_at(edited, start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = cli_shell_line_prompt_length(line) + start + 1;
    // Reprints from the deletion point and clears the freed cells, then returns to that column.
    printf(VEXO_TERM_CURSOR_COLUMN("%zu") "%s" VEXO_TERM_CLEAR_TO_LINE_END VEXO_TERM_CURSOR_COLUMN("%zu"), column,
           vexo_string_get_cstr(edited) + start, column);
    fflush(stdout);
    return true;
}

// Fallback for keys with no row: it inserts unmodified printable characters and returns false for
// any other key.
bool action_insert(CliKeyCombo combo, void* context) {
    CliShellLine* line = line_of(context);
    const char c = static_cast<char>(combo.key);
    if (combo.modifiers != CliModKeyNo || combo.key < kFirstPrintable || combo.key > kLastPrintable) return false;
    VexoString* edited = begin_edit(line);
    // At the end, the character is appended and echoed. In the middle, it is echoed in the
    // terminal's insert mode so the text right of the cursor shifts over.
    if (line->line_position == vexo_string_size(edited)) {
        vexo_string_push_back(edited, c);
        putchar(c);
    } else {
        const char text[2] = {c, '\0'};
        vexo_string_replace_at(edited, line->line_position, 0, text);
        printf(VEXO_TERM_INSERT_MODE_ON "%c" VEXO_TERM_INSERT_MODE_OFF, c);
    }
    line->line_position++;
    fflush(stdout);
    return true;
}

constexpr CliShellKeyComboRecord kLineKeys[] = {
    {{CliModKeyNo, CliKeyETX}, action_cancel},
    {{CliModKeyNo, CliKeyEOT}, action_exit},
    {{CliModKeyNo, CliKeyCR}, action_enter},
    {{CliModKeyNo, CliKeyUp}, action_history},
    {{CliModKeyNo, CliKeyDown}, action_history},
    {{CliModKeyNo, CliKeyLeft}, action_cursor},
    {{CliModKeyNo, CliKeyRight}, action_cursor},
    {{CliModKeyNo, CliKeyHome}, action_home},
    {{CliModKeyNo, CliKeyEnd}, action_end},
    {{CliModKeyNo, CliKeyBackspace}, action_delete_left},
    {{CliModKeyNo, CliKeyDEL}, action_delete_left},
    {{CliModKeyNo, CliKeyFF}, action_clear_screen},
    {{CliModKeyCtrl, CliKeyLeft}, action_word_jump},
    {{CliModKeyCtrl, CliKeyRight}, action_word_jump},
    {{CliModKeyNo, CliKeyETB}, action_delete_word_left},
};

}  // namespace

extern "C" {

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    action_insert,
    sizeof kLineKeys / sizeof kLineKeys[0],
    kLineKeys,
};

// Starts with only the empty editing slot, so history_entries is 1.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    auto* line = vexo_alloc<CliShellLine>();
    line->history[0] = vexo_string_alloc();
    line->history_entries = 1;
    line->shell = shell;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    vexo_check(line != nullptr);
    for (size_t i = 0; i < line->history_entries; i++) vexo_string_free(line->history[i]);
    free(line);
}

VexoString* cli_shell_line_get_editing(CliShellLine* line) {
    vexo_check(line != nullptr);
    return line->history[0];
}

// The entry on screen: slot 0 while typing, or a stored entry while one is recalled.
VexoString* cli_shell_line_get_selected(CliShellLine* line) {
    vexo_check(line != nullptr);
    return line->history[line->history_position];
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    vexo_check(line != nullptr);
    return line->line_position;
}

// Stored without a clamp against the shown text's length.
void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    vexo_check(line != nullptr);
    line->line_position = position;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    vexo_check(line != nullptr);
    line->about_to_exit = true;
}

// Copies a recalled entry into slot 0 and shows slot 0, leaving the entry itself unchanged, then
// clamps line_position to slot 0's length.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    vexo_check(line != nullptr);
    if (line->history_position != 0) {
        vexo_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    const size_t size = vexo_string_size(line->history[0]);
    if (line->line_position > size) line->line_position = size;
}

void cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length) {
    vexo_check(line != nullptr);
    vexo_check(buf != nullptr);
    vexo_check(length >= 2);
    const char* name = cli_shell_get_prompt(line->shell);
    // The name followed by ">: ", or just ">: " when no name is set; the name "917" gives "917>:
    // ". The text is cut short if it does not fit the buffer.
    snprintf(buf, length - 1, "%s>: ", name != nullptr ? name : "");
}

// Measures the prompt by formatting it again, so the length follows the current prompt name.
size_t cli_shell_line_prompt_length(CliShellLine* line) {
    char text[CLI_SHELL_LINE_PROMPT_BUFFER_SIZE];
    cli_shell_line_format_prompt(line, text, sizeof text);
    size_t length = 0;
    while (text[length] != '\0') length++;
    return length;
}

// Starts a new line and prints the prompt; the line's text is not reprinted.
void cli_shell_line_prompt(CliShellLine* line) {
    const Prompt prompt = prompt_of(line);
    printf("\r\n%s", prompt.text);
    fflush(stdout);
}

// Redraws the prompt and shown line in place, with the cursor back at line_position. For "fr" at
// position 2 after "917>: ", the cursor ends at column 9.
void cli_shell_line_full_rerender(CliShellLine* line) {
    const Prompt prompt = prompt_of(line);
    printf(VEXO_TERM_CURSOR_COLUMN("1") "%s%s" VEXO_TERM_CLEAR_TO_LINE_END VEXO_TERM_CURSOR_COLUMN("%zu"), prompt.text,
           vexo_string_get_cstr(cli_shell_line_get_selected(line)), prompt.length + line->line_position + 1);
    fflush(stdout);
}

// Returns the position after skipping one run of same-class characters. In "ab  cd", left from 6
// gives 4, left from 4 gives 2, and right from 0 gives 2. An empty string, or a position already
// at the edge, is returned as it is.
size_t cli_shell_line_skip_run(VexoString* string, size_t original_pos, CliSkipDirection direction) {
    const size_t size = vexo_string_size(string);
    size_t position = original_pos;
    if (size == 0) return position;
    if (direction == CliSkipDirectionLeft) {
        if (position == 0) return position;
        const CliCharClass run = char_class(vexo_string_get_char(string, position - 1));
        do {
            position--;
        } while (position > 0 && char_class(vexo_string_get_char(string, position - 1)) == run);
    } else {
        if (position >= size) return position;
        const CliCharClass run = char_class(vexo_string_get_char(string, position));
        do {
            position++;
        } while (position < size && char_class(vexo_string_get_char(string, position)) == run);
    }
    return position;
}

}  // extern "C"
