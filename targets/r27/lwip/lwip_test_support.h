// The port's tests: the stack started on the calling thread's behalf, as the start-up
// hook does.
#pragma once

#include "core/semaphore.h"
#include "lwip/tcpip.h"
#include "test/sim_test.h"

namespace lwiptest {

inline void start_stack() {
    static VexoSemaphore* started;
    started = vexo_semaphore_alloc(1, 0);
    tcpip_init([](void*) { EXPECT_EQ(vexo_semaphore_release(started), VexoStatusOk); }, nullptr);
    EXPECT_EQ(vexo_semaphore_acquire(started, 1000), VexoStatusOk);
    vexo_semaphore_free(started);
}

}  // namespace lwiptest
