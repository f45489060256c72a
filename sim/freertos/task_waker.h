// A task of the simulated CPU that sleeps until something of the simulation happens, or
// its time runs out. The models deliver in events of their own, where no kernel call may
// be made: a wake pends the waker's interrupt line, whose handler wakes the sleeping task
// through a notification slot the firmware leaves alone.
//
// The lines, none of which a peripheral of the chip uses: one per waker, each set up the
// first time it is used.
//   125 the main processor's stand-in (a frame has come)
//   126 taken by work handed from events to the Matter stack's thread
//       (matter_testing/stack_thread.h), not by a waker
//   127 the simulated phone (it has heard something)
#pragma once

#include <cstdint>
#include <functional>

#include "FreeRTOS.h"
#include "task.h"

namespace sim::kernel {

class TaskWaker {
public:
    explicit TaskWaker(uint32_t line) : line_(line) {}
    TaskWaker(const TaskWaker&) = delete;
    TaskWaker& operator=(const TaskWaker&) = delete;

    // On a task: returns true once `done` holds, false once `timeout_ms` passed
    // (portMAX_DELAY: never). Between checks it sleeps until wake() or, when `step_ms` is
    // not 0, at most `step_ms` ticks.
    bool sleep_until(uint32_t timeout_ms, uint32_t step_ms, const std::function<bool()>& done);
    // From an event or a task: wakes the task sleeping in sleep_until(), if one does.
    void wake();
    bool sleeping() const { return sleeper_ != nullptr; }

private:
    static void handler();
    void set_up();

    uint32_t line_;
    bool set_up_ = false;
    TaskHandle_t sleeper_ = nullptr;
};

}  // namespace sim::kernel
