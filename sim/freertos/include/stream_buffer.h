// The real-time kernel: stream buffers, byte streams between one writer and one reader.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvKernel;
    uint32_t ulReserved[6];
} StaticStreamBuffer_t;

// Creates a stream buffer over xBufferSizeBytes of caller storage inside the caller's
// block; the handle is the block. One byte of the storage stays unused, so the buffer
// holds at most xBufferSizeBytes - 1 bytes. A trigger level of 0 is taken as 1; it must
// not exceed the capacity.
StreamBufferHandle_t xStreamBufferCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                               uint8_t* pucStreamBufferStorageArea,
                                               StaticStreamBuffer_t* pxStaticStreamBuffer);

// Writes up to xDataLengthBytes. Waits up to xTicksToWait for room for the whole write;
// when the time runs out writes what fits. Returns the bytes written. A reader blocked
// on the buffer is woken once the content reaches the trigger level.
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait);
// Never waits: writes what fits now.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* pxHigherPriorityTaskWoken);

// Reads up to xBufferLengthBytes of the bytes present. Waits up to xTicksToWait only while
// the buffer is empty; a waiting reader wakes when a write brings the content to the
// trigger level (or when its time runs out). Returns the bytes read; a blocked writer is
// woken when room is made.
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait);
// Never waits.
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* pxHigherPriorityTaskWoken);

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);

// Empties the buffer. Refused (pdFAIL, nothing changes) while a task is blocked on it.
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);

// Sets the trigger level; pdFAIL (unchanged) when it exceeds the capacity. 0 is taken as 1.
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);

// The current trigger level, as given at creation or by xStreamBufferSetTriggerLevel
// (0 having been taken as 1).
size_t xStreamBufferGetTriggerLevel(StreamBufferHandle_t xStreamBuffer);

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);

#ifdef __cplusplus
}
#endif
