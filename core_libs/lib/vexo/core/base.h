// Types shared by the whole core runtime.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoStatusOk = 0,
    VexoStatusError = -1,
    VexoStatusErrorTimeout = -2,
    VexoStatusErrorResource = -3,
    VexoStatusErrorParameter = -4,
    VexoStatusErrorNoMemory = -5,
    VexoStatusErrorISR = -6,
} VexoStatus;

#define VexoWaitForever 0xFFFFFFFFu

#ifdef __cplusplus
}
#endif
