// The heap string: a growable byte string that is always NUL-terminated, with room
// for 6 characters inside the object before it needs a heap buffer.
//
// A string is allocated by vexo_string_alloc (or a variant) and released by
// vexo_string_free; callers hold it by pointer. Every pointer argument must be
// non-NULL, and every index or offset must lie within the string as documented:
// a violation stops the system with the failed condition as the crash message.
// Lengths count bytes; comparison and search treat the content as a C string.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Characters that fit inside the object, and the inline capacity with the terminator.
#define VEXO_STRING_INLINE_LENGTH 6
#define VEXO_STRING_INLINE_CAPACITY (VEXO_STRING_INLINE_LENGTH + 1)

// The layout is shown for inspection only; use the functions below.
typedef struct VexoString {
    union {
        // Heap form: length without and capacity with the terminator.
        struct {
            size_t size;
            size_t alloc;
        } heap;
        // Inline form: the characters, their terminator and the length (0 to 6).
        struct {
            char text[VEXO_STRING_INLINE_CAPACITY];
            uint8_t size;
        } local;
    } u;
    // The heap buffer; NULL exactly while the string is inline.
    char* ptr;
} VexoString;

// Lifecycle.
VexoString* vexo_string_alloc(void);
VexoString* vexo_string_alloc_set(const VexoString* s);
VexoString* vexo_string_alloc_set_str(const char* cstr);
VexoString* vexo_string_alloc_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void vexo_string_free(VexoString* s);
// Releases the heap buffer; the string becomes inline and empty.
void vexo_string_reset(VexoString* s);
// v1 takes over v2's content and buffer; the v2 object is freed. Moving a string
// onto itself changes nothing.
void vexo_string_move(VexoString* v1, VexoString* v2);

// Setting the content. Setting a string to itself changes nothing.
void vexo_string_set(VexoString* s, const VexoString* source);
void vexo_string_set_str(VexoString* s, const char* cstr);
// The bytes of ref from offset (at most its size), at most length of them; v and ref
// may be the same string.
void vexo_string_set_n(VexoString* v, const VexoString* ref, size_t offset, size_t length);

// Queries. get_char needs index < size. The pointer from get_cstr stays valid until
// the next change of the string.
size_t vexo_string_size(const VexoString* s);
bool vexo_string_empty(const VexoString* v);
const char* vexo_string_get_cstr(const VexoString* s);
char vexo_string_get_char(const VexoString* v, size_t index);

// Appending and formatting. The formatting functions return the formatter's count; a
// negative count (a formatter error) leaves an empty string (or appends nothing).
// The arguments of vprintf/printf must not point into v itself: the text is rendered
// into v's own storage (the cat variants render into a temporary and are safe).
void vexo_string_push_back(VexoString* v, char c);
void vexo_string_cat(VexoString* v, const VexoString* v2);
void vexo_string_cat_str(VexoString* v, const char* str);
int vexo_string_vprintf(VexoString* v, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
int vexo_string_printf(VexoString* v, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vexo_string_cat_vprintf(VexoString* v, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
int vexo_string_cat_printf(VexoString* v, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Comparison: three-way over unsigned bytes, a proper prefix comparing smaller.
int vexo_string_cmp(const VexoString* s1, const VexoString* s2);
int vexo_string_cmp_str(const VexoString* s1, const char* str);
// Equal sizes and the same text.
bool vexo_string_equal(const VexoString* v1, const VexoString* v2);
// The same text; the size is not compared.
bool vexo_string_equal_str(const VexoString* v1, const char* v2);
// v begins with the text of v2; an empty v2 always matches.
bool vexo_string_start_with(const VexoString* v, const VexoString* v2);

// Searches from start (at most the size): the index of the first occurrence, or
// SIZE_MAX when there is none. An empty needle is found at start; NUL is found at
// the terminator.
size_t vexo_string_search_str(const VexoString* v, const char* needle, size_t start);
size_t vexo_string_search_char(const VexoString* v, char c, size_t start);

// Editing.
// Replaces the len bytes at pos (pos + len at most the size) by the text of str2.
void vexo_string_replace_at(VexoString* v, size_t pos, size_t len, const char* str2);
// Keeps the first index bytes.
void vexo_string_left(VexoString* v, size_t index);
// Drops the first index bytes.
void vexo_string_right(VexoString* v, size_t index);
// right(index), then left(size).
void vexo_string_mid(VexoString* v, size_t index, size_t size);
// Strips every byte found in charac from both ends.
void vexo_string_trim(VexoString* v, const char* charac);

// The 32-bit hash of the content's size bytes; command tables are ordered by it.
size_t vexo_string_hash(const VexoString* v);

#ifdef __cplusplus
}
#endif
