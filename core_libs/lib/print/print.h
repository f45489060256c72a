// The standard library's console functions, redirected to the calling thread's own
// standard output and input, and its bounded formatters (snprintf, vsnprintf) with the
// conversions of print/format.h: every formatted text of the firmware comes from there.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The formatted-output library's character sink.
void _putchar(char character);

#ifdef __cplusplus
}
#endif
