// The C library functions the firmware defines itself (the heap, abort, the console
// functions and the bounded formatters). On the chip they carry their plain names; a
// host build that links the firmware beside a C library gives them names of their own.
#pragma once

#ifdef VEXO_HOST_LIBC_RENAME
#define VEXO_LIBC(name) __firmware_##name
#else
#define VEXO_LIBC(name) name
#endif
