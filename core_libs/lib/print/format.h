// Formatted output without the heap: the conversions of the standard printf, produced
// one character at a time into a sink, with about a hundred bytes of stack.
//
// Conversions: d i u o x X c s p f F e E g G and %%, with the flags - + space # 0, a
// width and a precision (either may be *), and the lengths hh h l ll j z t L (a long
// double is printed with double precision). A null %s prints "(null)" and a null %p
// "(nil)". %n writes nothing; an unknown conversion character is printed as it stands.
//
// Floating point is that of a compact formatter: %f is exact below 1e18 with up to 9
// fraction digits (rounded half to even on the binary value; a greater precision is
// filled with zeros), and a magnitude of 1e18 or more is printed as %e. %e and %g scale
// the value by powers of ten first, so their last digit may differ from the exact one.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VexoFormatPutchar)(char character, void* context);

// Formats `format` with `args`, handing every character to `put`; returns the number of
// characters produced.
int vexo_vformat(VexoFormatPutchar put, void* context, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
