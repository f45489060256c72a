// Test support for the waitables: the execution contexts they are called from, and a
// stand-in subscriber that sits directly in a link's slots and records which of them
// each notification reached.
#pragma once

#include <functional>
#include <string>

#include "core/event_loop_link.h"
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

namespace synctest {

// Runs `body` in the handler of an interrupt at a level that may call the kernel, and
// returns once the handler has.
inline void in_interrupt(const std::function<void()>& body) {
    constexpr uint32_t kLine = 24;
    static std::function<void()> pending;
    pending = body;
    simtest::install_irq(kLine, 10, [] { pending(); });
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
}

// Runs `body` on the calling thread with interrupts masked (PRIMASK set).
inline void masked(const std::function<void()>& body) {
    __disable_irq();
    body();
    __enable_irq();
}

// Runs `body` on the calling thread with the scheduler suspended.
inline void suspended(const std::function<void()>& body) {
    vTaskSuspendAll();
    body();
    (void)xTaskResumeAll();
}

// The probe's subscriber: installs it in the link's In and Out slots (either may be
// left empty) or removes it.
void attach(VexoEventLoopLink* link, bool in = true, bool out = true);
void detach(VexoEventLoopLink* link);

// The notifications that reached the probe since the last call ("In" or "Out", joined
// by ","), and forgets them.
std::string notified();

// Called on every notification that reaches the probe, inside the link's notify.
void on_notify(std::function<void()> hook);

}  // namespace synctest
