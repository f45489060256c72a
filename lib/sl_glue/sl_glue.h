// The vendor SDKs' hooks into the system: their assertion hook and the standard
// library's low-level write, which the build wraps (all console output goes through the
// redirected functions of the standard output instead).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The SDKs' assertion: a fatal stop with "AssertEFM" (the file and line are not shown).
[[noreturn]] void assertEFM(const char* file, int line);

// The link-time wrapped low-level write: any path of the standard library that would
// write to a file descriptor is a fatal stop with "write_r()".
[[noreturn]] long __wrap__write_r(void* reent, int fd, const void* buffer, size_t count);

#ifdef __cplusplus
}
#endif
