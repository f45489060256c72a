// Strict integer parsers: white space, signs, prefixes and explicit bases, the limits
// of every type, where parsing ends, and every error with its outputs left alone.
#include "toolbox/strint.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "test/sim_test.h"

namespace {

// Which of the five strint_to_* functions a case runs, so that one table covers every width and
// signedness.
enum class Parser { U32, I32, U16, U8, I8 };

// Names the parser in each case's failure trace; the trailing "?" is reached only for a value
// outside the enum.
const char* parser_name(Parser parser) {
    switch (parser) {
        case Parser::U32: return "uint32";
        case Parser::I32: return "int32";
        case Parser::U16: return "uint16";
        case Parser::U8: return "uint8";
        case Parser::I8: return "int8";
    }
    return "?";
}

// One call's outcome in a width-free form: value is widened to int64_t, which holds every uint32
// and every negative int8 alike, and outputs_untouched is true only when neither *end nor *out
// changed.
struct Parsed {
    StrintParseError error;
    int64_t value;
    const char* end;
    bool outputs_untouched;
};

// The outputs start as a pattern, so that an error can be seen to leave them alone.
template <typename T>
Parsed parse_with(StrintParseError (*parser)(const char*, char**, T*, uint8_t), const char* text, uint8_t base) {
    // end starts at a local buffer outside every test text, so if it still points there after the
    // call the parser never wrote *end.
    char untouched_end[] = "?";
    char* end = untouched_end;
    T out;
    // Every byte of out is set to 0xA5 and the result is kept as pattern; an error must leave out
    // equal to it.
    memset(&out, 0xA5, sizeof out);
    const T pattern = out;
    const StrintParseError error = parser(text, &end, &out, base);
    // On an error, value holds the widened pattern and end the local buffer's address; the test
    // compares neither and checks outputs_untouched instead.
    return {error, static_cast<int64_t>(out), end, end == untouched_end && out == pattern};
}

// Dispatches to the matching parser; the value-initialised Parsed after the switch is reached only
// for a value outside the enum.
Parsed parse(Parser parser, const char* text, uint8_t base) {
    switch (parser) {
        case Parser::U32: return parse_with(strint_to_uint32, text, base);
        case Parser::I32: return parse_with(strint_to_int32, text, base);
        case Parser::U16: return parse_with(strint_to_uint16, text, base);
        case Parser::U8: return parse_with(strint_to_uint8, text, base);
        case Parser::I8: return parse_with(strint_to_int8, text, base);
    }
    return {};
}

// One expected outcome: value and end_offset are checked only when error is kOk, and the error
// rows put 0 in both. For example, {U32, "12abc", 0, kOk, 12, 2} means parsing stops at 'a', two
// characters in.
struct ParseCase {
    Parser parser;
    const char* text;
    uint8_t base;
    StrintParseError error;
    int64_t value;      // on success
    size_t end_offset;  // on success
};

constexpr StrintParseError kOk = StrintParseNoError;
constexpr StrintParseError kSign = StrintParseSignError;
constexpr StrintParseError kAbsent = StrintParseAbsentError;
constexpr StrintParseError kOverflow = StrintParseOverflowError;

// With base 0 the prefix picks the base: "0x" or "0X" gives 16, "0b" or "0B" gives 2, and another
// leading 0 gives 8. So "08" reads only the 0 and ends at offset 1, and "0b102" reads binary "10"
// = 2 and ends at offset 4, before the '2'.
const ParseCase kParseCases[] = {
    // Detected bases, white space and signs.
    {Parser::U32, "  +42", 0, kOk, 42, 5},
    {Parser::U32, "\t\n\v\f\r7", 0, kOk, 7, 6},
    {Parser::U32, "0x1F", 0, kOk, 31, 4},
    {Parser::U32, "0X1f", 0, kOk, 31, 4},
    {Parser::U32, "0b101", 0, kOk, 5, 5},
    {Parser::U32, "0B11", 0, kOk, 3, 4},
    {Parser::U32, "017", 0, kOk, 15, 3},
    {Parser::U32, "0", 0, kOk, 0, 1},
    {Parser::U32, "08", 0, kOk, 0, 1},
    {Parser::U32, "12abc", 0, kOk, 12, 2},
    {Parser::U32, "0b102", 0, kOk, 2, 4},
    // Explicit bases: the prefix is skipped all the same, but "0b" is digits in base 16.
    {Parser::U32, "0x10", 10, kOk, 10, 4},
    {Parser::U32, "0x10", 16, kOk, 16, 4},
    {Parser::U32, "0b101", 10, kOk, 101, 5},
    {Parser::U32, "0b12", 16, kOk, 0xB12, 4},
    {Parser::U32, "0B", 16, kOk, 11, 2},
    {Parser::U32, "0b101", 2, kOk, 5, 5},
    {Parser::U32, "017", 10, kOk, 17, 3},
    {Parser::U32, "0", 16, kOk, 0, 1},
    {Parser::U32, "ff", 16, kOk, 255, 2},
    {Parser::U32, "19", 8, kOk, 1, 1},
    {Parser::U32, "Zz", 36, kOk, 35 * 36 + 35, 2},
    // The limits of every type.
    {Parser::U32, "4294967295", 0, kOk, 4294967295, 10},
    {Parser::U32, "4294967296", 0, kOverflow, 0, 0},
    {Parser::U32, "0xFFFFFFFF", 0, kOk, 0xFFFFFFFF, 10},
    {Parser::U32, "0x100000000", 0, kOverflow, 0, 0},
    {Parser::U32, "037777777777", 0, kOk, 0xFFFFFFFF, 12},
    {Parser::U32, "040000000000", 0, kOverflow, 0, 0},
    {Parser::U32, "0b11111111111111111111111111111111", 0, kOk, 0xFFFFFFFF, 34},
    {Parser::U32, "0b111111111111111111111111111111111", 0, kOverflow, 0, 0},
    {Parser::U32, "99999999999999999999999", 0, kOverflow, 0, 0},
    {Parser::I32, "-2147483648", 0, kOk, INT32_MIN, 11},
    {Parser::I32, "-0x80000000", 0, kOk, INT32_MIN, 11},
    {Parser::I32, "2147483647", 0, kOk, INT32_MAX, 10},
    {Parser::I32, "2147483648", 0, kOverflow, 0, 0},
    {Parser::I32, "-2147483649", 0, kOverflow, 0, 0},
    {Parser::I32, "-0", 0, kOk, 0, 2},
    {Parser::U16, "65535", 0, kOk, 65535, 5},
    {Parser::U16, "65536", 0, kOverflow, 0, 0},
    {Parser::U8, "255", 0, kOk, 255, 3},
    {Parser::U8, "0xff", 0, kOk, 255, 4},
    {Parser::U8, "256", 0, kOverflow, 0, 0},
    {Parser::U8, "100", 16, kOverflow, 0, 0},
    {Parser::I8, "-128", 0, kOk, -128, 4},
    {Parser::I8, "-0x80", 0, kOk, -128, 5},
    {Parser::I8, "127", 0, kOk, 127, 3},
    {Parser::I8, "128", 0, kOverflow, 0, 0},
    {Parser::I8, "-129", 0, kOverflow, 0, 0},
    // Sign errors.
    {Parser::U32, "-1", 0, kSign, 0, 0},
    {Parser::U32, "-0", 0, kSign, 0, 0},
    {Parser::U32, "+-1", 0, kSign, 0, 0},
    {Parser::I32, "--1", 0, kSign, 0, 0},
    {Parser::I32, "-+1", 0, kSign, 0, 0},
    {Parser::U16, "-5", 0, kSign, 0, 0},
    {Parser::U8, "-0", 0, kSign, 0, 0},
    {Parser::I8, "++1", 0, kSign, 0, 0},
    // No digits.
    {Parser::U32, "", 0, kAbsent, 0, 0},
    {Parser::U32, "   ", 0, kAbsent, 0, 0},
    {Parser::I32, "-", 0, kAbsent, 0, 0},
    {Parser::I32, "+", 0, kAbsent, 0, 0},
    {Parser::I32, "- 1", 0, kAbsent, 0, 0},
    {Parser::U32, "0x", 0, kAbsent, 0, 0},
    {Parser::U32, "0X", 16, kAbsent, 0, 0},
    {Parser::U32, "0xg", 0, kAbsent, 0, 0},
    {Parser::U32, "0b", 0, kAbsent, 0, 0},
    {Parser::U32, "0b2", 0, kAbsent, 0, 0},
    {Parser::U32, "abc", 0, kAbsent, 0, 0},
    {Parser::U8, "8", 8, kAbsent, 0, 0},
};

// Runs every table row in the simulator: the error must match, and then the value and end must
// match on success, or the outputs must be untouched on an error.
TEST(StrintParse, ValuesEndsAndErrorsOfEveryParser) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const ParseCase& c : kParseCases) {
            // +c.base promotes the uint8_t to int, so the trace prints the base as a number rather
            // than as a character.
            SCOPED_TRACE(testing::Message() << parser_name(c.parser) << " \"" << c.text << "\" base " << +c.base);
            const Parsed parsed = parse(c.parser, c.text, c.base);
            EXPECT_EQ(parsed.error, c.error);
            if (c.error == kOk) {
                EXPECT_EQ(parsed.value, c.value);
                EXPECT_EQ(parsed.end, c.text + c.end_offset);
            } else {
                EXPECT_TRUE(parsed.outputs_untouched);
            }
        }
    }));
}

// Either output pointer may be null; the parse still runs and reports its error. Trailing text
// ends a parse without an error: "-7x" gives -7, and "65535 rest" ends at offset 5.
TEST(StrintParse, EndAndOutAreOptional) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(strint_to_uint32("42", nullptr, nullptr, 0), StrintParseNoError);
        int8_t value = 0;
        EXPECT_EQ(strint_to_int8("-7x", nullptr, &value, 0), StrintParseNoError);
        EXPECT_EQ(value, -7);
        char* end = nullptr;
        const char* text = "65535 rest";
        EXPECT_EQ(strint_to_uint16(text, &end, nullptr, 0), StrintParseNoError);
        EXPECT_EQ(end, text + 5);
        EXPECT_EQ(strint_to_uint8("x", nullptr, nullptr, 0), StrintParseAbsentError);
    }));
}

// A null text is not reported with an error code; the simulated run halts with the vexo_check
// failure message.
TEST(StrintParse, ANullTextStops) {
    EXPECT_SIM_HALTED(simtest::run([] { (void)strint_to_int32(nullptr, nullptr, nullptr, 0); }), "vexo_check failed");
}

}  // namespace
