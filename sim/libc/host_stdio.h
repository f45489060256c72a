// The C library's own stream writes, for the simulation's code. The build wraps fwrite,
// fputs, fputc, fprintf and vfprintf as the chip's link wraps the low-level write behind
// them: called on the simulated CPU they stop the system, as a firmware write to a file
// descriptor does on the chip. The simulator, its models, peers and test fixtures run on
// the CPU too, and write their reports and notes to the host's files through these.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace sim {

size_t host_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int host_fputs(const char* text, FILE* stream);
int host_fputc(int character, FILE* stream);
int host_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int host_vfprintf(FILE* stream, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace sim
