// The SDKs' assertion hook and the wrapped low-level write: both stop the system.
#include "sl_glue/sl_glue.h"

#include "test/sim_test.h"

namespace {

TEST(SdkHooks, TheAssertionHookStopsWithItsMessage) {
    EXPECT_SIM_HALTED(simtest::run([] { assertEFM("sl_si91x_driver.c", 1234); }), "AssertEFM");
}

TEST(SdkHooks, TheLowLevelWriteStopsTheSystem) {
    EXPECT_SIM_HALTED(simtest::run([] {
        static const char text[] = "to a file descriptor";
        __wrap__write_r(nullptr, 2, text, sizeof text - 1);
    }), "write_r()");
}

}  // namespace
