// Task notifications: per-task slots of a value and a state, set from tasks and handlers,
// waited for with a time limit.
#include "freertos/tasks_i.h"
#include "task.h"

namespace sim::kernel {
namespace {

// The state is marked notified before the action is applied, so a notification with eNoAction and
// a refused no-overwrite still leave it pending. was_waiting reports the state from before the
// call. Example: a slot already notified holding 5, given eSetValueWithoutOverwrite with 9, keeps
// 5 and yields pdFAIL.
void notify_update(Tcb* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                   BaseType_t* result, bool* was_waiting) {
    // The previous value is read before any action, so the caller sees the value this notification
    // replaced.
    if (previous != nullptr) *previous = task->notify_value[index];
    uint8_t before = task->notify_state[index];
    task->notify_state[index] = kNotified;
    *result = pdPASS;
    switch (action) {
        case eSetBits: task->notify_value[index] |= value; break;
        // Unsigned, so a count of 0xFFFFFFFF wraps to 0.
        case eIncrement: ++task->notify_value[index]; break;
        case eSetValueWithOverwrite: task->notify_value[index] = value; break;
        case eSetValueWithoutOverwrite:
            if (before != kNotified) {
                task->notify_value[index] = value;
            } else {
                *result = pdFAIL;
            }
            break;
        case eNoAction: break;
    }
    *was_waiting = before == kWaitingNotification;
}

}  // namespace
}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    api_enter("xTaskGenericNotify");
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTaskToNotify, "xTaskGenericNotify");
    BaseType_t result;
    bool was_waiting;
    Critical critical;
    notify_update(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &result, &was_waiting);
    // A slot can be marked waiting while its task is not asleep: a zero-tick wait, or a waiter
    // preempted between its two critical sections. The state check keeps wake_task for a task that
    // is actually blocked.
    if (was_waiting && task->state == TaskState::Blocked) {
        BaseType_t higher = pdFALSE;
        wake_task(task, true, &higher);
        // The switch takes effect when this critical section ends, and only when the woken task
        // outranks the caller.
        if (higher) request_switch();
    }
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    api_enter("xTaskGenericNotifyFromISR");
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTaskToNotify, "xTaskGenericNotifyFromISR");
    BaseType_t result;
    bool was_waiting;
    Critical critical;
    notify_update(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &result, &was_waiting);
    // Nothing is switched here; the caller passes the flag to portYIELD_FROM_ISR.
    if (was_waiting && task->state == TaskState::Blocked) wake_task(task, true, pxHigherPriorityTaskWoken);
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    // The result is dropped, because an increment cannot fail.
    xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    api_enter("xTaskGenericNotifyWait");
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* cur = s().current;
    {
        Critical critical;
        // When a notification is already pending, the wait neither clears bits on entry nor
        // blocks; it falls through and returns pdTRUE.
        if (cur->notify_state[uxIndexToWaitOn] != kNotified) {
            cur->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
            cur->notify_state[uxIndexToWaitOn] = kWaitingNotification;
            // The switch happens as this inner Critical is destroyed at the closing brace. With 0
            // ticks the task does not block, and the second section sees whatever has arrived
            // since.
            if (xTicksToWait > 0) prepare_block(critical, nullptr, xTicksToWait);
        }
    }
    // The value is reported before the exit clear. Example: notified with 0b1010 and an exit mask
    // of 0b0010, *pulNotificationValue gets 0b1010, the slot keeps 0b1000, and the call returns
    // pdTRUE.
    Critical critical;
    if (pulNotificationValue != nullptr) *pulNotificationValue = cur->notify_value[uxIndexToWaitOn];
    BaseType_t result = pdFALSE;
    if (cur->notify_state[uxIndexToWaitOn] == kNotified) {
        cur->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    // Reset whatever the outcome, so a received notification is consumed and the next wait blocks
    // until another arrives.
    cur->notify_state[uxIndexToWaitOn] = kNotWaiting;
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    api_enter("ulTaskGenericNotifyTake");
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* cur = s().current;
    {
        Critical critical;
        // Take tests the count, not the state: a pending notification whose value is 0 (from
        // eNoAction, for example) does not satisfy it, and the task blocks.
        if (cur->notify_value[uxIndexToWaitOn] == 0) {
            cur->notify_state[uxIndexToWaitOn] = kWaitingNotification;
            if (xTicksToWait > 0) prepare_block(critical, nullptr, xTicksToWait);
        }
    }
    Critical critical;
    uint32_t value = cur->notify_value[uxIndexToWaitOn];
    // Example: with a count of 3, passing xClearCountOnExit as pdFALSE leaves 2 and passing pdTRUE
    // leaves 0; both calls return 3.
    if (value != 0) cur->notify_value[uxIndexToWaitOn] = xClearCountOnExit ? 0 : value - 1;
    cur->notify_state[uxIndexToWaitOn] = kNotWaiting;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    api_enter("xTaskGenericNotifyStateClear");
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTask, "xTaskGenericNotifyStateClear");
    Critical critical;
    // Only a pending notification is cleared. A slot marked waiting is left alone and the call
    // returns pdFAIL.
    if (task->notify_state[uxIndexToClear] == kNotified) {
        task->notify_state[uxIndexToClear] = kNotWaiting;
        return pdPASS;
    }
    return pdFAIL;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    api_enter("ulTaskGenericNotifyValueClear");
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = live_tcb(xTask, "ulTaskGenericNotifyValueClear");
    Critical critical;
    // Returns the value before clearing, so an ulBitsToClear of 0 only reads the value, and all
    // ones reads it and then zeroes it.
    uint32_t before = task->notify_value[uxIndexToClear];
    task->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return before;
}

}  // extern "C"
