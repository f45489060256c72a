// Hexadecimal: digits of every class and their neighbours, pairs, whole strings with
// their limits and failures, and the stops.
#include "toolbox/hex.h"

#include <stdint.h>
#include <string.h>

#include "test/sim_test.h"

namespace {

// Each character's result is checked along with the output: a rejected one must leave the sentinel
// 0x77 in place. The neighbours sit just outside each digit range: '/' and ':' around '0'-'9', '@'
// and 'G' around 'A'-'F', '`' and 'g' around 'a'-'f'.
TEST(HexDigits, DigitsOfEachClassAndTheirNeighbours) {
    EXPECT_SIM_OK(simtest::run([] {
        struct {
            char c;
            int nibble;  // -1: not a digit
        } const cases[] = {
            {'0', 0},   {'9', 9},   {'A', 10},  {'F', 15},  {'a', 10},  {'f', 15},  {'/', -1},
            {':', -1},  {'@', -1},  {'G', -1},  {'`', -1},  {'g', -1},  {' ', -1},  {'\0', -1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "character " << static_cast<int>(c.c));
            uint8_t nibble = 0x77;
            EXPECT_EQ(hex_char_to_hex_nibble(c.c, &nibble), c.nibble >= 0);
            EXPECT_EQ(nibble, c.nibble >= 0 ? c.nibble : 0x77);
        }

        uint8_t value = 0x55;
        EXPECT_TRUE(hex_char_to_uint8('f', '0', &value));
        EXPECT_EQ(value, 0xF0);
        EXPECT_TRUE(hex_char_to_uint8('0', 'A', &value));
        EXPECT_EQ(value, 0x0A);
        // After these two failures value still holds 0x0A from the previous success, showing that
        // neither a bad high nor a bad low digit writes.
        EXPECT_FALSE(hex_char_to_uint8('x', '1', &value));
        EXPECT_FALSE(hex_char_to_uint8('1', 'x', &value));
        EXPECT_EQ(value, 0x0A);
    }));
}

// One string's expected outcome: the result, the count and all four buffer bytes, including those
// past the room.
struct StringCase {
    const char* text;
    size_t room;
    bool result;
    size_t written;
    uint8_t bytes[4];  // the buffer afterwards; it starts as 0xEE everywhere
};

// The cases cover success, a bad pair after a good one, odd length, empty and one-character text,
// text longer than the room, zero room, a bad first pair and a space inside a pair.
const StringCase kStringCases[] = {
    {"0aFF", 4, true, 2, {0x0A, 0xFF, 0xEE, 0xEE}},
    {"0aZZ", 4, false, 1, {0x0A, 0xEE, 0xEE, 0xEE}},
    {"abc", 4, true, 1, {0xAB, 0xEE, 0xEE, 0xEE}},  // the odd character is ignored
    {"", 4, false, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    {"a", 4, false, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    {"0102030405", 3, true, 3, {0x01, 0x02, 0x03, 0xEE}},  // text beyond the room is ignored
    {"0102", 0, false, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    {"zz01", 4, false, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    {"01 2", 4, false, 1, {0x01, 0xEE, 0xEE, 0xEE}},
};

TEST(HexString, PairsFromTheStartWithinTheRoomUntilTheFirstBadPair) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const StringCase& c : kStringCases) {
            SCOPED_TRACE(c.text);
            // The same string serves both calls below and is freed once at the end of the
            // iteration.
            VexoString* text = vexo_string_alloc_set_str(c.text);
            uint8_t bytes[4];
            memset(bytes, 0xEE, sizeof bytes);
            // 99 shows that the count is set even when nothing is converted.
            size_t written = 99;
            EXPECT_EQ(hex_string_to_bytes(text, bytes, c.room, &written), c.result);
            EXPECT_EQ(written, c.written);
            EXPECT_EQ(memcmp(bytes, c.bytes, sizeof bytes), 0);

            // Without a count: the same result and bytes.
            memset(bytes, 0xEE, sizeof bytes);
            EXPECT_EQ(hex_string_to_bytes(text, bytes, c.room, nullptr), c.result);
            EXPECT_EQ(memcmp(bytes, c.bytes, sizeof bytes), 0);
            vexo_string_free(text);
        }
    }));
}

struct StopCase {
    const char* name;
    void (*body)();
};

const StopCase kStopCases[] = {
    {"nibble into null", [] { (void)hex_char_to_hex_nibble('0', nullptr); }},
    {"byte into null", [] { (void)hex_char_to_uint8('0', '0', nullptr); }},
    {"null string",
     [] {
         // A real buffer, so only the null string can trip a check.
         uint8_t bytes[1];
         (void)hex_string_to_bytes(nullptr, bytes, 1, nullptr);
     }},
    {"null bytes", [] { (void)hex_string_to_bytes(vexo_string_alloc_set_str("00"), nullptr, 1, nullptr); }},
};

// Each case gets its own simtest::run and must halt with the check's message; the trace names the
// case that did not.
TEST(HexStops, NullOutputsAndInputsStop) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), "vexo_check failed");
    }
}

}  // namespace
