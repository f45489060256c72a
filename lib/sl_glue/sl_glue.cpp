/*
 * Both hooks discard their arguments and end in vexo_crash with a fixed message, so neither
 * returns to its caller.
 */
#include "sl_glue/sl_glue.h"

#include "core/check.h"

extern "C" {

void assertEFM(const char* file, int line) {
    (void)file;
    (void)line;
    vexo_crash("AssertEFM");
}

long __wrap__write_r(void* reent, int fd, const void* buffer, size_t count) {
    (void)reent;
    (void)fd;
    (void)buffer;
    (void)count;
    vexo_crash("write_r()");
}

}  // extern "C"
