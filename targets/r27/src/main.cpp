// The firmware's entry point.
#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/log.h"
#include "task.h"
#include "vexo_hal/vexo_hal_cortex.h"

namespace {

constexpr uint32_t kInitStackBytes = 1024;
constexpr UBaseType_t kInitPriority = 16;

void init_thread(void*) {
    for (;;) vTaskDelay(portMAX_DELAY);
}

}  // namespace

int main(void) {
    vexo_log_init();
    vexo_hal_cortex_init_early();
    auto* block = static_cast<StaticTask_t*>(malloc(sizeof(StaticTask_t)));
    auto* stack = static_cast<StackType_t*>(malloc(kInitStackBytes));
    xTaskCreateStatic(init_thread, "Init", kInitStackBytes / sizeof(StackType_t), nullptr, kInitPriority, stack, block);
    vTaskStartScheduler();
    vexo_crash("Kernel is Dead");
}
