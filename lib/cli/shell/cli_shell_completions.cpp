/*
 * Builds and draws the Tab completion grid for the shell's input line. fill_variants copies every
 * command name from both registries that starts with the word before the cursor. full_rerender
 * draws the names three to a row below the line, and move_highlight redraws only the two cells
 * whose highlight changes. The key handlers in kCompletionKeys turn keys into
 * CliShellCompletionsAction values for cli_shell_completions_render, which dispatches to these
 * helpers and flushes stdout once. is_displaying ties them together: the grid keys act only while
 * it is set, and key_other closes the grid and passes any other key on.
 */
#include "cli/shell/cli_shell_completions.h"

#include <stdio.h>
#include <stdlib.h>

#include "core/check.h"
#include "core/memmgr.h"
#include "core/terminal.h"

namespace {

// Cells are laid out row-major, so variant i sits in row i / kColumns and column i % kColumns;
// kColumnWidth must match the "%-30s" padding used when printing a cell.
constexpr size_t kColumns = 3;
constexpr size_t kColumnWidth = 30;
// The number of entries read from the registries array: the given registry, then the built-ins.
constexpr size_t kRegistries = 2;
// First capacity of the variants array; after that it doubles (8, 16, 32 and so on).
constexpr size_t kInitialVariants = 8;

CliShellCompletions* completions_of(void* context) {
    vexo_assert(context != nullptr);
    return static_cast<CliShellCompletions*>(context);
}

// Frees the copied names but keeps items and capacity for the next fill.
void variants_clear(CliShellCompletionVariants* variants) {
    for (size_t i = 0; i < variants->size; i++) vexo_string_free(variants->items[i]);
    variants->size = 0;
}

void variants_push(CliShellCompletionVariants* variants, const VexoString* name) {
    if (variants->size == variants->capacity) {
        variants->capacity = variants->capacity == 0 ? kInitialVariants : variants->capacity * 2;
        variants->items =
            static_cast<VexoString**>(realloc(variants->items, variants->capacity * sizeof(VexoString*)));
    }
    // Stores a copy, so the names stay valid after the registry lock is released.
    variants->items[variants->size++] = vexo_string_alloc_set(name);
}

const char* variant_text(const CliShellCompletions* completions, size_t index) {
    return vexo_string_get_cstr(completions->variants.items[index]);
}

// The command word before the cursor, or Arguments when the cursor is past it.
CliShellCompletionSegment segment_of(CliShellCompletions* completions) {
    VexoString* editing = cli_shell_line_get_editing(completions->line);
    // Only the text before the cursor counts; the clamp keeps a position beyond the line from
    // reading past its end.
    size_t end = cli_shell_line_get_line_position(completions->line);
    if (end > vexo_string_size(editing)) end = vexo_string_size(editing);
    size_t start = 0;
    while (start < end && vexo_string_get_char(editing, start) == ' ') start++;
    // Any space between the first non-blank and the cursor means the command word is finished.
    // "echo " at position 5 gives Arguments, "  up" at 4 gives Command {2, 2}, and "up x" with the
    // cursor at 2 gives Command {0, 2}.
    for (size_t i = start; i < end; i++) {
        if (vexo_string_get_char(editing, i) == ' ') {
            return CliShellCompletionSegment{CliShellCompletionSegmentTypeArguments, 0, 0};
        }
    }
    return CliShellCompletionSegment{CliShellCompletionSegmentTypeCommand, start, end - start};
}

// Rebuilds the variants for the current segment; for arguments the list stays empty, which the
// grid shows as "no completions".
void fill_variants(CliShellCompletions* completions) {
    variants_clear(&completions->variants);
    const CliShellCompletionSegment segment = segment_of(completions);
    if (segment.type == CliShellCompletionSegmentTypeArguments) return;

    // The prefix is the segment's text, so an empty segment (Tab on a blank line) matches every
    // name.
    VexoString* prefix = vexo_string_alloc();
    vexo_string_set_n(prefix, cli_shell_line_get_editing(completions->line), segment.start, segment.length);
    for (size_t r = 0; r < kRegistries; r++) {
        CliRegistry* registry = completions->registries[r];
        // Each registry is locked only while its dict is walked; matches come in the dict's
        // iteration order, given registry first.
        cli_registry_lock(registry);
        const CliCommandDict* commands = cli_registry_get_commands(registry);
        for (CliCommandDictEntry* entry = cli_command_dict_first(commands); entry != nullptr;
             entry = cli_command_dict_next(commands, entry)) {
            if (vexo_string_start_with(entry->key, prefix)) variants_push(&completions->variants, entry->key);
        }
        cli_registry_unlock(registry);
    }
    vexo_string_free(prefix);
}

size_t prompt_length(CliShellCompletions* completions) { return cli_shell_line_prompt_length(completions->line); }

size_t shown_line_length(CliShellCompletions* completions) {
    return vexo_string_size(cli_shell_line_get_selected(completions->line));
}

// Rows in one grid column. With 4 variants, column 0 holds 0 and 3 (4 / 3 + 1 = 2 rows), and
// columns 1 and 2 hold one each.
size_t column_rows(size_t count, size_t column) { return count / kColumns + (column < count % kColumns ? 1 : 0); }

// Draws the whole grid from the line below the input, with the selected cell in reverse video,
// then returns the cursor to its place in the input line.
void full_rerender(CliShellCompletions* completions) {
    const size_t count = completions->variants.size;
    printf("\n\r");
    for (size_t i = 0; i < count; i++) {
        if (i == completions->selected) printf(VEXO_TERM_REVERSE);
        printf("%-30s", variant_text(completions, i));
        if (i == completions->selected) printf(VEXO_TERM_RESET);
        if (i % kColumns == kColumns - 1) printf("\r\n");
    }
    if (count == 0) printf(VEXO_TERM_RED "no completions" VEXO_TERM_RESET);
    // The grid took count / 3 line breaks plus the leading one, so the cursor rises count / 3 + 1
    // rows. With 22 variants, breaks follow cells 2, 5, ..., 20 (7 of them) and the cursor rises
    // 8. The column is one past the prompt plus the line position.
    printf(VEXO_TERM_CLEAR_TO_SCREEN_END VEXO_TERM_CURSOR_UP("%zu") VEXO_TERM_CURSOR_COLUMN("%zu"),
           count / kColumns + 1, prompt_length(completions) + cli_shell_line_get_line_position(completions->line) + 1);
    completions->is_displaying = true;
}

// Erases everything after the end of the shown line, which removes the grid without touching the
// input text, then puts the cursor back at the line position.
void close_grid(CliShellCompletions* completions) {
    printf(VEXO_TERM_CURSOR_COLUMN("%zu") VEXO_TERM_CLEAR_TO_SCREEN_END VEXO_TERM_CURSOR_COLUMN("%zu"),
           prompt_length(completions) + shown_line_length(completions) + 1,
           prompt_length(completions) + cli_shell_line_get_line_position(completions->line) + 1);
    completions->is_displaying = false;
}

// Moves the highlight one step through the row-major grid, wrapping at its ends, and redraws only
// the old and the new cell.
void move_highlight(CliShellCompletions* completions, CliShellCompletionsAction action) {
    const size_t count = completions->variants.size;
    if (count == 0) return;
    const size_t old_index = completions->selected;
    const size_t x = old_index % kColumns;
    const size_t y = old_index / kColumns;
    // With fewer than three variants only count columns exist, so the column wrap below stays
    // inside them.
    const size_t columns = count < kColumns ? count : kColumns;
    int64_t index = static_cast<int64_t>(old_index);
    switch (action) {
        case CliShellCompletionsActionLeft:
            index -= 1;
            break;
        case CliShellCompletionsActionRight:
            index += 1;
            break;
        case CliShellCompletionsActionUp:
            if (y > 0) {
                index -= static_cast<int64_t>(kColumns);
            } else {
                // The last row of the previous column.
                const size_t column = x == 0 ? columns - 1 : x - 1;
                // With 4 variants, Up from 0 picks column 2, whose single row puts the highlight
                // on 2 + 3 * 0 = 2.
                index = static_cast<int64_t>(column + kColumns * (column_rows(count, column) - 1));
            }
            break;
        case CliShellCompletionsActionDown:
            // Down stays in its column while a row lies below; otherwise it goes to the next
            // column's top, and from the last column to 0. With 4 variants, 0 goes to 3 and 3 goes
            // to 1.
            if (y + 1 < column_rows(count, x)) {
                index += static_cast<int64_t>(kColumns);
            } else {
                // The top of the next column.
                index = static_cast<int64_t>(x + 1 >= columns ? 0 : x + 1);
            }
            break;
        default:
            vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    // Left from 0 and Right from the last index leave the range and wrap: with 4 variants, Left
    // from 0 gives 3 and Right from 3 gives 0.
    if (index > static_cast<int64_t>(count) - 1) index = 0;
    if (index < 0) index = static_cast<int64_t>(count) - 1;
    const auto new_index = static_cast<size_t>(index);
    // A one-variant grid never changes, and then nothing is drawn.
    if (new_index == old_index) return;
    completions->selected = new_index;

    // Each redraw starts at column 1 of the grid's first row, steps down index / 3 rows to the
    // cell and climbs back, so the old cell loses its reverse video before the new one gets it.
    printf("\n\r");
    if (old_index >= kColumns) printf(VEXO_TERM_CURSOR_DOWN("%zu"), old_index / kColumns);
    printf(VEXO_TERM_CURSOR_COLUMN("%zu") "%-30s", (old_index % kColumns) * kColumnWidth + 1,
           variant_text(completions, old_index));
    if (old_index >= kColumns) printf(VEXO_TERM_CURSOR_UP("%zu"), old_index / kColumns);
    printf(VEXO_TERM_CURSOR_COLUMN("1"));
    if (new_index >= kColumns) printf(VEXO_TERM_CURSOR_DOWN("%zu"), new_index / kColumns);
    printf(VEXO_TERM_CURSOR_COLUMN("%zu") VEXO_TERM_REVERSE "%-30s" VEXO_TERM_RESET,
           (new_index % kColumns) * kColumnWidth + 1, variant_text(completions, new_index));
    // The new cell's row count plus the one line between the input and the grid brings the cursor
    // back to the input line.
    printf(VEXO_TERM_CURSOR_UP("%zu"), new_index / kColumns + 1);
    printf(VEXO_TERM_CURSOR_COLUMN("%zu"), prompt_length(completions) + shown_line_length(completions) + 1);
}

// Replaces the command segment with the highlighted name and redraws the input line; is_displaying
// is left as it was.
void select_no_close(CliShellCompletions* completions) {
    if (completions->variants.size == 0) return;
    CliShellLine* line = completions->line;
    const CliShellCompletionSegment segment = segment_of(completions);
    // The completion edits the editing line, never a history entry.
    cli_shell_line_ensure_not_overwriting_history(line);
    VexoString* shown = cli_shell_line_get_selected(line);
    const VexoString* name = completions->variants.items[completions->selected];
    vexo_string_replace_at(shown, segment.start, segment.length, vexo_string_get_cstr(name));
    // The whole line is rewritten from the prompt's end, and the clear removes leftovers when the
    // new text is shorter.
    printf(VEXO_TERM_CURSOR_COLUMN("%zu") "%s" VEXO_TERM_CLEAR_TO_LINE_END, prompt_length(completions) + 1,
           vexo_string_get_cstr(shown));
    // The cursor moves by the name's length minus the replaced segment: "up x" with the cursor at
    // 2 and "uptime" gives 2 + 6 - 2 = 6.
    const size_t position = cli_shell_line_get_line_position(line) + vexo_string_size(name);
    cli_shell_line_set_line_position(line, position > segment.length ? position - segment.length : 0);
    // With text after the cursor the terminal's cursor stopped at the line's end.
    if (cli_shell_line_get_line_position(line) < vexo_string_size(shown)) {
        printf(VEXO_TERM_CURSOR_COLUMN("%zu"), prompt_length(completions) + cli_shell_line_get_line_position(line) + 1);
    }
}

// While the grid is shown, Enter inserts the highlighted name and closes the grid. Returning true
// keeps the key from the line editor, so nothing runs. Without a grid, the key goes on to the
// editor.
bool key_enter(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, CliShellCompletionsActionSelect);
    return true;
}

// The arrows move the highlight only while the grid is shown; otherwise they fall through to the
// line editor's cursor and history keys.
bool key_move(CliKeyCombo combo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    if (!completions->is_displaying) return false;
    CliShellCompletionsAction action = CliShellCompletionsActionUp;
    switch (combo.key) {
        case CliKeyUp: action = CliShellCompletionsActionUp; break;
        case CliKeyDown: action = CliShellCompletionsActionDown; break;
        case CliKeyLeft: action = CliShellCompletionsActionLeft; break;
        // Only CliKeyRight reaches this branch, as the table binds key_move to the four arrows
        // alone.
        default: action = CliShellCompletionsActionRight; break;
    }
    cli_shell_completions_render(completions, action);
    return true;
}

// Tab is always taken: it opens the list, or moves the highlight right while the grid is shown.
bool key_tab(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    cli_shell_completions_render(
        completions, completions->is_displaying ? CliShellCompletionsActionRight : CliShellCompletionsActionOpen);
    return true;
}

bool key_escape(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return true;
}

// Fallback for keys with no row in the table: it closes an open grid and returns false, so the key
// still reaches the line editor.
bool key_other(CliKeyCombo, void* context) {
    CliShellCompletions* completions = completions_of(context);
    if (completions->is_displaying) cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return false;
}

constexpr CliShellKeyComboRecord kCompletionKeys[] = {
    {{CliModKeyNo, CliKeyCR}, key_enter},  {{CliModKeyNo, CliKeyUp}, key_move},
    {{CliModKeyNo, CliKeyDown}, key_move}, {{CliModKeyNo, CliKeyLeft}, key_move},
    {{CliModKeyNo, CliKeyRight}, key_move}, {{CliModKeyNo, CliKeyTab}, key_tab},
    {{CliModKeyNo, CliKeyEsc}, key_escape},
};

}  // namespace

extern "C" {

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    key_other,
    sizeof kCompletionKeys / sizeof kCompletionKeys[0],
    kCompletionKeys,
};

// Stores the registries array itself, which must hold kRegistries entries and outlive the
// completion list.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line) {
    vexo_check(registries != nullptr);
    vexo_check(line != nullptr);
    auto* completions = vexo_alloc<CliShellCompletions>();
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    vexo_check(completions != nullptr);
    variants_clear(&completions->variants);
    free(completions->variants.items);
    free(completions);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    vexo_check(completions != nullptr);
    if (!completions->is_displaying) return;
    cli_shell_completions_render(completions, CliShellCompletionsActionFullRerender);
}

void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action) {
    vexo_check(completions != nullptr);
    switch (action) {
        case CliShellCompletionsActionOpen:
            vexo_check(!completions->is_displaying);
            // Comes before fill_variants because segment_of reads the editing slot, which must
            // hold the recalled text.
            cli_shell_line_ensure_not_overwriting_history(completions->line);
            fill_variants(completions);
            completions->selected = 0;
            // Exactly one match is inserted without a grid, so is_displaying stays false. Zero
            // matches still open the grid to show "no completions", and the next key closes it.
            if (completions->variants.size == 1) {
                select_no_close(completions);
            } else {
                full_rerender(completions);
            }
            break;
        case CliShellCompletionsActionClose:
            vexo_check(completions->is_displaying);
            close_grid(completions);
            break;
        case CliShellCompletionsActionUp:
        case CliShellCompletionsActionDown:
        case CliShellCompletionsActionLeft:
        case CliShellCompletionsActionRight:
            move_highlight(completions, action);
            break;
        // Select inserts first, so close_grid measures the new line length when it erases the
        // grid.
        case CliShellCompletionsActionSelect:
            select_no_close(completions);
            close_grid(completions);
            break;
        case CliShellCompletionsActionSelectNoClose:
            select_no_close(completions);
            break;
        case CliShellCompletionsActionFullRerender:
            full_rerender(completions);
            break;
        default:
            vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    // One flush per action sends all of its escape sequences to the pipe together.
    fflush(stdout);
}

}  // extern "C"
