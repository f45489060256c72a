// The heap string on the simulated CPU: lifecycle, inline storage and growth, setting,
// appending, formatting, comparison, search, editing, the hash, and the stops.
#include "core/vexo_string.h"
#include "core/vexo_string_i.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "core/memmgr.h"
#include "test/sim_test.h"

namespace {

// Hides where a value came from, so that the compiler neither drops nor folds a call.
template <typename T>
T opaque(T value) {
    // The "+r" constraint makes the compiler treat value as read and changed by the empty asm, so
    // a result cannot be folded at compile time or dropped as unused; calls whose arguments or
    // results pass through here stay in the program even when the inputs are constants.
    asm volatile("" : "+r"(value));
    return value;
}

// Goes through the C-string setter, so the content ends at the first NUL; tests that need an
// embedded NUL build it with push_back instead.
VexoString* make(const char* text) { return vexo_string_alloc_set_str(text); }

// Reads the layout directly: an inline string reports the fixed 7 bytes, a heap string its alloc
// field, which counts the terminator, so 11 characters in capacity 12 is exactly full.
size_t capacity_of(const VexoString* s) {
    return s->ptr == nullptr ? VEXO_STRING_INLINE_CAPACITY : s->u.heap.alloc;
}

// Relies on the header's rule that ptr is NULL exactly while the string is inline.
bool is_inline(const VexoString* s) { return s->ptr == nullptr; }

// Maps a comparison result to -1, 0 or 1, because the comparison functions promise only the sign;
// 35 becomes 1 and -200 becomes -1.
int sign(int value) { return (value > 0) - (value < 0); }

// Variadic front for the allocator that only takes a va_list; the format attribute lets the
// compiler check each call's arguments against its format.
__attribute__((format(printf, 1, 2))) VexoString* alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VexoString* s = vexo_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

// The same for cat_vprintf; the count returned is the formatter's count of appended bytes, not the
// new size.
__attribute__((format(printf, 2, 3))) int cat_vprintf(VexoString* v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = vexo_string_cat_vprintf(v, format, args);
    va_end(args);
    return count;
}

int vprintf_without_format(VexoString* v, ...) {
    va_list args;
    va_start(args, v);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int count = vexo_string_vprintf(v, opaque<const char*>(nullptr), args);
#pragma GCC diagnostic pop
    va_end(args);
    return count;
}

// The blank bytes stripped in the trim cases: spaces, newline, carriage return and tab.
constexpr const char* kTrimSet = "  \n\r\t";

// ---------------------------------------------------------------------------------
// Lifecycle.

TEST(StringLifecycle, NewStringIsEmptyInlineAndFreeReturnsEverything) {
    // Each test body runs inside simtest::run, and EXPECT_SIM_OK requires that run to end without
    // a stop. Free heap is sampled before the allocation, so the final check covers both the
    // object and its heap buffer.
    EXPECT_SIM_OK(simtest::run([] {
        const size_t free_before = memmgr_get_free_heap();
        VexoString* s = vexo_string_alloc();
        EXPECT_EQ(vexo_string_size(s), 0u);
        EXPECT_STREQ(vexo_string_get_cstr(s), "");
        EXPECT_TRUE(vexo_string_empty(s));
        EXPECT_TRUE(is_inline(s));

        // These 29 characters pass the inline room of 6 and force a heap buffer, so the check
        // after free shows both allocations are released.
        vexo_string_cat_str(s, "long enough for a heap buffer");
        EXPECT_FALSE(vexo_string_empty(s));
        vexo_string_free(s);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }));
}

TEST(StringLifecycle, CopiesAreIndependentAndFormattedAllocationHoldsTheText) {
    EXPECT_SIM_OK(simtest::run([] {
        // The texts straddle the storage boundary: "abcdef" is the longest inline text and
        // "abcdefg" the shortest on the heap.
        for (const char* text : {"", "abc", "abcdef", "abcdefg", "a text that needs a heap buffer"}) {
            SCOPED_TRACE(text);
            VexoString* source = make(text);
            EXPECT_STREQ(vexo_string_get_cstr(source), text);
            EXPECT_EQ(vexo_string_size(source), strlen(text));
            EXPECT_EQ(is_inline(source), strlen(text) <= 6);

            VexoString* copy = vexo_string_alloc_set(source);
            // Changing the source after the copy must leave the copy's text and size untouched,
            // showing the copy owns separate storage in both forms.
            vexo_string_cat_str(source, "+");
            EXPECT_STREQ(vexo_string_get_cstr(copy), text);
            EXPECT_EQ(vexo_string_size(copy), strlen(text));
            vexo_string_free(copy);
            vexo_string_free(source);
        }

        VexoString* formatted = alloc_printf("%s-%d", "id", 42);
        EXPECT_STREQ(vexo_string_get_cstr(formatted), "id-42");
        vexo_string_free(formatted);
        // The result, "a longer key=" plus the ten digits of UINT32_MAX, is 23 bytes and must go
        // to the heap, unlike "id-42", which fits inline.
        formatted = alloc_printf("%s=%" PRIu32, "a longer key", UINT32_MAX);
        EXPECT_STREQ(vexo_string_get_cstr(formatted), "a longer key=4294967295");
        vexo_string_free(formatted);
    }));
}

TEST(StringLifecycle, ResetReleasesTheBufferAndLeavesAnEmptyInlineString) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoString* s = vexo_string_alloc();
        // Sampled after the object exists, so the comparison after reset isolates the heap buffer
        // that set_str creates and reset must release.
        const size_t free_with_object = memmgr_get_free_heap();
        vexo_string_set_str(s, "a text that needs a heap buffer");
        EXPECT_LT(memmgr_get_free_heap(), free_with_object);

        vexo_string_reset(s);
        EXPECT_TRUE(is_inline(s));
        EXPECT_EQ(vexo_string_size(s), 0u);
        EXPECT_STREQ(vexo_string_get_cstr(s), "");
        EXPECT_EQ(memmgr_get_free_heap(), free_with_object);

        vexo_string_cat_str(s, "again");
        EXPECT_STREQ(vexo_string_get_cstr(s), "again");
        // A second reset on a string that is already empty and inline must do no harm.
        vexo_string_reset(s);
        vexo_string_reset(s);
        EXPECT_TRUE(vexo_string_empty(s));
        vexo_string_free(s);
    }));
}

TEST(StringLifecycle, MoveHandsOverTheBufferAndFreesTheSource) {
    EXPECT_SIM_OK(simtest::run([] {
        // Sampled before both allocations: after the moves and the last free the heap must return
        // to this value, so move has to release v1's old buffer and each moved-from object.
        const size_t free_before = memmgr_get_free_heap();

        VexoString* v1 = make("the first text, on the heap");
        VexoString* v2 = make("the second text, on the heap");
        const char* buffer = vexo_string_get_cstr(v2);
        vexo_string_move(v1, v2);
        // Pointer equality, not just equal text, shows the buffer is handed over rather than
        // copied.
        EXPECT_EQ(vexo_string_get_cstr(v1), buffer);
        EXPECT_STREQ(vexo_string_get_cstr(v1), "the second text, on the heap");
        EXPECT_EQ(vexo_string_size(v1), strlen("the second text, on the heap"));

        // An inline source replaces a heap string.
        vexo_string_move(v1, make("short"));
        EXPECT_TRUE(is_inline(v1));
        EXPECT_STREQ(vexo_string_get_cstr(v1), "short");

        // Moving a string onto itself keeps it.
        vexo_string_move(v1, v1);
        EXPECT_STREQ(vexo_string_get_cstr(v1), "short");
        // Appending after the self-move checks that the string is still consistent and growable,
        // not merely readable.
        vexo_string_cat_str(v1, " and usable");
        EXPECT_STREQ(vexo_string_get_cstr(v1), "short and usable");

        vexo_string_free(v1);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }));
}

// ---------------------------------------------------------------------------------
// Inline storage and growth.

struct GrowthStep {
    // Bytes in the string after the pushes so far.
    size_t length;
    // Expected capacity_of value, terminator included.
    size_t capacity;
};

// Capacity after each push: 7 inline up to 6 characters, then needed + needed / 2
// whenever the needed size (length + 1) passes the capacity.
const GrowthStep kPushSteps[] = {
    {1, 7},   {2, 7},   {3, 7},   {4, 7},   {5, 7},   {6, 7},   {7, 12},  {8, 12},  {9, 12},  {10, 12},
    {11, 12}, {12, 19}, {13, 19}, {18, 19}, {19, 30}, {29, 30}, {30, 46}, {45, 46}, {46, 70},
};

// Pushes characters up to each step's length, then checks size, storage form, capacity and the
// last character. Worked growth: length 7 needs 8 bytes, 8 + 4 = 12; length 12 needs 13, 13 + 6 =
// 19; then 20 + 10 = 30, 31 + 15 = 46 and 47 + 23 = 70.
TEST(StringGrowth, PushBackStaysInlineForSixThenGrowsByHalfAgain) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoString* s = vexo_string_alloc();
        size_t length = 0;
        for (const GrowthStep& step : kPushSteps) {
            while (length < step.length) {
                vexo_string_push_back(s, static_cast<char>('a' + length % 26));
                length++;
            }
            SCOPED_TRACE(step.length);
            EXPECT_EQ(vexo_string_size(s), step.length);
            EXPECT_EQ(is_inline(s), step.length <= 6);
            EXPECT_EQ(capacity_of(s), step.capacity);
            EXPECT_EQ(vexo_string_get_char(s, length - 1), static_cast<char>('a' + (length - 1) % 26));
        }
        // The first 30 of the 46 characters show the alphabet cycle survived every reallocation.
        EXPECT_EQ(strncmp(vexo_string_get_cstr(s), "abcdefghijklmnopqrstuvwxyzabcd", 30), 0);

        // The buffer never shrinks while the string lives.
        vexo_string_set_str(s, "x");
        // Shrinking to one character keeps the 70-byte buffer, so a short string can still be on
        // the heap and is_inline cannot be judged from the size.
        EXPECT_FALSE(is_inline(s));
        EXPECT_EQ(capacity_of(s), 70u);
        vexo_string_right(s, 1);
        EXPECT_EQ(capacity_of(s), 70u);
        EXPECT_STREQ(vexo_string_get_cstr(s), "");
        vexo_string_free(s);
    }));
}

// One append case: the start text set through make, the text appended with cat_str, and the
// capacity expected afterwards.
struct AppendGrowth {
    const char* start;
    const char* appended;
    size_t capacity;
};

// make sizes a heap start by the same rule, so "abcdefghij" starts in 11 + 5 = 16 bytes and one
// more character fits. The last row shows set_str on 20 characters already gives 21 + 10 = 31,
// which an empty append keeps.
const AppendGrowth kAppendGrowth[] = {
    {"", "abcdef", 7},                         // 6 fit inline
    {"", "abcdefg", 12},                       // needs 8
    {"abcdef", "g", 12},                       // the seventh character
    {"abc", "defghijklmnopqrst", 31},          // needs 21 at once
    {"abcdefghij", "k", 16},                   // a heap start of capacity 16 holds 11 + 1
    {"abcdefghij", "klmnop", 25},              // 17 needed: 17 + 8
    {"abcdefghijklmnopqrst", "", 31},          // nothing appended
};

TEST(StringGrowth, OneAppendGrowsToHalfAgainOfTheNeededSize) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const AppendGrowth& c : kAppendGrowth) {
            SCOPED_TRACE(c.start);
            SCOPED_TRACE(c.appended);
            VexoString* s = make(c.start);
            vexo_string_cat_str(s, c.appended);
            EXPECT_EQ(capacity_of(s), c.capacity);
            EXPECT_EQ(vexo_string_size(s), strlen(c.start) + strlen(c.appended));
            EXPECT_EQ(strncmp(vexo_string_get_cstr(s), c.start, strlen(c.start)), 0);
            EXPECT_STREQ(vexo_string_get_cstr(s) + strlen(c.start), c.appended);
            vexo_string_free(s);
        }
    }));
}

// The capacity after reserving `reserved` in a string holding `start`; the text stays.
size_t capacity_after_reserve(const char* start, size_t reserved) {
    // Each call builds, reserves and frees its own string, so no case inherits another's buffer.
    VexoString* s = make(start);
    vexo_string_reserve(s, reserved);
    EXPECT_STREQ(vexo_string_get_cstr(s), start);
    EXPECT_EQ(vexo_string_size(s), strlen(start));
    const size_t capacity = capacity_of(s);
    vexo_string_free(s);
    return capacity;
}

// Unlike appends, reserve allocates exactly size + 1 bytes with no extra half, and only when the
// current storage is smaller. The 30-character on_heap text gets 31 + 15 = 46 bytes from make,
// which a request for 20 leaves alone.
TEST(StringGrowth, ReserveMakesExactlyTheRoomAskedForAndKeepsTheText) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(capacity_after_reserve("", 0), 7u);       // room inline
        EXPECT_EQ(capacity_after_reserve("abc", 6), 7u);    // still room inline
        // "abc" plus a request for 7 needs 8 bytes, one more than the inline 7, so the string
        // moves to a heap buffer of exactly 8.
        EXPECT_EQ(capacity_after_reserve("abc", 7), 8u);    // one more: exactly that, on the heap
        EXPECT_EQ(capacity_after_reserve("abc", 40), 41u);  // not half again
        const char* on_heap = "abcdefghijklmnopqrstuvwxyzabcd";  // in a buffer of 46
        EXPECT_EQ(capacity_after_reserve(on_heap, 20), 46u);     // a larger buffer stays
        EXPECT_EQ(capacity_after_reserve(on_heap, 100), 101u);

        // Text up to the reserved size goes into the same buffer.
        const size_t free_before = memmgr_get_free_heap();
        VexoString* s = vexo_string_alloc();
        vexo_string_reserve(s, 40);
        const char* buffer = vexo_string_get_cstr(s);
        const size_t free_reserved = memmgr_get_free_heap();
        // The output is "a formatted text of forty" (25 bytes), " and " (5) and ten digits, 40
        // bytes in all, exactly filling the 41 reserved, so the pointer and free heap must stay as
        // they were.
        EXPECT_EQ(vexo_string_printf(s, "%s and %d", "a formatted text of forty", 2147483647), 40);
        EXPECT_EQ(vexo_string_get_cstr(s), buffer);
        EXPECT_EQ(memmgr_get_free_heap(), free_reserved);
        vexo_string_free(s);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }));
}

// ---------------------------------------------------------------------------------
// Setting the content.

struct SetNCase {
    size_t offset;
    size_t length;
    const char* result;
};

// Applied to "abc 123", size 7. Offset 7 equals the size and yields an empty string; lengths past
// the end, up to SIZE_MAX, are clamped to what remains instead of wrapping, so {4, SIZE_MAX} still
// gives "123".
const SetNCase kSetNCases[] = {
    {0, 3, "abc"}, {4, 3, "123"}, {4, 100, "123"}, {4, SIZE_MAX, "123"}, {0, 7, "abc 123"},
    {2, 0, ""},    {6, 1, "3"},   {7, 5, ""},      {7, 0, ""},
};

TEST(StringSet, SetNTakesAClampedRangeOfTheSource) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoString* ref = make("abc 123");
        for (const SetNCase& c : kSetNCases) {
            SCOPED_TRACE(c.offset);
            SCOPED_TRACE(c.length);
            // Starts from a 16-character heap string, so each result must replace old content
            // rather than build on an empty string.
            VexoString* v = make("previous content");
            vexo_string_set_n(v, ref, c.offset, c.length);
            EXPECT_STREQ(vexo_string_get_cstr(v), c.result);
            EXPECT_EQ(vexo_string_size(v), strlen(c.result));

            // The same range of the string itself.
            VexoString* self = vexo_string_alloc_set(ref);
            // Source and destination are the same object, so the range must be read before it is
            // overwritten; this copy keeps ref intact for the next case.
            vexo_string_set_n(self, self, c.offset, c.length);
            EXPECT_STREQ(vexo_string_get_cstr(self), c.result);
            vexo_string_free(self);
            vexo_string_free(v);
        }
        EXPECT_STREQ(vexo_string_get_cstr(ref), "abc 123");

        VexoString* heap = make("hello, wide world");
        // The same on a heap string: bytes 7 to 10 of "hello, wide world" move to the front.
        vexo_string_set_n(heap, heap, 7, 4);
        EXPECT_STREQ(vexo_string_get_cstr(heap), "wide");
        vexo_string_free(heap);
        vexo_string_free(ref);
    }));
}

TEST(StringSet, SetAndSetStrReplaceTheContent) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoString* s = make("abc");
        VexoString* long_text = make("a text that needs a heap buffer");

        vexo_string_set(s, long_text);
        EXPECT_STREQ(vexo_string_get_cstr(s), "a text that needs a heap buffer");
        // Distinct pointers show set copies the text instead of sharing the other string's buffer.
        EXPECT_NE(vexo_string_get_cstr(s), vexo_string_get_cstr(long_text));
        vexo_string_set(s, s);
        EXPECT_STREQ(vexo_string_get_cstr(s), "a text that needs a heap buffer");

        vexo_string_set_str(s, "xy");
        EXPECT_STREQ(vexo_string_get_cstr(s), "xy");
        EXPECT_EQ(vexo_string_size(s), 2u);
        vexo_string_set_str(s, "");
        EXPECT_TRUE(vexo_string_empty(s));

        // A tail of the string's own text.
        vexo_string_set(s, long_text);
        // The argument points 7 bytes into s's own heap buffer, so set_str must cope with source
        // and destination overlapping.
        vexo_string_set_str(s, vexo_string_get_cstr(s) + 7);
        EXPECT_STREQ(vexo_string_get_cstr(s), "that needs a heap buffer");

        // Set copies all size bytes, an embedded NUL included.
        VexoString* with_nul = make("ab");
        // A NUL then 'c' gives size 4; only a copy of all size bytes carries the 'c' across, since
        // a C-string copy would stop at index 2.
        vexo_string_push_back(with_nul, '\0');
        vexo_string_push_back(with_nul, 'c');
        vexo_string_set(s, with_nul);
        EXPECT_EQ(vexo_string_size(s), 4u);
        EXPECT_EQ(vexo_string_get_char(s, 3), 'c');

        vexo_string_free(with_nul);
        vexo_string_free(long_text);
        vexo_string_free(s);
    }));
}

// ---------------------------------------------------------------------------------
// Appending.

TEST(StringAppend, PushBackAndCatAppendBytes) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoString* v = make("ab");
        vexo_string_push_back(v, 'c');
        EXPECT_STREQ(vexo_string_get_cstr(v), "abc");

        VexoString* empty = vexo_string_alloc();
        vexo_string_cat(v, empty);
        vexo_string_cat_str(v, "");
        EXPECT_STREQ(vexo_string_get_cstr(v), "abc");
        // Appending empty strings leaves "abc" inline; zero bytes never take a heap buffer.
        EXPECT_TRUE(is_inline(v));

        VexoString* tail = make(" 123 and more");
        vexo_string_cat(v, tail);
        EXPECT_STREQ(vexo_string_get_cstr(v), "abc 123 and more");
        vexo_string_cat_str(v, "!");
        EXPECT_STREQ(vexo_string_get_cstr(v), "abc 123 and more!");
        EXPECT_EQ(vexo_string_size(v), 17u);

        // An empty inline string grows straight into a heap buffer sized for the 13 appended
        // bytes.
        vexo_string_cat(empty, tail);
        EXPECT_STREQ(vexo_string_get_cstr(empty), " 123 and more");

        vexo_string_free(tail);
        vexo_string_free(empty);
        vexo_string_free(v);
    }));
}

// Each cat doubles the text while its source is the destination: 4 to 8 bytes forces the move from
// inline to heap, 8 to 16 a move to a larger heap buffer, so the source must be read before its
// storage is replaced.
TEST(StringAppend, AppendingTheStringsOwnTextSurvivesGrowth) {
    EXPECT_SIM_OK(simtest::run([] {
        // From inline to heap, and from one heap buffer to a larger one.
        VexoString* v = make("abcd");
        vexo_string_cat(v, v);
        EXPECT_STREQ(vexo_string_get_cstr(v), "abcdabcd");
        vexo_string_cat(v, v);
        EXPECT_STREQ(vexo_string_get_cstr(v), "abcdabcdabcdabcd");

        VexoString* w = make("abcdef");
        // w holds 6 inline characters and appending itself needs 13 bytes, so the argument points
        // into the inline area that the growth abandons.
        vexo_string_cat_str(w, vexo_string_get_cstr(w));
        EXPECT_STREQ(vexo_string_get_cstr(w), "abcdefabcdef");
        // This time the argument points into the middle of the heap buffer, at the last 6 bytes of
        // "abcdefabcdef".
        vexo_string_cat_str(w, vexo_string_get_cstr(w) + 6);
        EXPECT_STREQ(vexo_string_get_cstr(w), "abcdefabcdefabcdef");
        EXPECT_EQ(vexo_string_size(w), 18u);

        vexo_string_free(w);
        vexo_string_free(v);
    }));
}

// ---------------------------------------------------------------------------------
// Formatting.

struct PrintfCase {
    const char* name;
    const char* start;
    int (*render)(VexoString*);
    const char* text;
    size_t capacity;
};

// printf replaces the content, so capacity follows the new length unless the old storage is
// larger: "previous content" keeps its 25-byte buffer for "42". "ab    | 3.14|ff|z|%" is 19 bytes,
// needing 20 + 10 = 30; the fixed-width line is 42 bytes, 43 + 21 = 64.
const PrintfCase kPrintfCases[] = {
    {"number", "previous content", [](VexoString* v) { return vexo_string_printf(v, "%d", 42); }, "42", 25},
    {"empty output", "abc", [](VexoString* v) { return vexo_string_printf(v, "%s", ""); }, "", 7},
    {"six fill the inline area", "", [](VexoString* v) { return vexo_string_printf(v, "%s", "abcdef"); },
     "abcdef", 7},
    {"seven leave it", "", [](VexoString* v) { return vexo_string_printf(v, "%s", "abcdefg"); }, "abcdefg",
     12},
    {"eleven fill capacity 12", "abcdefg", [](VexoString* v) { return vexo_string_printf(v, "%011d", 7); },
     "00000000007", 12},
    {"twelve pass capacity 12", "abcdefg", [](VexoString* v) { return vexo_string_printf(v, "%012d", -7); },
     "-00000000007", 19},
    {"widths and conversions", "",
     [](VexoString* v) { return vexo_string_printf(v, "%-6s|%5.2f|%x|%c|%%", "ab", 3.14159, 255u, 'z'); },
     "ab    | 3.14|ff|z|%", 30},
    {"fixed-width types", "",
     [](VexoString* v) {
         // The PRI macros supply the length modifiers matching the fixed-width types on this
         // target; INT64_MIN renders as 20 characters, sign included.
         return vexo_string_printf(v, "%" PRIu32 " %" PRId64 " 0x%08" PRIx32, UINT32_MAX, INT64_MIN,
                                   static_cast<uint32_t>(0xBEEF));
     },
     "4294967295 -9223372036854775808 0x0000beef", 64},
    {"size_t", "", [](VexoString* v) { return vexo_string_printf(v, "%zu", static_cast<size_t>(123456)); },
     "123456", 7},
};

TEST(StringFormat, PrintfReplacesTheContentAndReturnsTheCount) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const PrintfCase& c : kPrintfCases) {
            SCOPED_TRACE(c.name);
            VexoString* v = make(c.start);
            // The returned count must equal the bytes rendered, terminator excluded.
            EXPECT_EQ(c.render(v), static_cast<int>(strlen(c.text)));
            EXPECT_STREQ(vexo_string_get_cstr(v), c.text);
            EXPECT_EQ(vexo_string_size(v), strlen(c.text));
            EXPECT_EQ(capacity_of(v), c.capacity);
            vexo_string_free(v);
        }
    }));
}

TEST(StringFormat, CatPrintfAppendsTheFormattedTextAndFreesItsTemporary) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoString* v = make("id");
        // Sampled after v exists: each cat_printf must release its temporary, so free heap can
        // only drop where v itself grows, and "id=42" still fits inline.
        const size_t free_before = memmgr_get_free_heap();
        EXPECT_EQ(vexo_string_cat_printf(v, "=%d", 42), 3);
        EXPECT_STREQ(vexo_string_get_cstr(v), "id=42");
        EXPECT_EQ(memmgr_get_free_heap(), free_before);

        // ", a longer key=7" is 16 bytes and moves v onto the heap; the return counts only the
        // appended bytes.
        EXPECT_EQ(vexo_string_cat_printf(v, ", %s=%" PRIu32, "a longer key", UINT32_C(7)), 16);
        EXPECT_STREQ(vexo_string_get_cstr(v), "id=42, a longer key=7");
        EXPECT_EQ(cat_vprintf(v, "%c%s", '/', "end"), 4);
        EXPECT_STREQ(vexo_string_get_cstr(v), "id=42, a longer key=7/end");

        // The temporary makes the string's own text a safe argument.
        VexoString* w = make("abc");
        // Both %s arguments point into w's inline text, yet each renders as "abc": the temporary
        // holds the 8 formatted bytes before w grows to 11.
        EXPECT_EQ(vexo_string_cat_printf(w, "-%s-%s", vexo_string_get_cstr(w), vexo_string_get_cstr(w)), 8);
        EXPECT_STREQ(vexo_string_get_cstr(w), "abc-abc-abc");
        vexo_string_free(w);
        vexo_string_free(v);
    }));
}

// The firmware's formatter has no failing conversion: a wide character that a full C
// library refuses to encode comes out as its low byte, counted.
TEST(StringFormat, AWideCharacterIsNoFormatterErrorButItsLowByte) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoString* v = make("previous content");
        // The count 1 and the single byte "\xA9" show the value's low byte is emitted instead of
        // an error, so this formatter never yields the negative-count case.
        EXPECT_EQ(vexo_string_printf(v, "%lc", static_cast<wint_t>(0x3A9)), 1);
        EXPECT_STREQ(vexo_string_get_cstr(v), "\xA9");

        VexoString* w = make("kept");
        EXPECT_EQ(vexo_string_cat_printf(w, "%lc", static_cast<wint_t>(0x3A9)), 1);
        EXPECT_STREQ(vexo_string_get_cstr(w), "kept\xA9");
        vexo_string_free(w);
        vexo_string_free(v);
    }));
}

// ---------------------------------------------------------------------------------
// Comparison.

struct CompareCase {
    const char* a;
    const char* b;
    int sign;
};

// Expected signs for cmp and cmp_str, with equality exactly when the sign is 0. "\x80" above "a"
// and "a" below "\xff" only hold if bytes compare as unsigned; "Help" sorts first because
// uppercase letters have lower byte values.
const CompareCase kCompareCases[] = {
    {"abc", "abc", 0},         {"abc", "abd", -1},      {"abd", "abc", 1},
    {"ab", "abc", -1},         {"abc", "ab", 1},        {"", "a", -1},
    {"", "", 0},               {"\x80", "a", 1},        {"a", "\xff", -1},
    {"abcdefgh", "abcdefgh", 0}, {"abcdefgh", "abcdefgi", -1}, {"Help", "help", -1},
};

TEST(StringCompare, ThreeWayOverUnsignedBytesAndEquality) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const CompareCase& c : kCompareCases) {
            SCOPED_TRACE(c.a);
            SCOPED_TRACE(c.b);
            VexoString* a = make(c.a);
            VexoString* b = make(c.b);
            // Only the sign is checked, through sign(), since the magnitude is not specified.
            EXPECT_EQ(sign(vexo_string_cmp(a, b)), c.sign);
            EXPECT_EQ(sign(vexo_string_cmp_str(a, c.b)), c.sign);
            EXPECT_EQ(vexo_string_equal(a, b), c.sign == 0);
            EXPECT_EQ(vexo_string_equal_str(a, c.b), c.sign == 0);
            vexo_string_free(b);
            vexo_string_free(a);
        }

        // An embedded NUL ends the text; equal also compares the sizes.
        VexoString* with_nul = make("ab");
        vexo_string_push_back(with_nul, '\0');
        vexo_string_push_back(with_nul, 'c');
        VexoString* plain = make("ab");
        // cmp reads only up to the NUL at index 2, so the two compare equal; equal_str also
        // ignores the size, while equal sees 4 against 2.
        EXPECT_EQ(vexo_string_cmp(with_nul, plain), 0);
        EXPECT_TRUE(vexo_string_equal_str(with_nul, "ab"));
        EXPECT_FALSE(vexo_string_equal(with_nul, plain));
        vexo_string_free(plain);
        vexo_string_free(with_nul);
    }));
}

struct PrefixCase {
    const char* text;
    const char* prefix;
    bool result;
};

// The prefix test is case-sensitive, and a prefix longer than the text never matches, even when
// the text is its beginning, as "hel" against "help".
const PrefixCase kPrefixCases[] = {
    {"help me", "help", true}, {"help", "help", true},  {"hel", "help", false}, {"anything", "", true},
    {"", "", true},            {"", "a", false},        {"Help", "help", false}, {"a long heap text", "a long", true},
};

TEST(StringCompare, StartWithTestsThePrefix) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const PrefixCase& c : kPrefixCases) {
            SCOPED_TRACE(c.text);
            SCOPED_TRACE(c.prefix);
            VexoString* v = make(c.text);
            VexoString* prefix = make(c.prefix);
            EXPECT_EQ(vexo_string_start_with(v, prefix), c.result);
            vexo_string_free(prefix);
            vexo_string_free(v);
        }
    }));
}

// ---------------------------------------------------------------------------------
// Search.

struct CharSearch {
    char c;
    size_t start;
    size_t result;
};

// On "abc 123", size 7. A start equal to the size is legal and finds no ordinary character, but
// '\0' is found at the terminator, index 7, from any start up to 7.
const CharSearch kCharSearches[] = {
    {' ', 0, 3}, {' ', 3, 3},        {' ', 4, SIZE_MAX}, {' ', 7, SIZE_MAX}, {'1', 0, 4},
    {'a', 0, 0}, {'a', 1, SIZE_MAX}, {'\0', 0, 7},       {'\0', 7, 7},       {'3', 6, 6},
};

// One search_str case: the needle, the index to search from, and the expected index or SIZE_MAX.
struct StrSearch {
    const char* needle;
    size_t start;
    size_t result;
};

// In "abc abc 123".
const StrSearch kStrSearches[] = {
    {"abc", 0, 0},  {"abc", 1, 4}, {"abc", 5, SIZE_MAX}, {"c 1", 0, 6},        {"123", 0, 8},
    {"123", 8, 8},  {"", 3, 3},    {"", 11, 11},         {"1234", 0, SIZE_MAX}, {"3", 11, SIZE_MAX},
    {"abc abc 123", 0, 0}, {"xyz", 0, SIZE_MAX},
};

TEST(StringSearch, FindsTheFirstOccurrenceFromStartOrNotFound) {
    EXPECT_SIM_OK(simtest::run([] {
        // The char cases assume this 7-byte text; it is freed before the 11-byte text for the
        // string cases is made.
        VexoString* v = make("abc 123");
        for (const CharSearch& c : kCharSearches) {
            SCOPED_TRACE(static_cast<int>(c.c));
            SCOPED_TRACE(c.start);
            EXPECT_EQ(vexo_string_search_char(v, c.c, c.start), c.result);
        }
        vexo_string_free(v);

        v = make("abc abc 123");
        for (const StrSearch& c : kStrSearches) {
            SCOPED_TRACE(c.needle);
            SCOPED_TRACE(c.start);
            EXPECT_EQ(vexo_string_search_str(v, c.needle, c.start), c.result);
        }
        vexo_string_free(v);
    }));
}

// ---------------------------------------------------------------------------------
// Editing.

enum class Cut { Left, Right, Mid };

// One cut: which function, its index, the size used only by mid, and the expected text.
struct CutCase {
    Cut cut;
    size_t index;
    size_t size;
    const char* result;
};

// On "abc 123".
const CutCase kCutCases[] = {
    {Cut::Left, 3, 0, "abc"},      {Cut::Left, 0, 0, ""},         {Cut::Left, 7, 0, "abc 123"},
    {Cut::Left, 100, 0, "abc 123"}, {Cut::Right, 4, 0, "123"},     {Cut::Right, 0, 0, "abc 123"},
    {Cut::Right, 7, 0, ""},        {Cut::Right, 100, 0, ""},      {Cut::Mid, 4, 2, "12"},
    {Cut::Mid, 2, 100, "c 123"},   {Cut::Mid, 100, 1, ""},        {Cut::Mid, 1, 0, ""},
};

TEST(StringEdit, LeftRightAndMidCutTheText) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const CutCase& c : kCutCases) {
            SCOPED_TRACE(static_cast<int>(c.cut));
            SCOPED_TRACE(c.index);
            // The heap start is first cut to 7 bytes, giving the same "abc 123" held in a heap
            // buffer, so every cut is checked in both storage forms. Indexes past the size clamp:
            // left(100) keeps everything, right(100) empties the string.
            for (const char* start : {"abc 123", "abc 123 with a heap buffer"}) {
                VexoString* v = make(start);
                if (strlen(start) > 7) vexo_string_left(v, 7);
                switch (c.cut) {
                    case Cut::Left: vexo_string_left(v, c.index); break;
                    case Cut::Right: vexo_string_right(v, c.index); break;
                    case Cut::Mid: vexo_string_mid(v, c.index, c.size); break;
                }
                EXPECT_STREQ(vexo_string_get_cstr(v), c.result);
                EXPECT_EQ(vexo_string_size(v), strlen(c.result));
                vexo_string_free(v);
            }
        }
    }));
}

struct TrimCase {
    const char* text;
    const char* set;
    const char* result;
};

// Only bytes at the ends are stripped; inner blanks and inner '-' stay. An empty set strips
// nothing, and a text made only of set bytes ends up empty.
const TrimCase kTrimCases[] = {
    {"  help \r\n", kTrimSet, "help"},
    {"     ", kTrimSet, ""},
    {"", kTrimSet, ""},
    {"help", kTrimSet, "help"},
    {"\thelp me\t", kTrimSet, "help me"},
    {"x  ", kTrimSet, "x"},
    {"  x", kTrimSet, "x"},
    {" \r\n a command line with arguments \t\r\n", kTrimSet, "a command line with arguments"},
    {"  a  ", "", "  a  "},
    {"--a-b--", "-", "a-b"},
};

TEST(StringEdit, TrimStripsTheSetFromBothEnds) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const TrimCase& c : kTrimCases) {
            SCOPED_TRACE(c.text);
            VexoString* v = make(c.text);
            vexo_string_trim(v, c.set);
            EXPECT_STREQ(vexo_string_get_cstr(v), c.result);
            EXPECT_EQ(vexo_string_size(v), strlen(c.result));
            vexo_string_free(v);
        }
    }));
}

struct ReplaceCase {
    const char* text;
    size_t pos;
    size_t len;
    const char* str2;
    const char* result;
};

// Each case keeps pos + len within the size. pos 1, len 5 on "abc 123" removes "bc 12" and inserts
// "-", giving "a-3"; pos 7 with len 0 appends, pos 0 with len 0 inserts at the front.
const ReplaceCase kReplaceCases[] = {
    {"abc 123", 0, 3, "xyz", "xyz 123"},
    {"abc 123", 4, 3, "4567890", "abc 4567890"},
    {"abc 123", 3, 1, "", "abc123"},
    {"abc 123", 0, 0, ">> ", ">> abc 123"},
    {"abc 123", 7, 0, "!", "abc 123!"},
    {"abc 123", 0, 7, "", ""},
    {"abc 123", 1, 5, "-", "a-3"},
    {"hello, world", 0, 5, "hi", "hi, world"},
    {"hello, world", 7, 5, "everybody out there", "hello, everybody out there"},
    {"", 0, 0, "new", "new"},
};

TEST(StringEdit, ReplaceAtSwapsARangeForText) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const ReplaceCase& c : kReplaceCases) {
            SCOPED_TRACE(c.text);
            SCOPED_TRACE(c.str2);
            VexoString* v = make(c.text);
            vexo_string_replace_at(v, c.pos, c.len, c.str2);
            EXPECT_STREQ(vexo_string_get_cstr(v), c.result);
            EXPECT_EQ(vexo_string_size(v), strlen(c.result));
            vexo_string_free(v);
        }

        // The new text taken from the string itself.
        VexoString* v = make("abc 123");
        // The new text points into v's own inline bytes, "123" at offset 4, read while the first
        // three bytes are overwritten.
        vexo_string_replace_at(v, 0, 3, vexo_string_get_cstr(v) + 4);
        EXPECT_STREQ(vexo_string_get_cstr(v), "123 123");
        vexo_string_set_str(v, "abc 123");
        // The whole text is inserted into itself at 4, "abc " + "abc 123" + "123", 14 bytes, so
        // the string moves to the heap while its source still points into the old inline area.
        vexo_string_replace_at(v, 4, 0, vexo_string_get_cstr(v));
        EXPECT_STREQ(vexo_string_get_cstr(v), "abc abc 123123");
        vexo_string_free(v);
    }));
}

// ---------------------------------------------------------------------------------
// Hash.

struct HashVector {
    const char* bytes;
    size_t size;
    uint32_t hash;
};

// Reference values for the 32-bit hash, with size given separately so an embedded NUL counts; the
// notes mark which tail lengths each vector exercises.
const HashVector kHashVectors[] = {
    {"help", 4, 0xB0A84BB3u},
    {"exit", 4, 0xA1E5B285u},
    {"?", 1, 0x42CBD85Du},
    {"", 0, 0x811C1CD9u},
    {"top", 3, 0xA84470D5u},               // a 16-bit word and a byte
    {"abc 123", 7, 0x4C33F34Bu},           // a 32-bit word, a 16-bit word and a byte
    {"reboot", 6, 0x8420CE42u},            // a 32-bit word and a 16-bit word
    {"factory_reset_0", 15, 0x3D80CCA6u},  // one 8-byte block and every tail
    {"wifi_scan_result", 16, 0x8CA7A6F5u}, // two blocks
    {"a\0b", 3, 0x77841916u},              // all size bytes, the NUL included
    {"ab\xff", 3, 0x501533A0u},            // bytes read as unsigned values
    {"\xff", 1, 0x3AAC97FAu},
};

TEST(StringHash, MatchesTheReferenceVectors) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const HashVector& c : kHashVectors) {
            SCOPED_TRACE(c.bytes);
            VexoString* v = vexo_string_alloc();
            // Bytes are pushed one at a time so the NUL in "a\0b" is part of the content, where
            // make would stop at it.
            for (size_t i = 0; i < c.size; i++) vexo_string_push_back(v, c.bytes[i]);
            // The hash returns size_t, so the 32-bit reference is widened before comparing.
            EXPECT_EQ(vexo_string_hash(v), static_cast<size_t>(c.hash));
            vexo_string_free(v);
        }
    }));
}

// ---------------------------------------------------------------------------------
// Stops.

char huge_text[140001];

// One stop: a label, a body expected to halt the simulation, and the failed condition the halt
// must report.
struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// Indexes and pointers pass through opaque so that each check happens at run time. With pos 1 and
// len SIZE_MAX, pos + len would wrap to 0; the condition tests len <= size first and then pos <=
// size - len, which cannot wrap.
const StopCase kStopCases[] = {
    {"get_char at the size", [] { opaque(vexo_string_get_char(make("abc"), opaque<size_t>(3))); },
     "index < size"},
    {"search_char beyond the size", [] { opaque(vexo_string_search_char(make("abc 123"), ' ', opaque<size_t>(8))); },
     "start <= size"},
    {"search_str beyond the size", [] { opaque(vexo_string_search_str(make("abc 123"), "", opaque<size_t>(8))); },
     "start <= size"},
    {"set_n offset beyond the source",
     [] { vexo_string_set_n(vexo_string_alloc(), make("abc"), opaque<size_t>(4), 0); }, "offset <= size"},
    {"replace_at past the end", [] { vexo_string_replace_at(make("abc 123"), 5, opaque<size_t>(3), "x"); },
     "len <= size && pos <= size - len"},
    {"replace_at with a wrapping range",
     [] { vexo_string_replace_at(make("abc 123"), 1, opaque<size_t>(SIZE_MAX), "x"); },
     "len <= size && pos <= size - len"},
    {"null string", [] { opaque(vexo_string_size(opaque<const VexoString*>(nullptr))); }, "s != NULL"},
    {"null second string", [] { vexo_string_cat(vexo_string_alloc(), opaque<const VexoString*>(nullptr)); },
     "v2 != NULL"},
    {"null C string", [] { vexo_string_set_str(vexo_string_alloc(), opaque<const char*>(nullptr)); },
     "cstr != NULL"},
    {"null format", [] { opaque(vprintf_without_format(vexo_string_alloc(), 1)); }, "format != NULL"},
    {"terminator overwritten",
     [] {
         // Writing 'x' over the terminator of the inline "abc" breaks the rule that text[size] is
         // NUL; the size query checks it and stops.
         VexoString* v = make("abc");
         const_cast<char*>(vexo_string_get_cstr(v))[3] = 'x';
         opaque(vexo_string_size(v));
     },
     "text[size] == '\\0'"},
    {"length beyond the inline area",
     [] {
         VexoString* v = make("abc");
         // Sets an inline length of 7, past the 6 allowed, so push_back's capacity check fails
         // before anything is written.
         v->u.local.size = 7;
         vexo_string_push_back(v, 'x');
     },
     "size < capacity"},
    {"growth beyond the heap",
     [] {
         // Fills all but the last byte; huge_text has static storage, so that byte is zero and
         // ends a 140000-character C string, whose append must request more than the heap can
         // give.
         memset(huge_text, 'x', sizeof huge_text - 1);
         vexo_string_cat_str(vexo_string_alloc(), huge_text);
     },
     "out of memory"},
};

// Each case gets its own simtest::run because a halt ends the whole simulated run;
// EXPECT_SIM_HALTED checks it stopped with the given message. Strings made in the bodies are never
// freed, since the halt comes first.
TEST(StringStops, ContractViolationsStopWithTheFailedCondition) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
