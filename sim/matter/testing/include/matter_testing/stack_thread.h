// Work for the stack's thread, from a test or from the simulation's events.
#pragma once

#include <functional>

namespace matter_testing {

// Runs `body` on the stack's thread (with the stack lock) and waits for it. On the
// stack's thread itself (a work item of its own) it runs `body` at once, so a step that
// is already there never waits for itself. Any other thread of the simulated CPU that
// does not hold the stack lock may call it.
void RunOnStackThread(const std::function<void()>& body);

// From an event of the simulation: `body` goes to the stack's thread as one work item
// (the stack's ScheduleWork) and runs there with the stack lock; it must not wait. It is
// handed in as outside input reaches the firmware: the event pends an interrupt line.
// An interrupt may make no call that waits, and the stack's queue takes a post only with
// a wait, so the line's handler defers to the kernel's timer task, which schedules the
// work. When the stack's queue (or the timer task's) refuses it, `refused` runs in an
// event instead. Work items run in the order they were handed in.
void ScheduleFromEvent(std::function<void()> body, std::function<void()> refused);

// From a task (the stack's thread included) or an event: `body` in an event of the
// simulation of its own, now.
void RunInEvent(std::function<void()> body);

}  // namespace matter_testing
