// Hexadecimal text to numbers and bytes.
#include "toolbox/hex.h"

#include "core/check.h"

extern "C" {

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    vexo_check(nibble);
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    vexo_check(value);
    uint8_t hi_nibble = 0;
    uint8_t low_nibble = 0;
    // Both digits go to locals first, so a failure in either leaves *value untouched; once the
    // high digit fails, the low one is not read.
    if (!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) return false;
    *value = static_cast<uint8_t>(hi_nibble * 16u + low_nibble);
    return true;
}

bool hex_string_to_bytes(const VexoString* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written) {
    vexo_check(string);
    vexo_check(bytes);

    // Zeroed up front so the count is right on every return, including the empty and failing ones.
    if (bytes_written) *bytes_written = 0;
    // Size 5 with room 4 gives 2 pairs; size 10 with room 3 gives 3.
    size_t pairs = vexo_string_size(string) / 2;
    if (pairs > bytes_count) pairs = bytes_count;

    const char* text = vexo_string_get_cstr(string);
    for (size_t i = 0; i < pairs; ++i) {
        if (!hex_char_to_uint8(text[2 * i], text[2 * i + 1], &bytes[i])) return false;
        if (bytes_written) (*bytes_written)++;
    }
    // Empty text or zero room converts nothing and so returns false rather than stopping.
    return pairs > 0;
}

}  // extern "C"
