// The real-time kernel: tasks, scheduler control, notifications.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque to callers; the kernel works on the task record behind the handle.
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;
typedef void (*TaskFunction_t)(void*);

// The states eTaskGetState reports and TaskStatus_t carries; eRunning is the calling task itself.
typedef enum {
    eRunning = 0,
    eReady,
    eBlocked,
    eSuspended,
    eDeleted,
    eInvalid
} eTaskState;

// How a notification changes the slot's value: eSetBits ORs ulValue in, eIncrement adds one and
// ignores ulValue, eSetValueWithOverwrite replaces it, eSetValueWithoutOverwrite replaces it only
// when no notification is pending and otherwise fails, and eNoAction only marks the slot notified.
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite
} eNotifyAction;

// One entry per task as filled by uxTaskGetSystemState; ulRunTimeCounter is kept because
// configGENERATE_RUN_TIME_STATS is 1.
typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    uint32_t ulRunTimeCounter;
    StackType_t* pxStackBase;
    StackType_t* pxEndOfStack;
    uint32_t usStackHighWaterMark;
} TaskStatus_t;

// A snapshot taken by vTaskSetTimeOutState and checked by xTaskCheckForTimeOut. The overflow count
// lets a wait span a wrap of the 32-bit tick count, which configINITIAL_TICK_COUNT may place just
// after start.
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

// taskSCHEDULER_SUSPENDED is 0, so compare the result of xTaskGetSchedulerState with these
// constants rather than testing it as a truth value.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define tskIDLE_PRIORITY ((UBaseType_t)0)

// ulStackDepth counts StackType_t entries (32-bit words), not bytes. Both buffers are the caller's
// and must outlive the task. uxPriority must be below configMAX_PRIORITIES (32).
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer);
void vTaskDelete(TaskHandle_t xTaskToDelete);
void vTaskDelay(TickType_t xTicksToDelay);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
eTaskState eTaskGetState(TaskHandle_t xTask);

// Starting asks the application for the idle task's memory through vApplicationGetIdleTaskMemory,
// and the timer service task is created at the same time.
void vTaskStartScheduler(void);
// Stops the scheduler: vTaskStartScheduler returns to its caller.
void vTaskEndScheduler(void);
// Suspending the scheduler stops task switches but leaves interrupts on; each suspend must be
// matched by a resume.
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
// xIndex must be below configNUM_THREAD_LOCAL_STORAGE_POINTERS, which is 3.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);
UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 uint32_t* pulTotalRunTime);
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);

// The index must be below configTASK_NOTIFICATION_ARRAY_ENTRIES (3). Only
// eSetValueWithoutOverwrite on a slot that already holds a pending notification returns pdFAIL. A
// task waiting on that slot is woken either way.
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
// Returns the count as it was before it was cleared or decremented. A wait that times out with the
// count still 0 returns 0.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
// Drops a pending notification on the slot without touching its value; pdFAIL when none was
// pending.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear);

// The forms without Indexed all use slot 0.
#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotify(t, v, a) xTaskGenericNotify((t), 0, (v), (a), NULL)
#define xTaskNotifyAndQueryIndexed(t, i, v, a, p) xTaskGenericNotify((t), (i), (v), (a), (p))
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyAndQueryIndexedFromISR(t, i, v, a, p, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), (p), (w))
#define xTaskNotifyWaitIndexed(i, ce, cx, v, t) xTaskGenericNotifyWait((i), (ce), (cx), (v), (t))
#define xTaskNotifyWait(ce, cx, v, t) xTaskGenericNotifyWait(0, (ce), (cx), (v), (t))
// A give is an increment with a value of 0, so it never fails.
#define xTaskNotifyGiveIndexed(t, i) xTaskGenericNotify((t), (i), 0, eIncrement, NULL)
#define vTaskNotifyGiveIndexedFromISR(t, i, w) vTaskGenericNotifyGiveFromISR((t), (i), (w))
#define ulTaskNotifyTakeIndexed(i, c, t) ulTaskGenericNotifyTake((i), (c), (t))
#define xTaskNotifyStateClearIndexed(t, i) xTaskGenericNotifyStateClear((t), (i))
#define ulTaskNotifyValueClearIndexed(t, i, b) ulTaskGenericNotifyValueClear((t), (i), (b))

// Critical sections and yields (the port layer).
void vPortEnterCritical(void);
void vPortExitCritical(void);
// Returns the mask in force before the raise; that value must be passed back to vPortSetBASEPRI to
// end the interrupt critical section, which lets critical sections nest.
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMask);
void vPortYield(void);
// From an interrupt the switch is only requested; it happens when the interrupt returns.
void vPortYieldFromISR(BaseType_t xSwitchRequired);
// The tick interrupt; at configTICK_RATE_HZ 1000 one tick is 1 ms, which is why pdMS_TO_TICKS
// passes its value through unchanged.
void xPortSysTickHandler(void);

#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
#define taskENTER_CRITICAL_FROM_ISR() ulPortRaiseBASEPRI()
#define taskEXIT_CRITICAL_FROM_ISR(x) vPortSetBASEPRI(x)
#define taskYIELD() vPortYield()
#define portYIELD() vPortYield()
#define portYIELD_FROM_ISR(x) vPortYieldFromISR(x)
#define portEND_SWITCHING_ISR(x) vPortYieldFromISR(x)

// Memory for the kernel's own tasks, supplied by the application.
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
// The timer task's stack size should match configTIMER_TASK_STACK_DEPTH (512 words).
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif
