// Argument helpers for command bodies: the argument text is consumed word by word from
// its start. Words are separated by single spaces; after a word is taken, spaces, line
// feeds, carriage returns and tabs are trimmed from both ends of the rest.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Index of the first space, or the whole size when there is none.
size_t args_get_first_word_length(VexoString* args);

// Reads the first word as a decimal number (the strict parser's rules, which stop at
// the first character that is not a digit) and takes it off `args`. False, with `args`
// and `value` unchanged, when the first word is empty or does not parse.
[[nodiscard]] bool args_read_int_and_trim(VexoString* args, int* value);

// Moves the first word into `word`. False, changing nothing, when it is empty.
[[nodiscard]] bool args_read_string_and_trim(VexoString* args, VexoString* word);

// Converts the first word, which must be exactly 2 x `bytes_count` hexadecimal digits,
// into `bytes`. `args` is left unchanged.
[[nodiscard]] bool args_read_hex_bytes(VexoString* args, uint8_t* bytes, size_t bytes_count);

#ifdef __cplusplus
}
#endif
