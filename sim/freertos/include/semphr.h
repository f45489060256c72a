// The real-time kernel: semaphores and mutexes.
#pragma once

#include "queue.h"

// A semaphore handle is a queue handle, so every semaphore and mutex call below maps to a queue
// call, and a StaticSemaphore_t is the queue's own static block.
typedef QueueHandle_t SemaphoreHandle_t;
typedef StaticQueue_t StaticSemaphore_t;

#define xSemaphoreCreateMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (buffer))
#define xSemaphoreCreateRecursiveMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (buffer))
// A binary semaphore is a one-slot queue of zero-size items: giving sends an empty item, taking
// receives it, and the count reported by uxSemaphoreGetCount is the number of items waiting.
#define xSemaphoreCreateBinaryStatic(buffer) \
    xQueueGenericCreateStatic(1, 0, NULL, (buffer), queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateCountingStatic(max, initial, buffer) \
    xQueueCreateCountingSemaphoreStatic((max), (initial), (buffer))
#define xSemaphoreTake(s, ticks) xQueueSemaphoreTake((s), (ticks))
// Giving sends no data with a wait of 0 ticks, so a give on a semaphore that is already full does
// not block the caller.
#define xSemaphoreGive(s) xQueueGenericSend((s), NULL, 0, queueSEND_TO_BACK)
#define xSemaphoreTakeRecursive(s, ticks) xQueueTakeMutexRecursive((s), (ticks))
#define xSemaphoreGiveRecursive(s) xQueueGiveMutexRecursive((s))
#define xSemaphoreTakeFromISR(s, woken) xQueueReceiveFromISR((s), NULL, (woken))
#define xSemaphoreGiveFromISR(s, woken) xQueueGiveFromISR((s), (woken))
#define xSemaphoreGetMutexHolder(s) xQueueGetMutexHolder((s))
#define xSemaphoreGetMutexHolderFromISR(s) xQueueGetMutexHolderFromISR((s))
#define uxSemaphoreGetCount(s) uxQueueMessagesWaiting((s))
#define uxSemaphoreGetCountFromISR(s) uxQueueMessagesWaitingFromISR((s))
#define vSemaphoreDelete(s) vQueueDelete((s))
