// The network stack's start-up hook: record "network" appears once the stack thread
// runs, and not before.
#include "network/network.h"

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "lwip_port.h"
#include "test/sim_test.h"

namespace {

// The opener, started first, is still blocked after 50 ms with no hook run; once the hook starts,
// it finishes within 10 ms, and the hook thread has stopped by then.
TEST(NetworkStart, OpeningTheRecordWaitsUntilTheStackThreadRuns) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        static volatile bool opened;
        opened = false;
        simtest::spawn("opener", 16, [] {
            // The record carries no object, so the open yields null; it returns only once the
            // record exists.
            EXPECT_EQ(vexo_record_open(RECORD_NETWORK), nullptr);
            EXPECT_NE(lwip_port_get_tcpip_thread(), nullptr);
            opened = true;
        }, 2048);
        vexo_delay_ms(50);
        EXPECT_FALSE(opened);
        VexoThread* hook = vexo_thread_alloc_ex("Hook thread", 512, [](void*) -> int32_t {
            network_on_system_start();
            return 0;
        }, nullptr);
        vexo_thread_start(hook);
        vexo_delay_ms(10);
        EXPECT_TRUE(opened);
        EXPECT_EQ(vexo_thread_get_state(hook), VexoThreadStateStopped);
        vexo_thread_free(hook);
    }));
}

TEST(NetworkStart, TheDoneCallbackWithoutItsSemaphoreStops) {
    // A null argument fails the callback's check and halts the simulation.
    EXPECT_SIM_HALTED(simtest::run([] { network_tcpip_init_done_callback(nullptr); }), "vexo_check failed");
}

}  // namespace
