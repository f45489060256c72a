// The C library functions that the firmware provides itself, chosen by context: code
// on the simulated CPU gets the firmware's, everything else (the test framework, the
// simulator's host threads) the C library's. Memory given back goes to the allocator
// that owns it.
//
// The stream writes (fwrite, fputs, fputc, fprintf, vfprintf) are no console functions
// of the firmware's: on the chip they end in the C library's low-level write, which the
// firmware wraps as a fatal stop. On the simulated CPU they go to that same stop.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cpu/cpu.h"
#include "libc/host_stdio.h"

extern "C" {

extern uint8_t __HeapBase[];
extern uint8_t __HeapLimit[];

void* __real_malloc(size_t size);
void __real_free(void* pointer);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
char* __real_strdup(const char* text);
[[noreturn]] void __real_abort(void);
[[noreturn]] void __real___assert_fail(const char* assertion, const char* file, unsigned int line,
                                       const char* function);

// The firmware's own definitions, renamed by the host build.
void* __firmware_malloc(size_t size);
void __firmware_free(void* pointer);
void* __firmware_calloc(size_t count, size_t size);
void* __firmware_realloc(void* pointer, size_t size);
char* __firmware_strdup(const char* text);
[[noreturn]] void __firmware_abort(void);
int __real_vprintf(const char* format, va_list args);
int __real_puts(const char* text);
int __real_putchar(int character);
int __real_putc(int character, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fgetc(FILE* stream);
int __real_getchar(void);
int __real_getc(FILE* stream);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int __real_fputs(const char* text, FILE* stream);
int __real_fputc(int character, FILE* stream);
int __real_vfprintf(FILE* stream, const char* format, va_list args);

int __firmware_vprintf(const char* format, va_list args);
int __firmware_puts(const char* text);
int __firmware_putchar(int character);
int __firmware_putc(int character, FILE* stream);
int __firmware_fflush(FILE* stream);
int __firmware_fgetc(FILE* stream);
int __firmware_getchar(void);

// The firmware's assertion hook, and its low-level write (a fatal stop).
void __wrap___assert_func(const char* file, int line, const char* function, const char* expression);
[[noreturn]] long __wrap__write_r(void* reent, int fd, const void* buffer, size_t count);

}  // extern "C"

namespace {

bool in_firmware_heap(const void* pointer) {
    auto p = reinterpret_cast<uintptr_t>(pointer);
    return p >= reinterpret_cast<uintptr_t>(__HeapBase) && p < reinterpret_cast<uintptr_t>(__HeapLimit);
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) { return sim::cpu::on_cpu() ? __firmware_malloc(size) : __real_malloc(size); }

void __wrap_free(void* pointer) {
    // Firmware code hands every pointer to its own heap, which judges it.
    if (sim::cpu::on_cpu() || (pointer != nullptr && in_firmware_heap(pointer))) {
        __firmware_free(pointer);
    } else {
        __real_free(pointer);
    }
}

void* __wrap_calloc(size_t count, size_t size) {
    return sim::cpu::on_cpu() ? __firmware_calloc(count, size) : __real_calloc(count, size);
}

void* __wrap_realloc(void* pointer, size_t size) {
    if (pointer == nullptr ? sim::cpu::on_cpu() : in_firmware_heap(pointer)) return __firmware_realloc(pointer, size);
    return __real_realloc(pointer, size);
}

char* __wrap_strdup(const char* text) {
    return sim::cpu::on_cpu() ? __firmware_strdup(text) : __real_strdup(text);
}

void __wrap_abort(void) {
    if (sim::cpu::on_cpu()) __firmware_abort();
    __real_abort();
}

void __wrap___assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) {
    if (sim::cpu::on_cpu()) {
        __wrap___assert_func(file, static_cast<int>(line), function, assertion);
        sim::cpu::sim_fault("the assertion hook returned");
    }
    __real___assert_fail(assertion, file, line, function);
}

}  // extern "C"

extern "C" {

int __wrap_vprintf(const char* format, va_list args) {
    return sim::cpu::on_cpu() ? __firmware_vprintf(format, args) : __real_vprintf(format, args);
}

int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = __wrap_vprintf(format, args);
    va_end(args);
    return length;
}

int __wrap_puts(const char* text) { return sim::cpu::on_cpu() ? __firmware_puts(text) : __real_puts(text); }

int __wrap_putchar(int character) {
    return sim::cpu::on_cpu() ? __firmware_putchar(character) : __real_putchar(character);
}

int __wrap_putc(int character, FILE* stream) {
    return sim::cpu::on_cpu() ? __firmware_putc(character, stream) : __real_putc(character, stream);
}

int __wrap_fflush(FILE* stream) { return sim::cpu::on_cpu() ? __firmware_fflush(stream) : __real_fflush(stream); }

int __wrap_fgetc(FILE* stream) { return sim::cpu::on_cpu() ? __firmware_fgetc(stream) : __real_fgetc(stream); }

int __wrap_getchar(void) { return sim::cpu::on_cpu() ? __firmware_getchar() : __real_getchar(); }

int __wrap_getc(FILE* stream) { return sim::cpu::on_cpu() ? __firmware_fgetc(stream) : __real_getc(stream); }

// A stream write on the simulated CPU reaches the low-level write, as it does on the
// chip once the stream hands its bytes on. What and where it writes play no part in the
// stop.
size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (sim::cpu::on_cpu()) __wrap__write_r(nullptr, -1, data, size * count);
    return __real_fwrite(data, size, count, stream);
}

int __wrap_fputs(const char* text, FILE* stream) {
    if (sim::cpu::on_cpu()) __wrap__write_r(nullptr, -1, nullptr, 0);
    return __real_fputs(text, stream);
}

int __wrap_fputc(int character, FILE* stream) {
    if (sim::cpu::on_cpu()) __wrap__write_r(nullptr, -1, nullptr, 0);
    return __real_fputc(character, stream);
}

int __wrap_vfprintf(FILE* stream, const char* format, va_list args) {
    if (sim::cpu::on_cpu()) __wrap__write_r(nullptr, -1, nullptr, 0);
    return __real_vfprintf(stream, format, args);
}

int __wrap_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = __wrap_vfprintf(stream, format, args);
    va_end(args);
    return length;
}

}  // extern "C"

namespace sim {

// The output streams only: flushing every stream takes each one's lock, and a host thread
// that waits for a line of standard input holds that one's for as long as it waits.
void host_flush() {
    __real_fflush(stdout);
    __real_fflush(stderr);
}

size_t host_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    return __real_fwrite(data, size, count, stream);
}

int host_fputs(const char* text, FILE* stream) { return __real_fputs(text, stream); }

int host_fputc(int character, FILE* stream) { return __real_fputc(character, stream); }

int host_vfprintf(FILE* stream, const char* format, va_list args) { return __real_vfprintf(stream, format, args); }

int host_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = host_vfprintf(stream, format, args);
    va_end(args);
    return length;
}

}  // namespace sim
