// The completion list of a shell: Tab completes the command name being typed. A single
// match is inserted at once; several are shown as a grid of three columns of 30
// characters below the input line, where the arrows and Tab move a highlight and Enter
// inserts the highlighted name. Arguments are never completed. Used on the shell thread
// only.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_line.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    VexoString** items;
    size_t size;
    size_t capacity;
} CliShellCompletionVariants;

typedef struct {
    CliRegistry** registries;  // the shell's two: the given registry, then the built-ins
    CliShell* shell;
    CliShellLine* line;
    CliShellCompletionVariants variants;  // copies of the matching names, in listing order
    size_t selected;                      // the highlighted variant
    bool is_displaying;                   // the grid is on screen
} CliShellCompletions;

typedef enum : uint8_t {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

// The part of the input line that a completion replaces.
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

typedef enum : uint8_t {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
// Redraws the grid when it is shown.
void cli_shell_completions_full_rerender(CliShellCompletions* completions);
// Performs one action. Open while the grid is shown and Close while it is not stop the
// system.
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);

// The completion list's keys (component 0 of the shell): while the grid is shown, every
// key that no row takes closes it and goes on to the line editor.
extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

#ifdef __cplusplus
}
#endif
