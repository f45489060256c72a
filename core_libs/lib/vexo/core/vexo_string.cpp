// The heap string: inline storage for short text, a heap buffer grown by half again
// of the needed size for longer text, and the operations on both forms.
#include "core/vexo_string.h"
#include "core/vexo_string_i.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/memmgr.h"

// A contract of the string functions: when it fails, the condition is the message.
#define STRING_REQUIRE(condition) vexo_assert((condition), #condition)

// On the chip the object is three words: the inline area overlays size and alloc.
static_assert(sizeof(void*) != 4 || sizeof(VexoString) == 12, "VexoString is three words on a 32-bit core");

namespace {

// The start value and the multiplier of hash_bytes below.
constexpr uint32_t kHashOffset = 2166136261u;
constexpr uint32_t kHashPrime = 709607u;

// A null ptr marks the inline form. The heap form always has a buffer, so reset and free can pass
// ptr to free in either form.
bool string_is_inline(const VexoString* s) { return s->ptr == NULL; }

// The heap fields share memory with the inline text, so a form's fields are read only after ptr
// shows which form is live.
size_t string_length(const VexoString* s) { return string_is_inline(s) ? s->u.local.size : s->u.heap.size; }

size_t string_capacity(const VexoString* s) { return string_is_inline(s) ? VEXO_STRING_INLINE_CAPACITY : s->u.heap.alloc; }

char* string_text(VexoString* s) { return string_is_inline(s) ? s->u.local.text : s->ptr; }

const char* string_text(const VexoString* s) { return string_is_inline(s) ? s->u.local.text : s->ptr; }

// The invariants every operation relies on: the length fits and the text ends there.
void string_check(const VexoString* s) {
    const size_t size = string_length(s);
    const size_t capacity = string_capacity(s);
    const char* text = string_text(s);
    // The terminator needs a byte beyond the text, so the length must stay below the capacity.
    STRING_REQUIRE(size < capacity);
    STRING_REQUIRE(text[size] == '\0');
}

void string_init(VexoString* s) {
    // ptr is nulled first so that the fields set next are the inline ones; zeroing the text also
    // gives the empty string its terminator.
    s->ptr = NULL;
    memset(s->u.local.text, 0, sizeof s->u.local.text);
    s->u.local.size = 0;
}

// Sets the length, which must fit the current storage, and terminates the text there.
void string_set_length(VexoString* s, size_t size) {
    // The caller guarantees size < capacity; the terminator is written first, then the size field
    // of whichever form is live.
    string_text(s)[size] = '\0';
    if (string_is_inline(s)) {
        // The inline form keeps its length in a single byte.
        s->u.local.size = static_cast<uint8_t>(size);
    } else {
        s->u.heap.size = size;
    }
}

// The bytes a text of `size` plus `extra` bytes needs with its terminator.
size_t string_needed(size_t size, size_t extra) {
    size_t needed;
    // Both additions abort on wrap; size 10 with extra 3 gives 14.
    if (__builtin_add_overflow(size, extra, &needed) || __builtin_add_overflow(needed, 1, &needed)) abort();
    return needed;
}

// Makes the storage `alloc` bytes large when it is smaller. The first growth copies the
// inline text into the buffer.
void string_grow_to(VexoString* s, size_t alloc) {
    // Never shrinks: a request at or below the current capacity changes nothing.
    if (alloc <= string_capacity(s)) return;
    if (string_is_inline(s)) {
        // The length is read before anything is written, because the heap fields written below
        // overlay the inline text and size.
        const size_t size = s->u.local.size;
        char* buffer = static_cast<char*>(malloc(alloc));
        // size + 1 copies the terminator too.
        memcpy(buffer, s->u.local.text, size + 1);
        s->ptr = buffer;
        s->u.heap.size = size;
    } else {
        // realloc keeps the text and its terminator; the heap size stays as it was.
        s->ptr = static_cast<char*>(realloc(s->ptr, alloc));
    }
    s->u.heap.alloc = alloc;
}

// Makes room for `needed` bytes (terminator included): a smaller storage grows to
// needed + needed / 2.
void string_reserve(VexoString* s, size_t needed) {
    // Grows by half again: needing 20 bytes with a capacity of 16 allocates 30, so repeated
    // appends grow the storage geometrically instead of at each append.
    if (needed <= string_capacity(s)) return;
    size_t alloc;
    if (__builtin_add_overflow(needed, needed / 2, &alloc)) abort();
    string_grow_to(s, alloc);
}

// True when `p` points into the storage of `s`, which a growth may move.
bool string_holds(const VexoString* s, const char* p) {
    // Unsigned subtraction lets one comparison check both ends: an address below start wraps to a
    // huge difference and fails.
    const uintptr_t start = reinterpret_cast<uintptr_t>(string_text(s));
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    return address >= start && address - start < string_capacity(s);
}

void string_assign(VexoString* s, const char* bytes, size_t size) {
    // Room is reserved before copying. memmove allows bytes from s's own text, as
    // vexo_string_set_n passes when it slices a string into itself; there no growth happens,
    // because the slice is no longer than the text.
    string_reserve(s, string_needed(size, 0));
    memmove(string_text(s), bytes, size);
    string_set_length(s, size);
}

void string_append(VexoString* s, const char* bytes, size_t size) {
    // An empty append returns before any reserve, so it never allocates.
    if (size == 0) return;
    const size_t old_size = string_length(s);
    // Text taken from the string itself is found again after a growth.
    const bool own = string_holds(s, bytes);
    // The offset is taken before string_reserve, whose growth can move the storage and free the
    // old block.
    const size_t offset = own ? static_cast<size_t>(bytes - string_text(s)) : 0;
    string_reserve(s, string_needed(old_size, size));
    // When a string is appended to itself, for example, the source is re-pointed into the new
    // buffer at the same offset.
    if (own) bytes = string_text(s) + offset;
    // memmove, since the source may be this string's own text.
    memmove(string_text(s) + old_size, bytes, size);
    string_set_length(s, old_size + size);
}

// A byte of the content that occurs in the C string `set`.
bool string_in_set(const char* set, char c) { return c != '\0' && strchr(set, c) != NULL; }

// The format attribute lets the compiler check callers' formats passed through the va_list.
// vsnprintf returns the full length the text needs even when it cut the text to fit capacity.
__attribute__((format(printf, 3, 0))) int string_render(char* buffer, size_t capacity, const char* format,
                                                        va_list args) {
    return vsnprintf(buffer, capacity, format, args);
}

// Words are read little-endian, whatever the byte order of the machine.
uint32_t hash_read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint32_t hash_read16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

// Valid for shifts 1 to 31; hash_bytes uses 5.
uint32_t hash_rotl(uint32_t value, unsigned shift) { return (value << shift) | (value >> (32u - shift)); }

uint32_t hash_bytes(const uint8_t* p, size_t size) {
    // Eight bytes per step: the first word, rotated left by 5 and xored with the second, is mixed
    // into h, which is then multiplied.
    uint32_t h = kHashOffset;
    for (; size >= 8; size -= 8, p += 8) {
        h = (h ^ (hash_rotl(hash_read32(p), 5) ^ hash_read32(p + 4))) * kHashPrime;
    }
    // The tail of 0 to 7 bytes is taken as at most one 4-byte, one 2-byte and one 1-byte piece; a
    // 7-byte tail uses all three.
    if (size >= 4) {
        h = (h ^ hash_read32(p)) * kHashPrime;
        size -= 4;
        p += 4;
    }
    if (size >= 2) {
        h = (h ^ hash_read16(p)) * kHashPrime;
        size -= 2;
        p += 2;
    }
    if (size >= 1) h = (h ^ *p) * kHashPrime;
    // Folds the high half into the low half; an empty string hashes to this fold of the start
    // value alone.
    return h ^ (h >> 16);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------
// Lifecycle.

VexoString* vexo_string_alloc(void) {
    VexoString* s = vexo_alloc<VexoString>();
    // string_init makes it an empty inline string, so no heap buffer exists until the text
    // outgrows the inline area.
    string_init(s);
    string_check(s);
    return s;
}

void vexo_string_reserve(VexoString* s, size_t size) {
    STRING_REQUIRE(s != NULL);
    string_check(s);
    // Grows to exactly size + 1 with no half-again margin and never shrinks; a request below the
    // current capacity does nothing.
    string_grow_to(s, string_needed(size, 0));
    string_check(s);
}

VexoString* vexo_string_alloc_set(const VexoString* s) {
    STRING_REQUIRE(s != NULL);
    VexoString* copy = vexo_string_alloc();
    vexo_string_set(copy, s);
    return copy;
}

VexoString* vexo_string_alloc_set_str(const char* cstr) {
    STRING_REQUIRE(cstr != NULL);
    VexoString* copy = vexo_string_alloc();
    vexo_string_set_str(copy, cstr);
    return copy;
}

VexoString* vexo_string_alloc_vprintf(const char* format, va_list args) {
    STRING_REQUIRE(format != NULL);
    VexoString* s = vexo_string_alloc();
    vexo_string_vprintf(s, format, args);
    return s;
}

void vexo_string_free(VexoString* s) {
    STRING_REQUIRE(s != NULL);
    string_check(s);
    // ptr is null for an inline string and free of null does nothing, so both forms take the same
    // path.
    free(s->ptr);
    free(s);
}

void vexo_string_reset(VexoString* s) {
    STRING_REQUIRE(s != NULL);
    string_check(s);
    // Frees any heap buffer and returns to the empty inline form, with the capacity back at the
    // inline size.
    free(s->ptr);
    string_init(s);
    string_check(s);
}

void vexo_string_move(VexoString* v1, VexoString* v2) {
    STRING_REQUIRE(v1 != NULL);
    STRING_REQUIRE(v2 != NULL);
    string_check(v1);
    string_check(v2);
    // Moving a string onto itself would free its buffer and then the object, so it returns
    // instead.
    if (v1 == v2) return;
    // v1's old buffer is dropped. The struct copy then gives v2's buffer, or its inline text, to
    // v1, and only the v2 object is freed, so the caller must not use v2 again.
    free(v1->ptr);
    *v1 = *v2;
    free(v2);
    string_check(v1);
}

// ---------------------------------------------------------------------------------
// Setting the content.

void vexo_string_set(VexoString* s, const VexoString* source) {
    STRING_REQUIRE(s != NULL);
    STRING_REQUIRE(source != NULL);
    string_check(s);
    string_check(source);
    // Assigning a string to itself changes nothing.
    if (s == source) return;
    string_assign(s, string_text(source), string_length(source));
    string_check(s);
}

void vexo_string_set_str(VexoString* s, const char* cstr) {
    STRING_REQUIRE(s != NULL);
    STRING_REQUIRE(cstr != NULL);
    string_check(s);
    string_assign(s, cstr, strlen(cstr));
    string_check(s);
}

void vexo_string_set_n(VexoString* v, const VexoString* ref, size_t offset, size_t length) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(ref != NULL);
    string_check(v);
    string_check(ref);
    const size_t size = string_length(ref);
    STRING_REQUIRE(offset <= size);
    // Clamped to the text left after offset: size 10, offset 7 and length 5 copy 3 bytes, and
    // offset == size gives an empty string.
    const size_t count = length < size - offset ? length : size - offset;
    string_assign(v, string_text(ref) + offset, count);
    string_check(v);
}

// ---------------------------------------------------------------------------------
// Queries.

size_t vexo_string_size(const VexoString* s) {
    STRING_REQUIRE(s != NULL);
    string_check(s);
    return string_length(s);
}

bool vexo_string_empty(const VexoString* v) {
    STRING_REQUIRE(v != NULL);
    string_check(v);
    return string_length(v) == 0;
}

const char* vexo_string_get_cstr(const VexoString* s) {
    STRING_REQUIRE(s != NULL);
    string_check(s);
    // The pointer stays valid only until the next call that can grow, reset, move or free the
    // string.
    return string_text(s);
}

char vexo_string_get_char(const VexoString* v, size_t index) {
    STRING_REQUIRE(v != NULL);
    string_check(v);
    const size_t size = string_length(v);
    // index must fall inside the text; the terminator at index == size cannot be read this way.
    STRING_REQUIRE(index < size);
    return string_text(v)[index];
}

// ---------------------------------------------------------------------------------
// Appending and formatting.

void vexo_string_push_back(VexoString* v, char c) {
    STRING_REQUIRE(v != NULL);
    string_check(v);
    const size_t size = string_length(v);
    // Reserves room for one more byte plus the terminator; the char overwrites the old terminator
    // and string_set_length writes a new one.
    string_reserve(v, string_needed(size, 1));
    string_text(v)[size] = c;
    string_set_length(v, size + 1);
    string_check(v);
}

void vexo_string_cat(VexoString* v, const VexoString* v2) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(v2 != NULL);
    string_check(v);
    string_check(v2);
    // string_append copes with v2 == v, since it finds its source again after a growth.
    string_append(v, string_text(v2), string_length(v2));
    string_check(v);
}

void vexo_string_cat_str(VexoString* v, const char* str) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(str != NULL);
    string_check(v);
    string_append(v, str, strlen(str));
    string_check(v);
}

int vexo_string_vprintf(VexoString* v, const char* format, va_list args) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(format != NULL);
    string_check(v);

    // The first render gets a copy of args because vsnprintf consumes a va_list, and the second
    // render needs the arguments again.
    va_list first;
    va_copy(first, args);
    // Renders straight into the current storage; when the text fits, no second pass is needed.
    const int count = string_render(string_text(v), string_capacity(v), format, first);
    va_end(first);

    // When the text with its terminator needs the whole storage or more, the first render may be
    // cut short. Capacity 12 and a 20-char text give 11 chars and a count of 20, so the storage
    // grows to 31 and the text is rendered again.
    if (count > 0 && static_cast<size_t>(count) + 1 >= string_capacity(v)) {
        string_reserve(v, string_needed(static_cast<size_t>(count), 0));
        va_list second;
        va_copy(second, args);
        const int rendered = string_render(string_text(v), string_capacity(v), format, second);
        va_end(second);
        // The same arguments give the same text, which now fits.
        STRING_REQUIRE(rendered == count);
    }
    // A negative count from vsnprintf leaves an empty string, and the negative count is still
    // returned.
    string_set_length(v, count < 0 ? 0 : static_cast<size_t>(count));
    string_check(v);
    return count;
}

int vexo_string_printf(VexoString* v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = vexo_string_vprintf(v, format, args);
    va_end(args);
    return count;
}

int vexo_string_cat_vprintf(VexoString* v, const char* format, va_list args) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(format != NULL);
    string_check(v);
    // Rendering into a temporary first lets v's own text appear among the arguments, because it is
    // read before v changes.
    VexoString* text = vexo_string_alloc();
    const int count = vexo_string_vprintf(text, format, args);
    vexo_string_cat(v, text);
    vexo_string_free(text);
    // The count covers only the appended text, not v's new length.
    return count;
}

int vexo_string_cat_printf(VexoString* v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = vexo_string_cat_vprintf(v, format, args);
    va_end(args);
    return count;
}

// ---------------------------------------------------------------------------------
// Comparison and search.

int vexo_string_cmp(const VexoString* s1, const VexoString* s2) {
    STRING_REQUIRE(s1 != NULL);
    STRING_REQUIRE(s2 != NULL);
    string_check(s1);
    string_check(s2);
    // strcmp stops at the first NUL, so any text after an embedded NUL is not compared.
    return strcmp(string_text(s1), string_text(s2));
}

int vexo_string_cmp_str(const VexoString* s1, const char* str) {
    STRING_REQUIRE(s1 != NULL);
    STRING_REQUIRE(str != NULL);
    string_check(s1);
    return strcmp(string_text(s1), str);
}

bool vexo_string_equal(const VexoString* v1, const VexoString* v2) {
    STRING_REQUIRE(v1 != NULL);
    STRING_REQUIRE(v2 != NULL);
    string_check(v1);
    string_check(v2);
    // Lengths are compared first, which settles unequal lengths without reading the text.
    return string_length(v1) == string_length(v2) && strcmp(string_text(v1), string_text(v2)) == 0;
}

bool vexo_string_equal_str(const VexoString* v1, const char* v2) { return vexo_string_cmp_str(v1, v2) == 0; }

bool vexo_string_start_with(const VexoString* v, const VexoString* v2) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(v2 != NULL);
    string_check(v);
    string_check(v2);
    const char* prefix = string_text(v2);
    // An empty prefix matches every string; a prefix longer than v fails when strncmp reaches v's
    // terminator.
    return strncmp(string_text(v), prefix, strlen(prefix)) == 0;
}

size_t vexo_string_search_str(const VexoString* v, const char* needle, size_t start) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(needle != NULL);
    string_check(v);
    const size_t size = string_length(v);
    STRING_REQUIRE(start <= size);
    const char* text = string_text(v);
    // Searches from start to the end; a needle that is not found gives SIZE_MAX, and an empty
    // needle is found at start itself.
    const char* found = strstr(text + start, needle);
    return found == NULL ? SIZE_MAX : static_cast<size_t>(found - text);
}

size_t vexo_string_search_char(const VexoString* v, char c, size_t start) {
    STRING_REQUIRE(v != NULL);
    string_check(v);
    const size_t size = string_length(v);
    STRING_REQUIRE(start <= size);
    const char* text = string_text(v);
    // Searching for '\0' finds the terminator and returns the length.
    const char* found = strchr(text + start, c);
    return found == NULL ? SIZE_MAX : static_cast<size_t>(found - text);
}

// ---------------------------------------------------------------------------------
// Editing and hashing.

void vexo_string_replace_at(VexoString* v, size_t pos, size_t len, const char* str2) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(str2 != NULL);
    string_check(v);
    const size_t size = string_length(v);
    STRING_REQUIRE(len <= size && pos <= size - len);

    if (string_holds(v, str2)) {
        // The new text is part of the old one, which the move below rewrites.
        VexoString* copy = vexo_string_alloc_set_str(str2);
        vexo_string_replace_at(v, pos, len, string_text(copy));
        vexo_string_free(copy);
        return;
    }

    const size_t str2_len = strlen(str2);
    if (str2_len != len) {
        // string_needed adds the overflow check, and its terminator byte is subtracted to give the
        // text length. Replacing 5 bytes at 6 in an 11-byte text with 6 bytes gives 12.
        const size_t new_size = string_needed(size - len, str2_len) - 1;
        string_reserve(v, new_size + 1);
        char* text = string_text(v);
        // The tail after the replaced span moves with its terminator (+1) to its new place, in
        // either direction; in the example above, only the terminator moves, from 11 to 12.
        memmove(text + pos + str2_len, text + pos + len, size - pos - len + 1);
        string_set_length(v, new_size);
    }
    // With equal lengths nothing is shifted and the new bytes only overwrite in place.
    memcpy(string_text(v) + pos, str2, str2_len);
    string_check(v);
}

void vexo_string_left(VexoString* v, size_t index) {
    STRING_REQUIRE(v != NULL);
    string_check(v);
    // Keeps the first index bytes; an index at or past the length leaves the string as it is.
    if (index < string_length(v)) string_set_length(v, index);
    string_check(v);
}

void vexo_string_right(VexoString* v, size_t index) {
    STRING_REQUIRE(v != NULL);
    string_check(v);
    const size_t size = string_length(v);
    if (index >= size) {
        string_set_length(v, 0);
    } else {
        char* text = string_text(v);
        // Shifts the tail down with its terminator: "abcdef" with index 2 becomes "cdef".
        memmove(text, text + index, size - index + 1);
        string_set_length(v, size - index);
    }
    string_check(v);
}

void vexo_string_mid(VexoString* v, size_t index, size_t size) {
    // Drops index bytes and then keeps size of the rest: "abcdef" with 1 and 3 becomes "bcd".
    vexo_string_right(v, index);
    vexo_string_left(v, size);
}

void vexo_string_trim(VexoString* v, const char* charac) {
    STRING_REQUIRE(v != NULL);
    STRING_REQUIRE(charac != NULL);
    string_check(v);
    char* text = string_text(v);
    size_t size = string_length(v);
    while (size > 0 && string_in_set(charac, text[size - 1])) size--;
    // Trailing bytes are cut first. If anything is left, its last byte is outside the set, so the
    // leading scan stops there at the latest.
    if (size > 0) {
        size_t first = 0;
        while (string_in_set(charac, text[first])) first++;
        // Only the kept text moves, and string_set_length writes the new terminator. "  ab \n"
        // trimmed by " \n" keeps size 4 with first 2 and ends as "ab".
        memmove(text, text + first, size - first);
        size -= first;
    }
    string_set_length(v, size);
    string_check(v);
}

size_t vexo_string_hash(const VexoString* v) {
    STRING_REQUIRE(v != NULL);
    string_check(v);
    // Hashes only the text bytes, not the terminator; the 32-bit result is widened to size_t.
    return hash_bytes(reinterpret_cast<const uint8_t*>(string_text(v)), string_length(v));
}

}  // extern "C"
