// Queues of fixed-size items copied in and out, and the semaphores and mutexes (with
// priority inheritance) built on them.
#include <cstring>

#include "cpu/cpu.h"
#include "freertos/kernel.h"
#include "queue.h"

namespace sim::kernel {
namespace {

// Backs one handle: a ring of length slots of item_size bytes for queues, or, when item_size is 0,
// only count, which is a semaphore's token count or a mutex's free flag (1 free, 0 held).
struct Queue {
    uint8_t type = queueQUEUE_TYPE_BASE;
    uint8_t* storage = nullptr;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    UBaseType_t count = 0;
    UBaseType_t head = 0;  // index of the oldest item
    // The task that took a mutex; null also when start-up code, before the scheduler runs, holds
    // it.
    TaskRef holder;
    UBaseType_t recursion = 0;
    // Tasks blocked for space; receivers holds tasks blocked for an item or token, both kept
    // highest priority first by insert_waiter.
    WaitList senders;
    WaitList receivers;
};

bool is_mutex(const Queue* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// The handle is the caller's StaticQueue_t, whose pvKernel leads to the Queue; vQueueDelete nulls
// it, so using a deleted handle faults here.
Queue* queue_of(QueueHandle_t handle, const char* what) {
    if (handle == nullptr) cpu::sim_fault("%s: null queue", what);
    auto* q = static_cast<Queue*>(reinterpret_cast<StaticQueue_t*>(handle)->pvKernel);
    if (q == nullptr) cpu::sim_fault("%s: not a live queue", what);
    return q;
}

// The block and storage belong to the caller; only the Queue itself is allocated here and freed by
// vQueueDelete.
QueueHandle_t create(StaticQueue_t* block, UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                     uint8_t type) {
    configASSERT(block != nullptr && length > 0);
    configASSERT(item_size == 0 || storage != nullptr);
    auto* q = new Queue();
    memset(block, 0, sizeof *block);
    block->pvKernel = q;
    q->type = type;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    const char* kind = is_mutex(q) ? "mutex" : item_size == 0 ? "semaphore" : "queue";
    q->receivers.kind = q->senders.kind = kind;
    // The wait lists record their kind and block; a mutex's receiver list also points at its
    // holder, which prepare_block reads to look for mutex wait cycles on unbounded waits.
    q->receivers.object = q->senders.object = block;
    if (is_mutex(q)) q->receivers.holder = &q->holder;
    return reinterpret_cast<QueueHandle_t>(block);
}

// Puts an item in; true when a mutex holder gave back an inherited priority.
bool copy_in(Queue* q, const void* item, BaseType_t position) {
    bool disinherited = false;
    // Semaphores and mutexes store nothing: a give only raises count at the end.
    if (q->item_size == 0) {
        if (is_mutex(q)) {
            // Only the holder gives a mutex back.
            configASSERT(q->holder == current());
            // Giving back may drop an inherited priority, which the caller must follow with a
            // switch.
            disinherited = priority_disinherit(q->holder);
            q->holder = nullptr;
        }
    } else if (item == nullptr) {
        configASSERT(false);
    } else if (position == queueOVERWRITE && q->count > 0) {
        memcpy(q->storage + q->head * q->item_size, item, q->item_size);
        return false;
    } else if (position == queueSEND_TO_FRONT) {
        // Step head back one slot with wrap-around: length 4, head 0 gives (0+4-1)%4 = 3.
        q->head = (q->head + q->length - 1) % q->length;
        memcpy(q->storage + q->head * q->item_size, item, q->item_size);
    } else {
        // The first free slot after the items: length 4, head 3, count 2 gives slot 1.
        UBaseType_t tail = (q->head + q->count) % q->length;
        memcpy(q->storage + tail * q->item_size, item, q->item_size);
    }
    ++q->count;
    return disinherited;
}

void copy_out(Queue* q, void* buffer, bool remove) {
    // A null buffer skips the copy, as the semaphore take passes.
    if (q->item_size != 0 && buffer != nullptr) memcpy(buffer, q->storage + q->head * q->item_size, q->item_size);
    // A peek leaves head and count unchanged.
    if (!remove) return;
    if (q->item_size != 0) q->head = (q->head + 1) % q->length;
    --q->count;
}

// Each pass of the loop runs in a fresh critical section: take an item if one is there, else fail
// at zero ticks, else block and retry when woken by a sender or the deadline. xTaskCheckForTimeOut
// shrinks ticks by the time already waited, so a retry never extends the deadline.
BaseType_t receive(QueueHandle_t handle, void* buffer, TickType_t ticks, bool remove, const char* what) {
    api_enter(what);
    Queue* q = queue_of(handle, what);
    configASSERT(!in_isr());
    TimeOut_t timeout{};
    bool waiting = false;
    bool inherited = false;
    for (;;) {
        Critical critical;
        if (q->count > 0) {
            copy_out(q, buffer, remove);
            // The new holder is counted in its held mutexes, which priority_disinherit later needs
            // above zero.
            if (is_mutex(q) && remove) {
                q->holder = current();
                mutex_taken(q->holder);
            }
            BaseType_t higher = pdFALSE;
            // Taking frees a slot for a sender; a peek leaves the item, so it wakes the next
            // receiver, which will find the item too.
            if (remove) {
                wake_one(q->senders, &higher);
            } else {
                wake_one(q->receivers, &higher);
            }
            if (higher) request_switch();
            return pdPASS;
        }
        if (ticks == 0) {
            // The holder's priority falls back to the larger of its base and the highest priority
            // still waiting, so another waiter keeps the holder lifted.
            if (inherited) priority_disinherit_after_timeout(q->holder, q->receivers.highest_priority());
            return errQUEUE_EMPTY;
        }
        if (!waiting) {
            vTaskSetTimeOutState(&timeout);
            waiting = true;
        } else if (xTaskCheckForTimeOut(&timeout, &ticks)) {
            if (inherited) priority_disinherit_after_timeout(q->holder, q->receivers.highest_priority());
            return errQUEUE_EMPTY;
        }
        // priority_inherit also reports true when the holder was already lifted above its base, so
        // a later time-out still undoes it.
        if (is_mutex(q) && priority_inherit(q->holder)) inherited = true;
        // Queues this task on the receivers and pends the context switch; the next pass checks
        // again after the wake.
        prepare_block(critical, &q->receivers, ticks);
    }
}

}  // namespace
}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize, uint8_t* pucQueueStorage,
                                        StaticQueue_t* pxStaticQueue, uint8_t ucQueueType) {
    api_enter("xQueueGenericCreateStatic");
    return create(pxStaticQueue, uxQueueLength, uxItemSize, pucQueueStorage, ucQueueType);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    api_enter("xQueueCreateMutexStatic");
    QueueHandle_t handle = create(pxStaticQueue, 1, 0, nullptr, ucQueueType);
    // count 1 marks the mutex free; create left it at 0.
    queue_of(handle, "xQueueCreateMutexStatic")->count = 1;  // a new mutex is free
    return handle;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    api_enter("xQueueCreateCountingSemaphoreStatic");
    configASSERT(uxMaxCount > 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t handle = create(pxStaticQueue, uxMaxCount, 0, nullptr, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    // Tokens are the count; length caps how many gives succeed.
    queue_of(handle, "xQueueCreateCountingSemaphoreStatic")->count = uxInitialCount;
    return handle;
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait,
                             BaseType_t xCopyPosition) {
    api_enter("xQueueGenericSend");
    Queue* q = queue_of(xQueue, "xQueueGenericSend");
    configASSERT(!in_isr());
    // Overwrite is only allowed on a length-1 queue.
    configASSERT(xCopyPosition != queueOVERWRITE || q->length == 1);
    TimeOut_t timeout{};
    bool waiting = false;
    for (;;) {
        Critical critical;
        // Overwrite succeeds even when the queue is full.
        if (q->count < q->length || xCopyPosition == queueOVERWRITE) {
            bool yield = copy_in(q, pvItemToQueue, xCopyPosition);
            BaseType_t higher = pdFALSE;
            wake_one(q->receivers, &higher);
            // Switch when the giver just lost an inherited priority or a woken receiver outranks
            // it.
            if (yield || higher) request_switch();
            return pdPASS;
        }
        // A full queue with no wait fails at once, without starting a time-out.
        if (xTicksToWait == 0) return errQUEUE_FULL;
        if (!waiting) {
            vTaskSetTimeOutState(&timeout);
            waiting = true;
        } else if (xTaskCheckForTimeOut(&timeout, &xTicksToWait)) {
            return errQUEUE_FULL;
        }
        // Waits on senders, retried when a receiver takes an item.
        prepare_block(critical, &q->senders, xTicksToWait);
    }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken, BaseType_t xCopyPosition) {
    api_enter("xQueueGenericSendFromISR");
    Queue* q = queue_of(xQueue, "xQueueGenericSendFromISR");
    // Only the holding task may give a mutex back, so an interrupt is refused a held one here
    // rather than by copy_in.
    configASSERT(!(is_mutex(q) && q->holder != nullptr));
    Critical critical;
    if (q->count < q->length || xCopyPosition == queueOVERWRITE) {
        copy_in(q, pvItemToQueue, xCopyPosition);
        // The flag is raised only when the woken task outranks the current one; the handler passes
        // it to its yield.
        wake_one(q->receivers, pxHigherPriorityTaskWoken);
        return pdPASS;
    }
    return errQUEUE_FULL;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    // A null item is accepted only for item_size 0; a queue with items hits copy_in's assertion.
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return receive(xQueue, pvBuffer, xTicksToWait, true, "xQueueReceive");
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return receive(xQueue, pvBuffer, xTicksToWait, false, "xQueuePeek");
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    return receive(xQueue, nullptr, xTicksToWait, true, "xQueueSemaphoreTake");
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    api_enter("xQueueReceiveFromISR");
    Queue* q = queue_of(xQueue, "xQueueReceiveFromISR");
    // Taking a mutex needs a holding task, which an interrupt isn't.
    configASSERT(!is_mutex(q));
    Critical critical;
    if (q->count == 0) return pdFAIL;
    copy_out(q, pvBuffer, true);
    wake_one(q->senders, pxHigherPriorityTaskWoken);
    return pdPASS;
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer) {
    api_enter("xQueuePeekFromISR");
    Queue* q = queue_of(xQueue, "xQueuePeekFromISR");
    Critical critical;
    if (q->count == 0) return pdFAIL;
    copy_out(q, pvBuffer, false);
    return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    api_enter("xQueueTakeMutexRecursive");
    Queue* q = queue_of(xMutex, "xQueueTakeMutexRecursive");
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // Held (count 0) by the caller; before the scheduler starts there is no task and the
    // start-up code is the holder.
    if (q->count == 0 && q->holder == current()) {
        // Nested take: count stays 0, only the depth grows.
        ++q->recursion;
        return pdPASS;
    }
    BaseType_t result = receive(xMutex, nullptr, xTicksToWait, true, "xQueueTakeMutexRecursive");
    // The first successful take starts the depth at 1.
    if (result == pdPASS) q->recursion = 1;
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    api_enter("xQueueGiveMutexRecursive");
    Queue* q = queue_of(xMutex, "xQueueGiveMutexRecursive");
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // Fails when the mutex is free or held by someone else.
    if (q->count != 0 || q->holder != current()) return pdFAIL;
    // The last give releases through the normal send, which drops inherited priority and wakes a
    // waiter; zero ticks suffice because a held mutex always has room.
    if (--q->recursion == 0) xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    api_enter("xQueueGetMutexHolder");
    Queue* q = queue_of(xSemaphore, "xQueueGetMutexHolder");
    // Queues and semaphores report no holder.
    return is_mutex(q) ? handle_of(q->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    api_enter("xQueueGetMutexHolderFromISR");
    Queue* q = queue_of(xSemaphore, "xQueueGetMutexHolderFromISR");
    return is_mutex(q) ? handle_of(q->holder) : nullptr;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    read_enter("uxQueueMessagesWaiting");
    return queue_of(xQueue, "uxQueueMessagesWaiting")->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    read_enter("uxQueueMessagesWaitingFromISR");
    return queue_of(xQueue, "uxQueueMessagesWaitingFromISR")->count;
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    read_enter("uxQueueSpacesAvailable");
    Queue* q = queue_of(xQueue, "uxQueueSpacesAvailable");
    // Remaining room: for a counting semaphore, how many more gives succeed.
    return q->length - q->count;
}

UBaseType_t uxQueueGetQueueLength(QueueHandle_t xQueue) {
    read_enter("uxQueueGetQueueLength");
    return queue_of(xQueue, "uxQueueGetQueueLength")->length;
}

UBaseType_t uxQueueGetQueueItemSize(QueueHandle_t xQueue) {
    read_enter("uxQueueGetQueueItemSize");
    return queue_of(xQueue, "uxQueueGetQueueItemSize")->item_size;
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    api_enter("xQueueGenericReset");
    Queue* q = queue_of(xQueue, "xQueueGenericReset");
    Critical critical;
    // Discards every item and restarts the ring at slot 0.
    q->count = 0;
    q->head = 0;
    // A reset of a queue in use frees room, so one blocked sender is woken.
    if (!xNewQueue) {
        BaseType_t higher = pdFALSE;
        wake_one(q->senders, &higher);
        if (higher) request_switch();
    }
    return pdPASS;
}

void vQueueDelete(QueueHandle_t xQueue) {
    api_enter("vQueueDelete");
    Queue* q = queue_of(xQueue, "vQueueDelete");
    // Later calls with this handle fault in queue_of; the block stays the caller's.
    reinterpret_cast<StaticQueue_t*>(xQueue)->pvKernel = nullptr;
    delete q;
}

}  // extern "C"
