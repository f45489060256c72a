// The standard library's console functions, redirected to the calling thread's own
// standard output and input.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The formatted-output library's character sink.
void _putchar(char character);

#ifdef __cplusplus
}
#endif
