#include "print/print.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/libc_names.h"
#include "core/thread.h"
#include "print/format.h"

namespace {

// Only threads of ours print: not interrupts, the timer task or the idle task.
void require_thread(void) {
    vexo_check(!vexo_kernel_is_isr());
    vexo_check(vexo_thread_get_current() != nullptr);
}

// printf's characters on their way to the thread's output, a run at a time. The output
// gets them in the pieces it would get one by one: each run holds no line feed, and a
// line feed is a write of its own.
struct Run {
    char text[32];
    size_t size;

    void hand_on() {
        if (size != 0) (void)vexo_thread_stdout_write(text, size);
        size = 0;
    }
    static void put(char character, void* context) {
        Run* run = static_cast<Run*>(context);
        if (character == '\n') {
            run->hand_on();
            _putchar(character);
            return;
        }
        run->text[run->size++] = character;
        if (run->size == sizeof run->text) run->hand_on();
    }
};

// The bounded forms' sink: the characters that fit before the terminator's place.
struct Bounded {
    char* buffer;
    size_t size;
    size_t used;

    static void put(char character, void* context) {
        Bounded* out = static_cast<Bounded*>(context);
        if (out->used + 1 < out->size) out->buffer[out->used++] = character;
    }
};

}  // namespace

extern "C" {

void _putchar(char character) { vexo_thread_stdout_write(&character, 1); }

int VEXO_LIBC(vprintf)(const char* format, va_list args) {
    require_thread();
    Run run;
    run.size = 0;
    const int length = vexo_vformat(Run::put, &run, format, args);
    run.hand_on();
    return length;
}

int VEXO_LIBC(printf)(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = VEXO_LIBC(vprintf)(format, args);
    va_end(args);
    return length;
}

int VEXO_LIBC(vsnprintf)(char* buffer, size_t size, const char* format, va_list args) {
    Bounded out = {buffer, size, 0};
    const int length = vexo_vformat(Bounded::put, &out, format, args);
    if (size != 0) buffer[out.used] = '\0';
    return length;
}

int VEXO_LIBC(snprintf)(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = VEXO_LIBC(vsnprintf)(buffer, size, format, args);
    va_end(args);
    return length;
}

int VEXO_LIBC(puts)(const char* text) {
    require_thread();
    const size_t length = strlen(text);
    vexo_thread_stdout_write(text, length);
    vexo_thread_stdout_write("\n", 1);
    return static_cast<int>(length + 1);
}

int VEXO_LIBC(putchar)(int character) {
    require_thread();
    const char byte = static_cast<char>(character);
    vexo_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(character);
}

int VEXO_LIBC(putc)(int character, FILE* stream) {
    (void)stream;
    return VEXO_LIBC(putchar)(character);
}

int VEXO_LIBC(fflush)(FILE* stream) {
    if (stream == stdout) return vexo_thread_stdout_flush();
    return 0;
}

int VEXO_LIBC(fgetc)(FILE* stream) {
    if (stream != stdin) return -1;
    char byte = 0;
    if (vexo_thread_stdin_read(&byte, 1, VexoWaitForever) == 0) return -1;
    return static_cast<unsigned char>(byte);
}

int VEXO_LIBC(getchar)(void) { return VEXO_LIBC(fgetc)(stdin); }

}  // extern "C"
