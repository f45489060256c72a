#include "vexo_hal/vexo_hal_os.h"

#include "FreeRTOS.h"
#include "core/memmgr.h"
#include "task.h"

namespace {

constexpr uint32_t kKernelTaskStackBytes = 2048;

}  // namespace

extern "C" {

void vexo_hal_os_tick(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize) {
    *ppxIdleTaskTCBBuffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxIdleTaskStackBuffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(kKernelTaskStackBytes));
    *pulIdleTaskStackSize = kKernelTaskStackBytes / sizeof(StackType_t);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize) {
    *ppxTimerTaskTCBBuffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxTimerTaskStackBuffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(kKernelTaskStackBytes));
    *pulTimerTaskStackSize = kKernelTaskStackBytes / sizeof(StackType_t);
}

}  // extern "C"
