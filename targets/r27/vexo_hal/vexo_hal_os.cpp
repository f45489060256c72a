/*
 * Supplies the kernel's board hooks: a fixed boot mode, an init that only logs, a tick that passes
 * on to the kernel's SysTick handling once the scheduler has started, and memory for the kernel's
 * idle and timer tasks taken from the memory pool. The two memory callbacks are the kernel's
 * static-allocation hooks, and each hands out a task control block and a stack of
 * kKernelTaskStackBytes.
 */
#include "vexo_hal/vexo_hal_os.h"

#include "vexo_hal/vexo_hal.h"

#include "FreeRTOS.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "task.h"

namespace {

// Given in bytes, while the kernel takes the stack depth in StackType_t units: 512 when
// StackType_t is four bytes.
constexpr uint32_t kKernelTaskStackBytes = 2048;

}  // namespace

extern "C" {

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void) { return VexoHalRtcBootModeDummy; }

void vexo_hal_os_init(void) { vexo_log_print_format(VexoLogLevelInfo, "VexoHalOs", "Init OK"); }

void vexo_hal_os_tick(void) {
    // Ticks that arrive before the scheduler starts are dropped.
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
