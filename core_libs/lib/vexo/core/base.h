// Types shared by the whole core runtime.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "task.h"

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

// The kernel task handle of a thread; for a VexoThread it is the thread pointer itself.
typedef TaskHandle_t VexoThreadId;

// Options of thread-flag and event-flag waits, and their error results (bit 31 set).
typedef enum : uint32_t {
    VexoFlagWaitAny = 0x00000000u,
    VexoFlagWaitAll = 0x00000001u,
    VexoFlagNoClear = 0x00000002u,
    VexoFlagError = 0x80000000u,
    VexoFlagErrorUnknown = 0xFFFFFFFFu,
    VexoFlagErrorTimeout = 0xFFFFFFFEu,
    VexoFlagErrorResource = 0xFFFFFFFDu,
    VexoFlagErrorParameter = 0xFFFFFFFCu,
    VexoFlagErrorISR = 0xFFFFFFFAu,
} VexoFlag;

#ifdef __cplusplus
}
#endif
