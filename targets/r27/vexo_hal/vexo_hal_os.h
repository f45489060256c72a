// The board's hooks for the kernel: its tick and the memory of its own tasks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// From the tick interrupt: runs the kernel's tick once the scheduler has started.
void vexo_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
