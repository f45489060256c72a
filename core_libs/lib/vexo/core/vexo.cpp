#include "core/vexo.h"

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_cm4.h"
#include "task.h"

namespace {

// Only on the start-up stack: not in an interrupt, not masked, not after the start.
void check_start_up_context(void) {
    vexo_check(!vexo_kernel_is_isr());
    vexo_check(!vexo_kernel_is_masked());
    vexo_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

extern "C" {

void vexo_init(void) {
    check_start_up_context();
    vexo_thread_init();
    vexo_log_init();
    vexo_record_init();
}

void vexo_run(void) {
    check_start_up_context();
    vTaskStartScheduler();
}

void vexo_background(void) { vexo_thread_scrub(); }

}  // extern "C"
