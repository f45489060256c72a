// The real-time kernel: types and the configuration this firmware is built with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "system_si91x.h"

typedef uint32_t TickType_t;
typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
typedef uint32_t StackType_t;

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdFAIL pdFALSE
#define pdPASS pdTRUE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_PERIOD_MS ((TickType_t)1)
#define pdMS_TO_TICKS(ms) ((TickType_t)(ms))

// Configuration.
#define configTICK_RATE_HZ 1000u
// The core clock when the scheduler starts (the port programs the tick from it).
#define configCPU_CLOCK_HZ (SystemCoreClock)
#define configMAX_PRIORITIES 32u
#define configMAX_TASK_NAME_LEN 32u
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3u
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3u
#define configTIMER_TASK_PRIORITY 30u
#define configTIMER_QUEUE_LENGTH 16u
#define configTIMER_TASK_STACK_DEPTH 512u
#define configMINIMAL_STACK_SIZE 512u
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configIDLE_TASK_NAME "(-_-)"
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configSUPPORT_STATIC_ALLOCATION 1
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TIMERS 1
#define configUSE_TRACE_FACILITY 1
#define configGENERATE_RUN_TIME_STATS 1
// Interrupts at this priority value or numerically higher (levels 5 to 63) may use the
// interrupt-safe kernel calls; critical sections mask them through BASEPRI.
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x14u
#define configKERNEL_INTERRUPT_PRIORITY 15u
// The tick count the kernel starts from (a build may set it, for instance just below the
// 32-bit wrap).
#ifndef configINITIAL_TICK_COUNT
#define configINITIAL_TICK_COUNT 0u
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The kernel's assertion hook, supplied by the application.
void vAssertCalled(const char* file, int line);

#ifdef __cplusplus
}
#endif

#define configASSERT(x)                          \
    do {                                         \
        if (!(x)) vAssertCalled(__FILE__, __LINE__); \
    } while (0)

// Caller-provided storage for statically created kernel objects. The layouts are the
// kernel's own; callers only reserve the space.
typedef struct xSTATIC_TCB {
    void* pvKernel;
    void* pvLocalStorage[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    char ucName[configMAX_TASK_NAME_LEN];
    uint32_t ulReserved[8];
} StaticTask_t;
