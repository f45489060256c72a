// Software timers: once or periodic, their callbacks run on the kernel's timer task
// ("TimersSrv", above every application thread), not on the thread that started them.
#pragma once

#include <stdint.h>

#include "core/base.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VexoTimerCallback)(void* context);

// Any non-zero type is periodic.
typedef enum : uint8_t {
    VexoTimerTypeOnce = 0,
    VexoTimerTypePeriodic = 1,
} VexoTimerType;

// One heap block: the kernel timer and the callback it calls.
typedef struct VexoTimer {
    StaticTimer_t container;
    VexoTimerCallback cb_func;
    void* cb_context;
} VexoTimer;

// The operations on a timer are for threads only (not in an interrupt or masked
// context). Callbacks must be short and must not block.

// A dormant timer calling `func(context)` when it expires.
VexoTimer* vexo_timer_alloc(VexoTimerCallback func, VexoTimerType type, void* context);
// Sets the period to `ticks` (not VexoWaitForever) and starts the timer, or restarts a
// running one from now. VexoStatusErrorResource when the timer task refused the command.
[[nodiscard]] VexoStatus vexo_timer_start(VexoTimer* instance, uint32_t ticks);
// Makes the timer dormant.
[[nodiscard]] VexoStatus vexo_timer_stop(VexoTimer* instance);
// Deletes the timer and returns once the timer task is done with it: afterwards its
// callback is not running and never runs again.
void vexo_timer_free(VexoTimer* instance);
// Returns once the timer task has handled everything queued to it before the call.
void vexo_timer_flush(void);

#ifdef __cplusplus
}
#endif
