// The interrupt controller: masks, priorities, nesting, and the context switch taken only
// once every handler has ended.
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using namespace simtest::kernel_tests;

// The context switch waits for every handler to end, whatever the handlers' levels: the
// woken task runs in thread mode once the handler that woke it has finished.
TEST(Interrupts, ATaskWokenByAHandlerRunsOnlyAfterTheHandlerEndsWhateverItsLevel) {
    static TaskHandle_t waiter;
    for (uint32_t level : {5u, 14u, 16u, 40u, 63u}) {
        static uint32_t handler_level;
        handler_level = level;
        EXPECT_SIM_OK(simtest::run([] {
            waiter = spawn("waiter", 20, [] {
                xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY);
                trace("task:ipsr" + std::to_string(__get_IPSR()));
            });
            install_irq(kLineA, handler_level, [] {
                BaseType_t woken = pdFALSE;
                xTaskNotifyIndexedFromISR(waiter, 1, 1, eSetBits, &woken);
                portYIELD_FROM_ISR(woken);
                // More work after the request: register accesses are preemption points.
                (void)NVIC_GetPendingIRQ(static_cast<IRQn_Type>(kLineA));
                trace("isr:end");
            });
            NVIC_SetPendingIRQ(kLineA);
            trace("after");
            EXPECT_EQ(trace_joined(), "isr:end,task:ipsr0,after") << "handler level " << handler_level;
        }));
    }
}

TEST(Interrupts, BasepriAtTheSystemCallLevelHoldsBackLevelFiveButNotLevelFour) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLineA, 5, [] { trace("level5"); });
        install_irq(kLineB, 4, [] { trace("level4"); });
        __set_BASEPRI(0x14);
        NVIC_SetPendingIRQ(kLineA);
        NVIC_SetPendingIRQ(kLineB);
        trace("masked");
        __set_BASEPRI(0);
        EXPECT_EQ(trace_joined(), "level4,masked,level5");
    }));
}

TEST(Interrupts, PrimaskHoldsBackEveryHandlerAndAMoreUrgentOneNests) {
    EXPECT_SIM_OK(simtest::run([] {
        install_irq(kLineA, 10, [] {
            trace("a-in");
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLineB));
            trace("a-out");
        });
        install_irq(kLineB, 7, [] { trace("b:" + std::to_string(__get_IPSR())); });
        __disable_irq();
        NVIC_SetPendingIRQ(kLineA);
        trace("masked");
        __enable_irq();
        EXPECT_EQ(trace_joined(), "masked,a-in,b:37,a-out");
    }));
}

}  // namespace
