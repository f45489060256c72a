/*
 * Formats printf-style text for the firmware, handing each output character to a caller-supplied
 * put callback and returning how many it passed on. vexo_vformat walks the format string, copying
 * plain characters and letting parse_conversion fill a Conversion with flags, width, precision and
 * length taken from the text or from the argument list. Integers and floating-point values are
 * built up as a Body of prefix, zeros, digits and tail, which emit_body pads to the width. Strings
 * and characters go through format_text instead. Floating-point digits are rounded on the exact
 * binary value with at most nine computed fraction digits, and any further precision is printed as
 * zeros.
 */
#include "print/format.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace {

// Counts every character handed to put; this count is vexo_vformat's result.
struct Sink {
    VexoFormatPutchar put;
    void* context;
    int count;

    void emit(char character) {
        put(character, context);
        ++count;
    }
    void emit(const char* text, int length) {
        for (int i = 0; i < length; ++i) emit(text[i]);
    }
    void repeat(char character, int times) {
        for (; times > 0; --times) emit(character);
    }
};

struct Conversion {
    bool left = false;   // -
    bool plus = false;   // +
    bool space = false;  // ' '
    bool alt = false;    // #
    bool zero = false;   // 0
    int width = 0;
    int precision = -1;  // none
    char length = 0;     // 'H' hh, 'h', 'l', 'q' ll, 'j', 'z', 't', 'L'
    char type = 0;
};

// A converted value in parts: a sign or prefix, the digits, zeros that follow them
// (a precision beyond the computed digits) and a tail (an exponent).
struct Body {
    char prefix[3] = {};
    int prefix_length = 0;
    // Holds at most 19 whole digits, a point and nine fraction digits.
    char digits[48] = {};
    int digits_length = 0;
    int leading_zeros = 0;   // between the prefix and the digits (an integer's precision)
    int trailing_zeros = 0;  // after the digits
    char tail[8] = {};
    int tail_length = 0;
    bool zero_pad = false;   // width padding with zeros after the prefix

    void add_prefix(char character) { prefix[prefix_length++] = character; }
    void add_digit(char character) { digits[digits_length++] = character; }
};

// The output order is: spaces when right-justified without zero padding, prefix, zero padding,
// precision zeros, digits, trailing zeros, tail, then spaces when left-justified. For example, -42
// with %06d has length 3 and pad 3, giving -00042; with %-6d it gives -42 followed by three
// spaces.
void emit_body(Sink& sink, const Conversion& c, const Body& body) {
    const int length = body.prefix_length + body.leading_zeros + body.digits_length + body.trailing_zeros +
                       body.tail_length;
    const int pad = c.width > length ? c.width - length : 0;
    if (!c.left && !body.zero_pad) sink.repeat(' ', pad);
    sink.emit(body.prefix, body.prefix_length);
    if (!c.left && body.zero_pad) sink.repeat('0', pad);
    sink.repeat('0', body.leading_zeros);
    sink.emit(body.digits, body.digits_length);
    sink.repeat('0', body.trailing_zeros);
    sink.emit(body.tail, body.tail_length);
    if (c.left) sink.repeat(' ', pad);
}

// A negative value's minus wins over '+', and '+' wins over a space.
void add_sign(Body& body, const Conversion& c, bool negative) {
    if (negative) {
        body.add_prefix('-');
    } else if (c.plus) {
        body.add_prefix('+');
    } else if (c.space) {
        body.add_prefix(' ');
    }
}

// Appends `value` in `base` to the digits.
void add_unsigned(Body& body, uint64_t value, unsigned base, bool upper) {
    // Digits come out least significant first, into reversed; 24 places hold the 22 octal digits
    // of a 64-bit value.
    const char* numerals = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    int n = 0;
    // A do-while, so that zero still yields the digit 0.
    do {
        reversed[n++] = numerals[value % base];
        value /= base;
    } while (value != 0);
    while (n > 0) body.add_digit(reversed[--n]);
}

void format_integer(Sink& sink, const Conversion& c, uint64_t magnitude, bool negative) {
    Body body;
    unsigned base = 10;
    if (c.type == 'o') base = 8;
    if (c.type == 'x' || c.type == 'X' || c.type == 'p') base = 16;
    // Only d and i carry a sign; u, o, x and X print without one, even with + or a space.
    if (c.type == 'd' || c.type == 'i') add_sign(body, c, negative);
    // The 0x prefix is added for a nonzero value with #, and always for p.
    if ((c.alt && magnitude != 0 && (c.type == 'x' || c.type == 'X')) || c.type == 'p') {
        body.add_prefix('0');
        body.add_prefix(c.type == 'X' ? 'X' : 'x');
    }
    // A zero with precision 0 prints no digits, so %.0d of 0 is empty and is only padded to the
    // width.
    if (!(c.precision == 0 && magnitude == 0)) add_unsigned(body, magnitude, base, c.type == 'X');
    if (c.precision > body.digits_length) body.leading_zeros = c.precision - body.digits_length;
    // The alternative octal form starts with a 0.
    if (c.type == 'o' && c.alt && body.leading_zeros == 0 && (body.digits_length == 0 || body.digits[0] != '0')) {
        // For example, %#o of 8 gives 010. For 0 the digit is already a 0, and for %#.0o of 0 the
        // digits are empty, so the 0 comes from here.
        body.leading_zeros = 1;
    }
    // Once a precision is given, the 0 flag is ignored and the width is padded with spaces.
    body.zero_pad = c.zero && c.precision < 0;
    emit_body(sink, c, body);
}

// Used for %c, %s and a null %p: there is no zero padding, only spaces on the side the - flag
// picks.
void format_text(Sink& sink, const Conversion& c, const char* text, int length) {
    const int pad = c.width > length ? c.width - length : 0;
    if (!c.left) sink.repeat(' ', pad);
    sink.emit(text, length);
    if (c.left) sink.repeat(' ', pad);
}

constexpr int kMaxFractionDigits = 9;
constexpr uint64_t kPow10[] = {1,         10,         100,         1000,         10000,
                               100000,    1000000,    10000000,    100000000,    1000000000};
// From this value upward, %f switches to exponent form; below it, the whole part fits the uint64_t
// arithmetic.
constexpr double kFixedLimit = 1e18;

// Splits a non-negative `value` below kFixedLimit into its whole part and `digits`
// fraction digits (at most kMaxFractionDigits), rounded half to even on the exact binary
// value: the fraction m / 2^k times 10^digits is computed in 128 bits.
void split_fixed(double value, int digits, uint64_t& whole, uint64_t& fraction) {
    // The conversion truncates, so whole is the integer part and rest lies in [0, 1).
    whole = static_cast<uint64_t>(value);
    const double rest = value - static_cast<double>(whole);  // exact
    uint64_t bits = 0;
    memcpy(&bits, &rest, sizeof bits);
    // rest is split into its IEEE 754 fields. A normal value is (2^52 + mantissa) / 2^(1075 -
    // exponent), and a subnormal is mantissa / 2^1074.
    const unsigned exponent = static_cast<unsigned>(bits >> 52) & 0x7FFu;
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    unsigned shift = 1074;  // rest = mantissa / 2^shift
    if (exponent != 0) {
        mantissa |= uint64_t{1} << 52;
        shift = 1075 - exponent;
    }
    // product = mantissa * 10^digits, as hi:lo.
    const uint64_t scale = kPow10[digits];
    // scale is at most 10^9, below 2^30, and the mantissa is below 2^53, so the product fits in 83
    // bits. It is built from two 32-bit halves, with the carry out of lo added into hi.
    const uint64_t upper = (mantissa >> 32) * scale;
    const uint64_t lower = (mantissa & 0xFFFFFFFFu) * scale;
    uint64_t lo = lower + (upper << 32);
    uint64_t hi = (upper >> 32) + (lo < lower ? 1u : 0u);
    bool half = false;
    bool beyond_half = false;
    fraction = 0;
    // Because rest is below 1, shift is at least 53, so neither branch shifts by 64. A shift of
    // 128 or more leaves the fraction and the half bit at zero.
    if (mantissa != 0 && shift < 128) {
        if (shift >= 64) {
            fraction = hi >> (shift - 64);
        } else {
            fraction = (hi << (64 - shift)) | (lo >> shift);
        }
        // The bit just below the cut is the half; any set bit under it makes the remainder more
        // than half.
        const unsigned half_bit = shift - 1;
        if (half_bit >= 64) {
            half = ((hi >> (half_bit - 64)) & 1u) != 0;
            beyond_half = lo != 0 || (hi & ((uint64_t{1} << (half_bit - 64)) - 1)) != 0;
        } else {
            half = ((lo >> half_bit) & 1u) != 0;
            beyond_half = (lo & ((uint64_t{1} << half_bit) - 1)) != 0;
        }
    }
    // Ties go to the even neighbour, and with no fraction digits the whole part decides, so 0.5
    // gives 0 and 1.5 gives 2. Since rounding works on the exact value, 2.675, stored slightly
    // below that, prints as 2.67 at two digits.
    const bool odd = digits == 0 ? (whole & 1u) != 0 : (fraction & 1u) != 0;
    if (half && (beyond_half || odd)) ++fraction;
    // A fraction rounded up to 10^digits carries into the whole part: 0.9996 at three digits
    // becomes whole 1, fraction 0.
    if (fraction >= kPow10[digits]) {
        fraction -= kPow10[digits];
        ++whole;
    }
}

// The digits of `value` (non-negative, below kFixedLimit) with `precision` fraction digits.
void add_fixed(Body& body, double value, int precision, bool alt) {
    // Any precision beyond nine digits is printed as trailing zeros rather than computed.
    const int computed = precision < kMaxFractionDigits ? precision : kMaxFractionDigits;
    uint64_t whole = 0;
    uint64_t fraction = 0;
    split_fixed(value, computed, whole, fraction);
    add_unsigned(body, whole, 10, false);
    // The point appears only with fraction digits or #, so %.0f of 2.5 gives 2 and %#.0f gives 2.
    // (with the point).
    if (precision > 0 || alt) body.add_digit('.');
    if (computed > 0) {
        const int start = body.digits_length;
        add_unsigned(body, fraction, 10, false);
        // Leading zeros of the fraction.
        const int produced = body.digits_length - start;
        // add_unsigned drops the fraction's leading zeros, so they are put back by moving the
        // digits right. For example, 1.0625 at two digits gives fraction 6, shown as 06.
        if (produced < computed) {
            const int shift = computed - produced;
            for (int i = body.digits_length - 1; i >= start; --i) body.digits[i + shift] = body.digits[i];
            for (int i = 0; i < shift; ++i) body.digits[start + i] = '0';
            body.digits_length += shift;
        }
    }
    body.trailing_zeros = precision - computed;
}

// Scales a positive finite `value` into [1, 10) and returns its decimal exponent.
int normalize(double& value) {
    // The first loop divides by falling powers of ten whenever the value is at least that power.
    // The second multiplies while the product stays below 10. For example, 12345 is divided by 1e4
    // to 1.2345, exponent 4, and 0.00123 is multiplied by 1e2 and then 1e1 to 1.23, exponent -3.
    static constexpr double kUp[] = {1e256, 1e128, 1e64, 1e32, 1e16, 1e8, 1e4, 1e2, 1e1};
    static constexpr int kSteps[] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
    int exponent = 0;
    if (value < 1e-300) {  // subnormal range: out of it first
        value *= 1e16;
        exponent -= 16;
    }
    for (int i = 0; i < 9; ++i) {
        if (value >= kUp[i]) {
            value /= kUp[i];
            exponent += kSteps[i];
        }
    }
    for (int i = 0; i < 9; ++i) {
        if (value * kUp[i] < 10) {
            value *= kUp[i];
            exponent -= kSteps[i];
        }
    }
    // A last check keeps the result below 10.
    if (value >= 10) {
        value /= 10;
        ++exponent;
    }
    return exponent;
}

// The digits of `value` (non-negative, finite) as d.ddd with `precision` fraction
// digits; returns the decimal exponent.
int add_exponent_digits(Body& body, double value, int precision, bool alt) {
    int exponent = 0;
    // Zero is left as 0, with exponent 0.
    if (value != 0) exponent = normalize(value);
    const int computed = precision < kMaxFractionDigits ? precision : kMaxFractionDigits;
    uint64_t whole = 0;
    uint64_t fraction = 0;
    split_fixed(value, computed, whole, fraction);
    // Rounding can reach the next power of ten: 9.9996 at three digits rounds to 10.000. The value
    // is then divided by 10, printed as 1.000, and the exponent goes up by one.
    if (whole >= 10) {  // rounded up to 10.000
        value /= 10;
        ++exponent;
    }
    add_fixed(body, value, precision, alt);
    return exponent;
}

void set_exponent_tail(Body& body, int exponent, bool upper) {
    body.tail[body.tail_length++] = upper ? 'E' : 'e';
    body.tail[body.tail_length++] = exponent < 0 ? '-' : '+';
    const unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    // The exponent always has at least two digits: e+05, e-12, e+300.
    if (magnitude < 10) body.tail[body.tail_length++] = '0';
    char reversed[4];
    int n = 0;
    unsigned rest = magnitude;
    do {
        reversed[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n > 0) body.tail[body.tail_length++] = reversed[--n];
}

// %g without #: no trailing zeros in the fraction, and no point without a fraction.
void strip_fraction_zeros(Body& body) {
    // Only zeros after a point are dropped. %g of 100000 has no point and keeps its integer zeros,
    // while 0.5, formed as 0.500000, becomes 0.5.
    bool has_point = false;
    for (int i = 0; i < body.digits_length; ++i) has_point = has_point || body.digits[i] == '.';
    if (!has_point) return;
    body.trailing_zeros = 0;
    while (body.digits[body.digits_length - 1] == '0') --body.digits_length;
    if (body.digits[body.digits_length - 1] == '.') --body.digits_length;
}

void format_float(Sink& sink, const Conversion& c, double value) {
    Body body;
    const bool upper = c.type == 'F' || c.type == 'E' || c.type == 'G';
    // The sign bit is read directly, so -0.0 prints with a minus.
    const bool negative = __builtin_signbit(value) != 0;
    const double magnitude = negative ? -value : value;
    add_sign(body, c, negative);
    // A value unequal to itself is a NaN, and one above the largest finite double is infinite.
    // Both print as a word, padded with spaces, never with zeros.
    if (magnitude != magnitude || magnitude > 1.7976931348623157e308) {
        const char* word = magnitude != magnitude ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        for (int i = 0; i < 3; ++i) body.add_digit(word[i]);
        emit_body(sink, c, body);
        return;
    }
    body.zero_pad = c.zero;
    const int precision = c.precision < 0 ? 6 : c.precision;
    // Setting the 0x20 bit turns F, E and G into f, e and g.
    char type = static_cast<char>(c.type | 0x20);  // lower case
    if (type == 'g') {
        const int significant = precision == 0 ? 1 : precision;
        Body probe;
        const int exponent = magnitude == 0 ? 0 : add_exponent_digits(probe, magnitude, significant - 1, false);
        // With P significant digits and the exponent X from rounding in e form, fixed notation is
        // used when P > X >= -4, with P - 1 - X fraction digits. For example, 0.5 at P = 6 has X =
        // -1 and prints 0.500000 before stripping, while 1234567 has X = 6 and gives 1.23457e+06.
        if (significant > exponent && exponent >= -4 && magnitude < kFixedLimit) {
            add_fixed(body, magnitude, significant - 1 - exponent, c.alt);
        } else {
            set_exponent_tail(body, add_exponent_digits(body, magnitude, significant - 1, c.alt), upper);
        }
        if (!c.alt) strip_fraction_zeros(body);
    } else if (type == 'f' && magnitude < kFixedLimit) {
        add_fixed(body, magnitude, precision, c.alt);
    } else {
        set_exponent_tail(body, add_exponent_digits(body, magnitude, precision, c.alt), upper);
    }
    emit_body(sink, c, body);
}

// Digits beyond the cap stop adding, so an oversized number cannot overflow int, yet all of the
// digits are still consumed.
int read_number(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000000) value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

using SignedSize = std::make_signed_t<size_t>;

int64_t read_signed(va_list* args, char length) {
    switch (length) {
        // Short types arrive promoted to int, so they are read as int and narrowed. For integers,
        // L is taken as long long.
        case 'H': return static_cast<signed char>(va_arg(*args, int));
        case 'h': return static_cast<short>(va_arg(*args, int));
        case 'l': return va_arg(*args, long);
        case 'q':
        case 'L': return va_arg(*args, long long);
        case 'j': return va_arg(*args, intmax_t);
        case 'z': return va_arg(*args, SignedSize);
        case 't': return va_arg(*args, ptrdiff_t);
        default: return va_arg(*args, int);
    }
}

uint64_t read_unsigned(va_list* args, char length) {
    switch (length) {
        case 'H': return static_cast<unsigned char>(va_arg(*args, unsigned));
        case 'h': return static_cast<unsigned short>(va_arg(*args, unsigned));
        case 'l': return va_arg(*args, unsigned long);
        case 'q':
        case 'L': return va_arg(*args, unsigned long long);
        case 'j': return va_arg(*args, uintmax_t);
        case 'z': return va_arg(*args, size_t);
        // t reads the signed ptrdiff_t and keeps its bits as unsigned.
        case 't': return static_cast<uint64_t>(va_arg(*args, ptrdiff_t));
        default: return va_arg(*args, unsigned);
    }
}

// Reads the flags, width, precision and length of one conversion after its '%'.
const char* parse_conversion(const char* p, Conversion& c, va_list* args) {
    // Flags may repeat and may come in any order.
    for (;; ++p) {
        if (*p == '-') {
            c.left = true;
        } else if (*p == '+') {
            c.plus = true;
        } else if (*p == ' ') {
            c.space = true;
        } else if (*p == '#') {
            c.alt = true;
        } else if (*p == '0') {
            c.zero = true;
        } else {
            break;
        }
    }
    if (*p == '*') {
        const int width = va_arg(*args, int);
        // A negative * width means left-justify with its magnitude; INT_MIN has no positive
        // magnitude in int and becomes 0.
        if (width < 0) {
            c.left = true;
            c.width = width == INT_MIN ? 0 : -width;
        } else {
            c.width = width;
        }
        ++p;
    } else {
        c.width = read_number(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            const int precision = va_arg(*args, int);
            // A negative * precision counts as no precision.
            c.precision = precision < 0 ? -1 : precision;
            ++p;
        } else {
            // A lone point means precision 0.
            c.precision = read_number(p);
        }
    }
    if (*p == 'h' || *p == 'l') {
        c.length = *p++;
        if (*p == c.length) {
            // hh is stored as H and ll as q.
            c.length = c.length == 'h' ? 'H' : 'q';
            ++p;
        }
    } else if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
        c.length = *p++;
    }
    // p is left on the type character, and the caller's loop steps past it.
    c.type = *p;
    return p;
}

}  // namespace

extern "C" int vexo_vformat(VexoFormatPutchar put, void* context, const char* format, va_list args) {
    Sink sink{put, context, 0};
    va_list ap;
    // The copy is the one consumed, so the caller's list is left as it was.
    va_copy(ap, args);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            sink.emit(*p);
            continue;
        }
        Conversion c;
        p = parse_conversion(p + 1, c, &ap);
        // - overrides 0, so a left-justified value is never zero padded.
        if (c.left) c.zero = false;
        switch (c.type) {
            // A format that ends in the middle of a conversion stops here, since stepping past the
            // terminator would read beyond the string.
            case '\0':
                va_end(ap);
                return sink.count;
            case '%': sink.emit('%'); break;
            case 'd':
            case 'i': {
                const int64_t value = read_signed(&ap, c.length);
                // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN.
                const uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
                format_integer(sink, c, magnitude, value < 0);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': format_integer(sink, c, read_unsigned(&ap, c.length), false); break;
            case 'p': {
                const void* pointer = va_arg(ap, void*);
                if (pointer == nullptr) {
                    format_text(sink, c, "(nil)", 5);
                } else {
                    // p takes no precision, so the 0 flag can still pad it.
                    c.precision = -1;
                    format_integer(sink, c, reinterpret_cast<uintptr_t>(pointer), false);
                }
                break;
            }
            case 'c': {
                const char character = static_cast<char>(va_arg(ap, int));
                format_text(sink, c, &character, 1);
                break;
            }
            case 's': {
                const char* text = va_arg(ap, const char*);
                if (text == nullptr) text = "(null)";
                // With a precision, at most that many characters are read, so the text need not be
                // terminated within that span.
                int length = 0;
                while (text[length] != '\0' && (c.precision < 0 || length < c.precision)) ++length;
                format_text(sink, c, text, length);
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                // A long double is narrowed to double; every floating-point conversion works in
                // double.
                const double value =
                    c.length == 'L' ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
                format_float(sink, c, value);
                break;
            }
            // %n consumes its pointer argument and stores nothing.
            case 'n': (void)va_arg(ap, void*); break;
            // An unknown conversion prints its own character, so %y gives y.
            default: sink.emit(c.type); break;
        }
    }
    va_end(ap);
    return sink.count;
}
