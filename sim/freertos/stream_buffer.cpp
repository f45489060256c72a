// Stream buffers: a ring of bytes between one writer and one reader. A blocked reader
// or writer sleeps on notification slot 0, which the kernel keeps for stream buffers.
#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "freertos/kernel.h"
#include "stream_buffer.h"

namespace sim::kernel {
namespace {

constexpr UBaseType_t kNotifySlot = 0;

struct StreamBuffer {
    uint8_t* storage = nullptr;
    size_t size = 0;  // storage bytes; one always stays unused
    size_t head = 0;  // next byte to read
    size_t tail = 0;  // next byte to write
    size_t trigger = 1;
    TaskRef reader;  // the task waiting for data, if any
    TaskRef writer;  // the task waiting for room, if any
};

StreamBuffer* buffer_of(StreamBufferHandle_t handle, const char* what) {
    if (handle == nullptr) cpu::sim_fault("%s: null stream buffer", what);
    auto* sb = static_cast<StreamBuffer*>(reinterpret_cast<StaticStreamBuffer_t*>(handle)->pvKernel);
    if (sb == nullptr) cpu::sim_fault("%s: not a live stream buffer", what);
    return sb;
}

size_t capacity(const StreamBuffer* sb) { return sb->size - 1; }
size_t bytes_stored(const StreamBuffer* sb) { return (sb->tail + sb->size - sb->head) % sb->size; }
size_t bytes_free(const StreamBuffer* sb) { return capacity(sb) - bytes_stored(sb); }

size_t write_bytes(StreamBuffer* sb, const void* data, size_t length) {
    const size_t n = std::min(length, bytes_free(sb));
    const auto* in = static_cast<const uint8_t*>(data);
    const size_t first = std::min(n, sb->size - sb->tail);
    memcpy(sb->storage + sb->tail, in, first);
    memcpy(sb->storage, in + first, n - first);
    sb->tail = (sb->tail + n) % sb->size;
    return n;
}

size_t read_bytes(StreamBuffer* sb, void* data, size_t length) {
    const size_t n = std::min(length, bytes_stored(sb));
    auto* out = static_cast<uint8_t*>(data);
    const size_t first = std::min(n, sb->size - sb->head);
    memcpy(out, sb->storage + sb->head, first);
    memcpy(out + first, sb->storage, n - first);
    sb->head = (sb->head + n) % sb->size;
    return n;
}

// Inside a Critical: hands the waiting task `*slot` its wake-up, from a task or an
// interrupt, and forgets it.
void notify(TaskRef* slot, bool from_isr, BaseType_t* higher) {
    if (*slot == nullptr) return;
    TaskHandle_t task = handle_of(*slot);
    *slot = nullptr;
    if (from_isr) {
        xTaskGenericNotifyFromISR(task, kNotifySlot, 0, eNoAction, nullptr, higher);
    } else {
        xTaskGenericNotify(task, kNotifySlot, 0, eNoAction, nullptr);
    }
}

// After a write: a waiting reader is woken once the content reaches the trigger level.
void written(StreamBuffer* sb, size_t n, bool from_isr, BaseType_t* higher) {
    if (n > 0 && bytes_stored(sb) >= sb->trigger) notify(&sb->reader, from_isr, higher);
}

// After a read: a waiting writer is woken when room was made.
void read_done(StreamBuffer* sb, size_t n, bool from_isr, BaseType_t* higher) {
    if (n > 0) notify(&sb->writer, from_isr, higher);
}

// Inside a Critical: records the current task as the one waiting in `*slot` and arms
// its notification slot; the caller then sleeps on that slot once the Critical ends. A
// notification sent in between is kept, so the sleep ends at once.
void arm_wait(TaskRef* slot) {
    Tcb* self = current();
    // One reader and one writer at a time.
    configASSERT(*slot == nullptr || *slot == self);
    *slot = self;
    xTaskGenericNotifyStateClear(nullptr, kNotifySlot);
}

void sleep_on_slot(TickType_t ticks) { xTaskGenericNotifyWait(kNotifySlot, 0, 0, nullptr, ticks); }

// Inside a Critical: the current task no longer waits in `*slot`.
void disarm_wait(TaskRef* slot) {
    if (*slot == current()) *slot = nullptr;
}

// Waits, as the task at `slot`, until `ready()` holds or the time runs out, then runs
// `transfer()` inside the same critical section and returns its result.
template <typename Ready, typename Transfer>
size_t wait_then(TaskRef* slot, TickType_t ticks, Ready ready, Transfer transfer) {
    TimeOut_t timeout{};
    bool waiting = false;
    for (;;) {
        {
            Critical critical;
            bool give_up = ticks == 0;
            if (!give_up && waiting) give_up = xTaskCheckForTimeOut(&timeout, &ticks) != pdFALSE;
            if (ready() || give_up) {
                if (waiting) disarm_wait(slot);
                return transfer();
            }
            if (!waiting) {
                vTaskSetTimeOutState(&timeout);
                waiting = true;
            }
            arm_wait(slot);
        }
        sleep_on_slot(ticks);
    }
}

}  // namespace
}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

StreamBufferHandle_t xStreamBufferCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                               uint8_t* pucStreamBufferStorageArea,
                                               StaticStreamBuffer_t* pxStaticStreamBuffer) {
    api_enter("xStreamBufferCreateStatic");
    configASSERT(pxStaticStreamBuffer != nullptr && pucStreamBufferStorageArea != nullptr);
    configASSERT(xBufferSizeBytes > 1);
    if (xTriggerLevelBytes == 0) xTriggerLevelBytes = 1;
    configASSERT(xTriggerLevelBytes <= xBufferSizeBytes - 1);
    auto* sb = new StreamBuffer();
    memset(pxStaticStreamBuffer, 0, sizeof *pxStaticStreamBuffer);
    pxStaticStreamBuffer->pvKernel = sb;
    sb->storage = pucStreamBufferStorageArea;
    sb->size = xBufferSizeBytes;
    sb->trigger = xTriggerLevelBytes;
    return reinterpret_cast<StreamBufferHandle_t>(pxStaticStreamBuffer);
}

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
    api_enter("xStreamBufferSend");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferSend");
    configASSERT(!in_isr());
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    // A write longer than the buffer waits only for the buffer to be empty.
    const size_t needed = std::min(xDataLengthBytes, capacity(sb));
    return wait_then(
        &sb->writer, xTicksToWait, [&] { return bytes_free(sb) >= needed; },
        [&] {
            const size_t n = write_bytes(sb, pvTxData, xDataLengthBytes);
            written(sb, n, false, nullptr);
            return n;
        });
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* pxHigherPriorityTaskWoken) {
    api_enter("xStreamBufferSendFromISR");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferSendFromISR");
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    Critical critical;
    const size_t n = write_bytes(sb, pvTxData, xDataLengthBytes);
    written(sb, n, true, pxHigherPriorityTaskWoken);
    return n;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
    api_enter("xStreamBufferReceive");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferReceive");
    configASSERT(!in_isr());
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    return wait_then(
        &sb->reader, xTicksToWait, [&] { return bytes_stored(sb) > 0; },
        [&] {
            const size_t n = read_bytes(sb, pvRxData, xBufferLengthBytes);
            read_done(sb, n, false, nullptr);
            return n;
        });
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    api_enter("xStreamBufferReceiveFromISR");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferReceiveFromISR");
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    Critical critical;
    const size_t n = read_bytes(sb, pvRxData, xBufferLengthBytes);
    read_done(sb, n, true, pxHigherPriorityTaskWoken);
    return n;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    api_enter("xStreamBufferBytesAvailable");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferBytesAvailable");
    Critical critical;
    return bytes_stored(sb);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    api_enter("xStreamBufferSpacesAvailable");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferSpacesAvailable");
    Critical critical;
    return bytes_free(sb);
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    api_enter("xStreamBufferIsEmpty");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferIsEmpty");
    Critical critical;
    return bytes_stored(sb) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    api_enter("xStreamBufferIsFull");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferIsFull");
    Critical critical;
    return bytes_free(sb) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    api_enter("xStreamBufferReset");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferReset");
    Critical critical;
    if (sb->reader != nullptr || sb->writer != nullptr) return pdFAIL;
    sb->head = 0;
    sb->tail = 0;
    return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    api_enter("xStreamBufferSetTriggerLevel");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferSetTriggerLevel");
    if (xTriggerLevel == 0) xTriggerLevel = 1;
    Critical critical;
    if (xTriggerLevel > capacity(sb)) return pdFAIL;
    sb->trigger = xTriggerLevel;
    return pdPASS;
}

size_t xStreamBufferGetTriggerLevel(StreamBufferHandle_t xStreamBuffer) {
    api_enter("xStreamBufferGetTriggerLevel");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "xStreamBufferGetTriggerLevel");
    Critical critical;
    return sb->trigger;
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    api_enter("vStreamBufferDelete");
    StreamBuffer* sb = buffer_of(xStreamBuffer, "vStreamBufferDelete");
    Critical critical;
    reinterpret_cast<StaticStreamBuffer_t*>(xStreamBuffer)->pvKernel = nullptr;
    delete sb;
}

}  // extern "C"
