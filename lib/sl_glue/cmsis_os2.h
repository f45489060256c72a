// The RTOS interface the vendor SDKs are written against (the published CMSIS-RTOS2
// names and types), as small inline functions onto the core runtime. Every identifier
// but a thread's is the core-runtime object itself; a thread created here is a
// VexoThread (its app id inherited from the creator, everything on the firmware heap)
// named by its adapter record.
//
// Results pass through unchanged: osStatus_t equals VexoStatus value for value, and the
// flag options and errors equal the VexoFlag values. The adapter adds no checks of its
// own; a contract violation is the core runtime's fatal stop. Caller-supplied memory in
// the attributes (cb_mem, stack_mem, mq_mem) is never used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/base.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Results and values

typedef enum {
    osOK = VexoStatusOk,
    osError = VexoStatusError,
    osErrorTimeout = VexoStatusErrorTimeout,
    osErrorResource = VexoStatusErrorResource,
    osErrorParameter = VexoStatusErrorParameter,
    osErrorNoMemory = VexoStatusErrorNoMemory,
    osErrorISR = VexoStatusErrorISR,
    osStatusReserved = 0x7FFFFFFF,
} osStatus_t;

typedef enum {
    osKernelInactive = 0,
    osKernelReady = 1,
    osKernelRunning = 2,
    osKernelLocked = 3,
    osKernelSuspended = 4,
    osKernelError = -1,
    osKernelReserved = 0x7FFFFFFF,
} osKernelState_t;

// Priorities, compressed to the core runtime's 32: the value is the thread priority.
typedef enum {
    osPriorityNone = 66,
    osPriorityIdle = 0,
    osPriorityLow = 1,
    osPriorityLow1 = 2,
    osPriorityLow2 = 3,
    osPriorityLow3 = 4,
    osPriorityLow4 = 5,
    osPriorityLow5 = 5,
    osPriorityLow6 = 5,
    osPriorityLow7 = 5,
    osPriorityBelowNormal = 6,
    osPriorityBelowNormal1 = 7,
    osPriorityBelowNormal2 = 8,
    osPriorityBelowNormal3 = 9,
    osPriorityBelowNormal4 = 10,
    osPriorityBelowNormal5 = 10,
    osPriorityBelowNormal6 = 10,
    osPriorityBelowNormal7 = 10,
    osPriorityNormal = 11,
    osPriorityNormal1 = 12,
    osPriorityNormal2 = 13,
    osPriorityNormal3 = 14,
    osPriorityNormal4 = 15,
    osPriorityNormal5 = 15,
    osPriorityNormal6 = 15,
    osPriorityNormal7 = 15,
    osPriorityAboveNormal = 16,
    osPriorityAboveNormal1 = 17,
    osPriorityAboveNormal2 = 18,
    osPriorityAboveNormal3 = 19,
    osPriorityAboveNormal4 = 20,
    osPriorityAboveNormal5 = 20,
    osPriorityAboveNormal6 = 20,
    osPriorityAboveNormal7 = 20,
    osPriorityHigh = 21,
    osPriorityHigh1 = 22,
    osPriorityHigh2 = 23,
    osPriorityHigh3 = 24,
    osPriorityHigh4 = 25,
    osPriorityHigh5 = 25,
    osPriorityHigh6 = 25,
    osPriorityHigh7 = 25,
    osPriorityRealtime = 26,
    osPriorityRealtime1 = 27,
    osPriorityRealtime2 = 28,
    osPriorityRealtime3 = 29,
    osPriorityRealtime4 = 29,
    osPriorityRealtime5 = 29,
    osPriorityRealtime6 = 29,
    osPriorityRealtime7 = 29,
    osPriorityISR = 31,
    osPriorityError = -1,
    osPriorityReserved = 0x7FFFFFFF,
} osPriority_t;

typedef enum {
    osTimerOnce = VexoTimerTypeOnce,
    osTimerPeriodic = VexoTimerTypePeriodic,
} osTimerType_t;

#define osWaitForever VexoWaitForever

#define osFlagsWaitAny ((uint32_t)VexoFlagWaitAny)
#define osFlagsWaitAll ((uint32_t)VexoFlagWaitAll)
#define osFlagsNoClear ((uint32_t)VexoFlagNoClear)
#define osFlagsError ((uint32_t)VexoFlagError)
#define osFlagsErrorUnknown ((uint32_t)VexoFlagErrorUnknown)
#define osFlagsErrorTimeout ((uint32_t)VexoFlagErrorTimeout)
#define osFlagsErrorResource ((uint32_t)VexoFlagErrorResource)
#define osFlagsErrorParameter ((uint32_t)VexoFlagErrorParameter)
#define osFlagsErrorISR ((uint32_t)VexoFlagErrorISR)

// The recursive-mutex attribute bit.
#define osMutexRecursive 0x00000001u
#define osMutexPrioInherit 0x00000002u
#define osMutexRobust 0x00000008u

// ---- Identifiers and attributes

typedef void* osThreadId_t;
typedef void* osMutexId_t;
typedef void* osSemaphoreId_t;
typedef void* osMessageQueueId_t;
typedef void* osEventFlagsId_t;
typedef void* osTimerId_t;

typedef void (*osThreadFunc_t)(void* argument);
typedef void (*osTimerFunc_t)(void* argument);

typedef uint32_t TZ_ModuleId_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* stack_mem;
    uint32_t stack_size;
    osPriority_t priority;
    TZ_ModuleId_t tz_module;
    uint32_t reserved;
} osThreadAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osMutexAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osSemaphoreAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osEventFlagsAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osTimerAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* mq_mem;
    uint32_t mq_size;
} osMessageQueueAttr_t;

// A thread created through the adapter; its identifier is a pointer to this record.
typedef struct VexoThreadAdapter {
    VexoThread* thread;
    osThreadFunc_t callback;
    void* context;
    struct VexoThreadAdapter* next;  // the list of live records
} VexoThreadAdapter;

// Without attributes (or a stack size of 0) a thread gets this stack.
#define VEXO_CMSIS_DEFAULT_STACK_SIZE 1024u

// ---- The thread side, out of line (lib/sl_glue/cmsis_os2.cpp): the list of records
// that tells an adapter identifier from a core-runtime thread identifier.

// The trampoline handed to the thread: runs the record's function, then returns 0.
int32_t vexo_cmsis_thread_callback(void* context);
osThreadId_t vexo_cmsis_thread_new(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr);
// The VexoThreadId named by either kind of identifier: an adapter record's thread, or
// the identifier itself.
VexoThreadId vexo_cmsis_thread_id(osThreadId_t thread_id);
osStatus_t vexo_cmsis_thread_terminate(osThreadId_t thread_id);

// ---- Kernel

static inline osStatus_t osKernelInitialize(void) { return osOK; }

static inline osKernelState_t osKernelGetState(void) {
    return vexo_kernel_is_running() ? osKernelRunning : osKernelLocked;
}

static inline int32_t osKernelLock(void) { return vexo_kernel_lock(); }
static inline int32_t osKernelRestoreLock(int32_t lock) { return vexo_kernel_restore_lock(lock); }
static inline uint32_t osKernelGetTickCount(void) { return vexo_get_tick(); }
static inline uint32_t osKernelGetTickFreq(void) { return vexo_kernel_get_tick_frequency(); }

static inline osStatus_t osDelay(uint32_t ticks) {
    vexo_delay_tick(ticks);
    return osOK;
}

// ---- Threads

static inline osThreadId_t osThreadNew(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr) {
    return vexo_cmsis_thread_new(func, argument, attr);
}

static inline osThreadId_t osThreadGetId(void) { return vexo_thread_get_current_id(); }

static inline osStatus_t osThreadYield(void) {
    vexo_thread_yield();
    return osOK;
}

// Suspends the thread named by either kind of identifier.
static inline osStatus_t osThreadSuspend(osThreadId_t thread_id) {
    vexo_thread_suspend(vexo_cmsis_thread_id(thread_id));
    return osOK;
}

// Ends a thread created by osThreadNew wherever it is (suspended, blocked, or never
// returning) and releases its thread object, its stack and its record.
static inline osStatus_t osThreadTerminate(osThreadId_t thread_id) { return vexo_cmsis_thread_terminate(thread_id); }

// ---- Mutexes

static inline osMutexId_t osMutexNew(const osMutexAttr_t* attr) {
    const bool recursive = attr != NULL && (attr->attr_bits & osMutexRecursive) != 0;
    return vexo_mutex_alloc(recursive ? VexoMutexTypeRecursive : VexoMutexTypeNormal);
}

static inline osStatus_t osMutexAcquire(osMutexId_t mutex_id, uint32_t timeout) {
    return (osStatus_t)vexo_mutex_acquire((VexoMutex*)mutex_id, timeout);
}

static inline osStatus_t osMutexRelease(osMutexId_t mutex_id) {
    return (osStatus_t)vexo_mutex_release((VexoMutex*)mutex_id);
}

static inline osThreadId_t osMutexGetOwner(osMutexId_t mutex_id) { return vexo_mutex_get_owner((VexoMutex*)mutex_id); }

static inline osStatus_t osMutexDelete(osMutexId_t mutex_id) {
    vexo_mutex_free((VexoMutex*)mutex_id);
    return osOK;
}

// ---- Semaphores

static inline osSemaphoreId_t osSemaphoreNew(uint32_t max_count, uint32_t initial_count,
                                             const osSemaphoreAttr_t* attr) {
    (void)attr;
    return vexo_semaphore_alloc(max_count, initial_count);
}

static inline osStatus_t osSemaphoreAcquire(osSemaphoreId_t semaphore_id, uint32_t timeout) {
    return (osStatus_t)vexo_semaphore_acquire((VexoSemaphore*)semaphore_id, timeout);
}

static inline osStatus_t osSemaphoreRelease(osSemaphoreId_t semaphore_id) {
    return (osStatus_t)vexo_semaphore_release((VexoSemaphore*)semaphore_id);
}

static inline uint32_t osSemaphoreGetCount(osSemaphoreId_t semaphore_id) {
    return vexo_semaphore_get_count((VexoSemaphore*)semaphore_id);
}

static inline osStatus_t osSemaphoreDelete(osSemaphoreId_t semaphore_id) {
    vexo_semaphore_free((VexoSemaphore*)semaphore_id);
    return osOK;
}

// ---- Message queues (the priority is neither kept nor reported)

static inline osMessageQueueId_t osMessageQueueNew(uint32_t msg_count, uint32_t msg_size,
                                                   const osMessageQueueAttr_t* attr) {
    (void)attr;
    return vexo_message_queue_alloc(msg_count, msg_size);
}

static inline osStatus_t osMessageQueuePut(osMessageQueueId_t mq_id, const void* msg_ptr, uint8_t msg_prio,
                                           uint32_t timeout) {
    (void)msg_prio;
    return (osStatus_t)vexo_message_queue_put((VexoMessageQueue*)mq_id, msg_ptr, timeout);
}

static inline osStatus_t osMessageQueueGet(osMessageQueueId_t mq_id, void* msg_ptr, uint8_t* msg_prio,
                                           uint32_t timeout) {
    (void)msg_prio;
    return (osStatus_t)vexo_message_queue_get((VexoMessageQueue*)mq_id, msg_ptr, timeout);
}

static inline uint32_t osMessageQueueGetCount(osMessageQueueId_t mq_id) {
    return vexo_message_queue_get_count((VexoMessageQueue*)mq_id);
}

static inline uint32_t osMessageQueueGetSpace(osMessageQueueId_t mq_id) {
    return vexo_message_queue_get_space((VexoMessageQueue*)mq_id);
}

static inline osStatus_t osMessageQueueReset(osMessageQueueId_t mq_id) {
    return (osStatus_t)vexo_message_queue_reset((VexoMessageQueue*)mq_id);
}

static inline osStatus_t osMessageQueueDelete(osMessageQueueId_t mq_id) {
    vexo_message_queue_free((VexoMessageQueue*)mq_id);
    return osOK;
}

// ---- Event flags (bits 0 to 23)

static inline osEventFlagsId_t osEventFlagsNew(const osEventFlagsAttr_t* attr) {
    (void)attr;
    return vexo_event_flag_alloc();
}

static inline uint32_t osEventFlagsSet(osEventFlagsId_t ef_id, uint32_t flags) {
    return vexo_event_flag_set((VexoEventFlag*)ef_id, flags);
}

static inline uint32_t osEventFlagsClear(osEventFlagsId_t ef_id, uint32_t flags) {
    return vexo_event_flag_clear((VexoEventFlag*)ef_id, flags);
}

// The bits set now, read by clearing none.
static inline uint32_t osEventFlagsGet(osEventFlagsId_t ef_id) { return vexo_event_flag_clear((VexoEventFlag*)ef_id, 0); }

static inline uint32_t osEventFlagsWait(osEventFlagsId_t ef_id, uint32_t flags, uint32_t options, uint32_t timeout) {
    return vexo_event_flag_wait((VexoEventFlag*)ef_id, flags, options, timeout);
}

static inline osStatus_t osEventFlagsDelete(osEventFlagsId_t ef_id) {
    vexo_event_flag_free((VexoEventFlag*)ef_id);
    return osOK;
}

// ---- Timers (their functions run on the kernel's timer task)

static inline osTimerId_t osTimerNew(osTimerFunc_t func, osTimerType_t type, void* argument,
                                     const osTimerAttr_t* attr) {
    (void)attr;
    return vexo_timer_alloc(func, (VexoTimerType)type, argument);
}

static inline osStatus_t osTimerStart(osTimerId_t timer_id, uint32_t ticks) {
    return (osStatus_t)vexo_timer_start((VexoTimer*)timer_id, ticks);
}

static inline osStatus_t osTimerStop(osTimerId_t timer_id) { return (osStatus_t)vexo_timer_stop((VexoTimer*)timer_id); }

static inline osStatus_t osTimerDelete(osTimerId_t timer_id) {
    vexo_timer_free((VexoTimer*)timer_id);
    return osOK;
}

#ifdef __cplusplus
}
#endif
