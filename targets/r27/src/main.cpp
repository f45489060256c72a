// The firmware's entry point: the core runtime and the early hardware on the start-up
// stack, then the thread "Init".
#include "core/check.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/vexo.h"
#include "firmware_applications_si917/brimble.h"
#include "vexo_hal/vexo_hal.h"

namespace {

constexpr uint32_t kInitStackBytes = 1024;

}  // namespace

extern "C" int32_t init_task(void* context) {
    (void)context;
    vexo_hal_init();
    brimble_init();
    vexo_background();
}

int main(void) {
    vexo_init();
    vexo_log_set_level(VexoLogLevelDebug);
    vexo_hal_init_early();
    VexoThread* init = vexo_thread_alloc_ex("Init", kInitStackBytes, init_task, nullptr);
    vexo_thread_start(init);
    vexo_run();
    vexo_crash("Kernel is Dead");
}
