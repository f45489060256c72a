// The chip's mbedTLS settings on top of the library's default configuration: the chip's
// build of the library has no POSIX threads (the host's build locks with them), so its
// contexts carry no mutex.
#pragma once

#undef MBEDTLS_THREADING_C
#undef MBEDTLS_THREADING_PTHREAD
