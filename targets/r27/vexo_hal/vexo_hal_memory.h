// Board memory: the heap's region, the separate memory pool (none on this board) and
// the heap-tracing mode. The calls the core runtime makes are declared in its board port.
#pragma once

#include "core/board_port.h"

#ifdef __cplusplus
extern "C" {
#endif

void vexo_hal_memory_init(void);

#ifdef __cplusplus
}
#endif
