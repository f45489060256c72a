// Mutexes: normal or recursive, with priority inheritance.
#pragma once

#include <stdint.h>

#include "core/base.h"
#include "core/event_loop_link.h"
#include "semphr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    VexoMutexTypeNormal = 0,
    VexoMutexTypeRecursive = 1,
} VexoMutexType;

// One heap block: the kernel object and the link every waitable carries.
typedef struct VexoMutex {
    StaticSemaphore_t container;
    VexoEventLoopLink event_loop_link;
    VexoMutexType type;
} VexoMutex;

// Thread context only; any other type is a fatal stop.
VexoMutex* vexo_mutex_alloc(VexoMutexType type);
// Thread context only; the mutex must not be subscribed to an event loop.
void vexo_mutex_free(VexoMutex* instance);
// Takes the mutex (once more, for a recursive one held by the caller) for up to
// `timeout` ticks. VexoStatusErrorISR in an interrupt; VexoStatusErrorTimeout when the
// time ran out, VexoStatusErrorResource when `timeout` was 0.
[[nodiscard]] VexoStatus vexo_mutex_acquire(VexoMutex* instance, uint32_t timeout);
// Gives the mutex back. VexoStatusErrorISR in an interrupt; VexoStatusErrorResource for
// a normal mutex nobody holds or a recursive one the caller does not hold.
[[nodiscard]] VexoStatus vexo_mutex_release(VexoMutex* instance);
// The holding thread, or NULL.
VexoThreadId vexo_mutex_get_owner(VexoMutex* instance);

#ifdef __cplusplus
}
#endif
