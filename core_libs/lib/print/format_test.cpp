// The heap-free formatter: the conversions of the standard printf, character by character.
#include "print/format.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace {

// Gathers vexo_vformat's characters into a std::string through a captureless lambda whose context
// is that string, and checks that the returned count equals the number of characters actually
// handed over.
__attribute__((format(printf, 1, 2))) std::string format(const char* text, ...) {
    std::string out;
    va_list args;
    va_start(args, text);
    const int count = vexo_vformat([](char c, void* context) { static_cast<std::string*>(context)->push_back(c); },
                                   &out, text, args);
    va_end(args);
    EXPECT_EQ(static_cast<size_t>(count), out.size()) << text;
    return out;
}

// The host C library's formatter, used as the expected result; its 512-byte buffer holds at most
// 511 characters, so each compared text must stay shorter than that.
__attribute__((format(printf, 1, 2))) std::string reference(const char* text, ...) {
    char buffer[512];
    va_list args;
    va_start(args, text);
    vsnprintf(buffer, sizeof buffer, text, args);
    va_end(args);
    return buffer;
}

// Both formatters on the same arguments.
#define EXPECT_AS_STANDARD(...) EXPECT_EQ(format(__VA_ARGS__), reference(__VA_ARGS__)) << #__VA_ARGS__

TEST(Format, IntegersMatchTheStandardFormatter) {
    EXPECT_AS_STANDARD("%d %i %u", 0, -42, 42u);
    EXPECT_AS_STANDARD("%d %d", INT32_MIN, INT32_MAX);
    // In "%+05d" with 7 the sign counts toward the width and the zeros go after it, giving
    // "+0007".
    EXPECT_AS_STANDARD("%5d|%-5d|%05d|%+d|% d|%+05d", 42, 42, -42, 42, 42, 7);
    // A precision of zero with a value of zero prints no digits, so "%5.0d" gives five spaces and
    // "%.0d" gives nothing.
    EXPECT_AS_STANDARD("%.3d|%8.3d|%-8.3d|%.0d|%5.0d|", 7, -7, 7, 0, 0);
    // The # flag adds no 0x prefix to a zero; for octal it forces a leading zero, so "%#.0o" of 0
    // still prints "0".
    EXPECT_AS_STANDARD("%x %X %#x %#X %#x %o %#o %#o %#.0o", 0xbeefu, 0xbeefu, 0xbeefu, 0xbeefu, 0u, 8u, 8u, 0u, 0u);
    EXPECT_AS_STANDARD("%08x|%#010x|%-#10x|", 0xabu, 0xabu, 0xabu);
    // An int passed for a char or short conversion is converted to it, as the C library does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    EXPECT_AS_STANDARD("%hhd %hhu %hd %hu", 300, 300, 70000, 70000);
#pragma GCC diagnostic pop
    EXPECT_AS_STANDARD("%ld %lu %lx", -1234567890L, 4000000000UL, 0xfedcba98UL);
    EXPECT_AS_STANDARD("%lld %llu %llx", static_cast<long long>(INT64_MIN), static_cast<unsigned long long>(UINT64_MAX),
                       0x123456789abcdefULL);
    EXPECT_AS_STANDARD("%jd %zu %zd %td", static_cast<intmax_t>(-5), sizeof(int), static_cast<ssize_t>(-3),
                       static_cast<ptrdiff_t>(-9));
    // A negative width taken from * means left-justify at its magnitude, so -6 acts as "%-6d"; a
    // negative precision from * counts as none.
    EXPECT_AS_STANDARD("%*d|%-*d|%*d|%.*d|%.*d", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6);
    EXPECT_AS_STANDARD("%08lx %5lu %-6ld|", 0x1aUL, 77UL, -3L);  // the firmware's own forms
}

TEST(Format, TextCharactersAndPointersMatchTheStandardFormatter) {
    EXPECT_AS_STANDARD("%s|%10s|%-10s|%.2s|%5.1s|%c|%3c|%-3c|%%|", "abc", "abc", "abc", "abc", "abc", 'x', 'y', 'z');
    EXPECT_AS_STANDARD("%s", "");
    int object = 0;
    EXPECT_AS_STANDARD("%p|%20p|%-20p|", static_cast<void*>(&object), static_cast<void*>(&object),
                       static_cast<void*>(&object));
    EXPECT_AS_STANDARD("%p %8p", static_cast<void*>(nullptr), static_cast<void*>(nullptr));
}

TEST(Format, FloatingPointMatchesTheStandardFormatterWithinNineDigits) {
    EXPECT_AS_STANDARD("%f %f %f %f", 0.0, 1.5, -2.25, 123456.789);
    EXPECT_AS_STANDARD("%.2f %0.2f%% %5.1f %-8.3f| %+.1f % .1f %08.2f", 3.14159, 12.345, 99.95, 2.5, 1.0, 1.0, -3.5);
    // Exact halves go to the even neighbour: 0.5 gives "0", 1.5 and 2.5 both give "2". With # and
    // precision zero, 2.0 keeps its point as "2.".
    EXPECT_AS_STANDARD("%.0f %.0f %.0f %.0f %#.0f", 0.5, 1.5, 2.5, 3.7, 2.0);  // halves go to the even neighbour
    EXPECT_AS_STANDARD("%.3f %.1f %.2f %.9f", 0.0005, 0.05, 9.995, 1.0 / 3.0);
    // Both values are below 1e18, so %f stays in fixed form and is exact with six fraction digits.
    EXPECT_AS_STANDARD("%f %.1f", 123456789012345.0, 999999999999999.9);
    EXPECT_AS_STANDARD("%e %E %.2e %.0e %#.0e %12.3e|%-12.3e|", 12345.678, 0.000123, 9.999, 5.0, 5.0, -1.5, 1.5);
    EXPECT_AS_STANDARD("%e %e %e %e", 0.0, 1e100, 1e-100, 2.2250738585072014e-308);
    EXPECT_AS_STANDARD("%g %g %g %g %g %g", 0.0, 100000.0, 1000000.0, 0.0001, 0.00001, 123.456);
    EXPECT_AS_STANDARD("%.3g %.10g %#g %G %g %.0g", 1234.5, 0.1, 1.0, 1e-10, 1e20, 0.5);
    EXPECT_AS_STANDARD("%f %F %e %g %5f|%-5f|%05f", 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0, 1.0 / 0.0, 1.0 / 0.0, -1.0 / 0.0,
                       1.0 / 0.0);
    // A long double is printed with double precision, so 2.5, exact in both types, must match the
    // host's output.
    EXPECT_AS_STANDARD("%f %Lf", -0.0, static_cast<long double>(2.5));
}

// Where a compact formatter stops computing digits: the forms are fixed here.
TEST(Format, PrecisionBeyondNineDigitsAndHugeFixedValuesHaveFixedForms) {
    struct Case {
        std::string got;
        const char* expected;
    };
    // Each expected text is fixed here rather than compared with the host: 1/3 at "%.12f" keeps
    // nine computed digits and then pads with three zeros.
    const Case cases[] = {
        {format("%.12f", 0.5), "0.500000000000"},        // zeros after the ninth digit
        {format("%.12f", 1.0 / 3.0), "0.333333333000"},
        {format("%f", 1e20), "1.000000e+20"},           // past 1e18, %f prints as %e
        {format("%.30f", 1.25), "1.250000000000000000000000000000"},
        {format("%.3e", 1e308), "1.000e+308"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, UnusualConversionsAreHarmless) {
    int written = 17;
    // %n takes its pointer argument off the list but stores nothing through it.
    EXPECT_EQ(format("a%nb", &written), "ab");  // %n stores nothing
    EXPECT_EQ(written, 17);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), "(null)");
    // A % with nothing after it ends the text and prints nothing.
    EXPECT_EQ(format("100%"), "100");  // a lone % at the end
    EXPECT_EQ(format("%08.3d|", 7), "     007|");  // a precision turns the 0 flag off
    // An unknown conversion uses no argument, so the 3 goes to the %d that follows.
    EXPECT_EQ(format("%y%d", 3), "y3");  // unknown conversion: as it stands, no argument used
#pragma GCC diagnostic pop
}

}  // namespace
