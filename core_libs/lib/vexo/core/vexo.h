// The core runtime's start: set-up before the scheduler, the scheduler, and the rest of
// the first thread's life as the thread scrubber.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The scrubber queue, the log state and the record registry, in that order.
void vexo_init(void);
// Starts the kernel scheduler; returns only if the scheduler stops.
void vexo_run(void);
// The thread scrubber, forever.
[[noreturn]] void vexo_background(void);

#ifdef __cplusplus
}
#endif
