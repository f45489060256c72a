// The chip's mbedTLS settings on top of the library's default configuration: the library
// locks its shared state (the random generator's and the entropy pool's contexts) with
// kernel mutexes (threading_alt.h) instead of POSIX threads, which the chip has none of.
#pragma once

#undef MBEDTLS_THREADING_PTHREAD
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_ALT
