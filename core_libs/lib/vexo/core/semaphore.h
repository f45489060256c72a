// Semaphores: one-slot or counting. Unlike mutexes and event flags, a semaphore can be
// subscribed to an event loop.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/base.h"
#include "core/event_loop_link.h"
#include "semphr.h"

#ifdef __cplusplus
extern "C" {
#endif

// One heap block: the kernel object and the link every waitable carries.
typedef struct VexoSemaphore {
    StaticSemaphore_t container;
    VexoEventLoopLink event_loop_link;
} VexoSemaphore;

// Thread context only. `max_count` at least 1 and at least `initial_count`; 1 makes a
// one-slot semaphore, larger values a counting one.
VexoSemaphore* vexo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// Thread context only; the semaphore must not be subscribed to an event loop.
void vexo_semaphore_free(VexoSemaphore* instance);
// Takes a token. In an interrupt only without waiting (a non-zero `timeout` gives
// VexoStatusErrorParameter); VexoStatusErrorTimeout when the time ran out,
// VexoStatusErrorResource when `timeout` was 0.
[[nodiscard]] VexoStatus vexo_semaphore_acquire(VexoSemaphore* instance, uint32_t timeout);
// Gives a token back, from any context; VexoStatusErrorResource when it is full.
[[nodiscard]] VexoStatus vexo_semaphore_release(VexoSemaphore* instance);
// Tokens available.
uint32_t vexo_semaphore_get_count(VexoSemaphore* instance);
// The maximum count minus the tokens available.
uint32_t vexo_semaphore_get_space(VexoSemaphore* instance);

VexoEventLoopLink* vexo_semaphore_event_loop_get_link(VexoEventLoopObject* object);
// In: a token is available; Out: there is room for one.
bool vexo_semaphore_event_loop_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event);

extern const VexoEventLoopContract vexo_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
