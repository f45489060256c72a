// The thread list: a snapshot of every kernel task, kept across refreshes so that the
// share of processor time each task used since the previous refresh can be computed.
// Items are created when a task is first seen and dropped at the first refresh that no
// longer sees it. An item holds copies of the task's name and app id, so it stays
// readable after the task has ended and its thread has been freed.
//
// A list belongs to the thread that uses it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Room for a copied name or app id, with its terminator; longer app ids are cut.
#define VEXO_THREAD_LIST_TEXT_SIZE configMAX_TASK_NAME_LEN

typedef struct {
    VexoThread* thread;  // the task handle (only a handle for tasks that are not VexoThreads)
    char app_id[VEXO_THREAD_LIST_TEXT_SIZE];  // "system" for kernel tasks
    char name[VEXO_THREAD_LIST_TEXT_SIZE];    // as the kernel reports it
    VexoThreadPriority priority;              // current priority
    uint32_t stack_address;                   // lowest address of the stack
    size_t heap;                              // traced allocation balance, 0 when not traced
    uint32_t stack_size;                      // bytes from the lowest address to the top, top word included
    uint32_t stack_min_free;                  // smallest free stack ever, in bytes
    const char* state;                        // "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid" or "?"
    float cpu;                                // percent of the last interval
    uint32_t counter_previous;                // run-time counter at the previous refresh
    uint32_t counter_current;                 // run-time counter at the latest refresh
    uint32_t tick;                            // tick of the latest refresh that saw the task
} VexoThreadListItem;

VexoThreadList* vexo_thread_list_alloc(void);
// Frees the items and the list.
void vexo_thread_list_free(VexoThreadList* list);
size_t vexo_thread_list_size(VexoThreadList* list);
// The item at `index` (below the size) in the order the tasks were first seen.
VexoThreadListItem* vexo_thread_list_get_at(VexoThreadList* list, size_t index);
// The task's item, or a new zero-filled one appended to the list.
VexoThreadListItem* vexo_thread_list_get_or_insert(VexoThreadList* list, VexoThread* thread);
// Ends a refresh: shifts the run-time and interrupt-time totals, drops the items that
// the refresh at `tick` did not see and computes every other item's share.
void vexo_thread_list_process(VexoThreadList* list, uint32_t runtime, uint32_t tick);
// Interrupt time of the last interval as a fraction of the interval's run time (0 for an
// interval of no run time).
float vexo_thread_list_get_isr_time(VexoThreadList* list);

// vexo_thread_enumerate (core/thread.h) refreshes a list from the kernel's task table,
// with the scheduler suspended; false when the temporary table cannot be allocated.

#ifdef __cplusplus
}
#endif
