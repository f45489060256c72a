// The real-time kernel: event groups (24 event bits a task can wait on, all or any).
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;

// The bits of a group. Bits 0 to 23 are the application's; the top 8 are the kernel's
// and must not be set, cleared or waited for.
typedef uint32_t EventBits_t;

#define eventGROUP_USABLE_BITS ((EventBits_t)0x00FFFFFFu)

typedef struct xSTATIC_EVENT_GROUP {
    void* pvKernel;
    uint32_t ulReserved[4];
} StaticEventGroup_t;

// Creates a group with every bit clear inside the caller's block; the handle is the block.
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);

// Sets bits and makes ready every waiter whose condition is now met (clearing their
// clear-on-exit bits). Returns the bits as they are when the call returns. Once a
// waiter has been made ready the group is not touched again by this call, so a group
// may live on a waiter's stack.
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet);

// Clears bits; returns the bits as they were before.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);

// Waits up to xTicksToWait for all (xWaitForAllBits) or any of uxBitsToWaitFor.
// Returns the bits at the moment the wait was met (before any clearing on exit), or the
// bits at the time out; the caller tests the result to tell which.
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait);

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);

// From an interrupt, setting and clearing are deferred to the timer service task through
// its command queue. They return pdFAIL when that queue is full, pdPASS otherwise; the
// set reports through *pxHigherPriorityTaskWoken that the timer task was woken.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);

// Deletes the group; tasks still waiting on it are made ready and get 0.
void vEventGroupDelete(EventGroupHandle_t xEventGroup);

#define xEventGroupGetBits(xEventGroup) xEventGroupClearBits((xEventGroup), 0)

#ifdef __cplusplus
}
#endif
