// The firmware's start: core runtime and early hardware on the start-up stack, "Init",
// the scheduler, and the stop when the scheduler returns.
#include "FreeRTOS.h"
#include "core/vexo.h"
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

int firmware_main(void);

namespace {

TEST(Boot, TheSchedulerReturningStopsTheSystem) {
    const simtest::Outcome outcome = simtest::run_bare([] {
        // Once the boot has settled, a task ends the scheduler.
        static StaticTask_t block;
        static StackType_t stack[256];
        xTaskCreateStatic(
            [](void*) {
                vTaskDelay(50);
                vTaskEndScheduler();
            },
            "ender", 256, nullptr, 1, stack, &block);
        firmware_main();
    });
    EXPECT_SIM_HALTED(outcome, "Kernel is Dead");
}

TEST(Boot, StartUpCallsOnlyOnTheStartUpStack) {
    EXPECT_SIM_HALTED(simtest::run([] { vexo_init(); }), "vexo_check failed");
    EXPECT_SIM_HALTED(simtest::run([] { vexo_run(); }), "vexo_check failed");
    EXPECT_SIM_HALTED(simtest::run_bare([] {
                          __disable_irq();
                          vexo_init();
                      }),
                      "vexo_check failed");
}

}  // namespace
