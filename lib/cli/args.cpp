/*
 * Reads the first space-delimited word of a command's argument text as a decimal number, as a
 * copied word or as hex bytes; the number and word readers then cut that word off and trim the
 * rest, while the hex reader leaves the text as it was.
 */
#include "cli/args.h"

#include "toolbox/hex.h"
#include "toolbox/strint.h"

namespace {

const char* const kBlanks = " \n\r\t";

// Keeps the text from index `length` on, then trims it: "5 x  y" with length 1 becomes " x  y" and
// then "x  y".
void take_word(VexoString* args, size_t length) {
    vexo_string_right(args, length);
    vexo_string_trim(args, kBlanks);
}

}  // namespace

extern "C" {

size_t args_get_first_word_length(VexoString* args) {
    const size_t space = vexo_string_search_char(args, ' ', 0);
    // Only a space ends a word, so "a\tb c" gives 3 and " x" gives 0.
    return space == SIZE_MAX ? vexo_string_size(args) : space;
}

bool args_read_int_and_trim(VexoString* args, int* value) {
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    int32_t parsed = 0;
    // Parses from the start of the whole text, not just the word, so "5a b" gives 5 and still
    // takes all of "5a" off.
    if (strint_to_int32(vexo_string_get_cstr(args), nullptr, &parsed, 10) != StrintParseNoError) return false;
    *value = parsed;
    take_word(args, length);
    return true;
}

bool args_read_string_and_trim(VexoString* args, VexoString* word) {
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    vexo_string_set_n(word, args, 0, length);
    take_word(args, length);
    return true;
}

bool args_read_hex_bytes(VexoString* args, uint8_t* bytes, size_t bytes_count) {
    const size_t length = args_get_first_word_length(args);
    if (length != bytes_count * 2) return false;
    // With a count of 0, any empty first word passes, such as "" or " x", and `bytes` is not
    // touched.
    if (bytes_count == 0) return true;
    // The word is exactly the pairs converted from the start of the text.
    size_t written = 0;
    return hex_string_to_bytes(args, bytes, bytes_count, &written) && written == bytes_count;
}

}  // extern "C"
