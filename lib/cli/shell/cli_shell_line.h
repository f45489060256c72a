// The line editor of a shell: the input line, a history of up to nine earlier commands
// (newest first, each text at most once), the edits that keys make and their echo with
// ANSI control sequences, and the hand-over of a finished line to the shell. It prints
// to the shell thread's standard output and is used on that thread only.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli/cli_ansi.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

// A key handler: true when it took the key.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

// A component's keys: its rows, tried in order for a combination equal to the key's,
// then the fallback (if any) for whatever no row took.
typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

#define CLI_SHELL_LINE_HISTORY_SIZE 10
// The longest input line: a key that would make the line longer is ignored, so nothing
// longer reaches the history or a command.
#define CLI_SHELL_LINE_MAX_LENGTH 2048
// Room for the prompt text: a prompt name of up to 27 characters, ">: " and the
// terminator, with the byte that cli_shell_line_format_prompt keeps free.
#define CLI_SHELL_LINE_PROMPT_BUFFER_SIZE 32

typedef struct {
    size_t history_position;  // the slot shown; 0 is the line being edited
    size_t line_position;     // cursor index in the shown line
    VexoString* history[CLI_SHELL_LINE_HISTORY_SIZE];  // [0] the editing line, then newest first
    size_t history_entries;   // slots in use, 1 to 10
    CliShell* shell;
    bool about_to_exit;       // no new prompt once set
} CliShellLine;

typedef enum : uint8_t {
    CliCharClassWord = 0,   // digits, letters, underscore
    CliCharClassSpace = 1,  // the space character
    CliCharClassOther = 2,
} CliCharClass;

typedef enum : uint8_t {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
} CliSkipDirection;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

// The line being edited (slot 0) and the line shown (the selected history slot).
VexoString* cli_shell_line_get_editing(CliShellLine* line);
VexoString* cli_shell_line_get_selected(CliShellLine* line);
size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

// Makes a shown history entry the editing line (as its copy) before it is changed, and
// keeps the cursor within the editing line. The history entry itself never changes.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);

// The prompt text "<name>>: " (an empty name when the shell has none), at most
// `length` - 2 characters of it.
void cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length);
size_t cli_shell_line_prompt_length(CliShellLine* line);
// "\r\n" and the prompt text, flushed.
void cli_shell_line_prompt(CliShellLine* line);
// The prompt text and the shown line from column 1, the rest of the terminal line
// cleared, the cursor at its place; flushed.
void cli_shell_line_full_rerender(CliShellLine* line);

// The position after a run of bytes of one class: to the right, the first index of
// another class (or the size); to the left, the start of the run before the position.
size_t cli_shell_line_skip_run(VexoString* string, size_t original_pos, CliSkipDirection direction);

// The line editor's keys (component 1 of the shell); the fallback inserts printable
// characters.
extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

#ifdef __cplusplus
}
#endif
