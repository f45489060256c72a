// What the core runtime's own files need of the string type beyond its public calls:
// the log renders its lines into one string it sizes once.
#pragma once

#include <stddef.h>

#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Room for `size` characters and the terminator in one buffer, so that text up to that
// size needs no further allocation; the content stays. A larger storage stays as it is.
void vexo_string_reserve(VexoString* s, size_t size);

#ifdef __cplusplus
}
#endif
