/*
 * Lets a task sleep until a predicate holds, woken from simulation events through an interrupt
 * line. wake() only pends the waker's line; the shared handler looks up the waker registered for
 * the active line and gives a notification to the task recorded in sleeper_. sleep_until re-checks
 * the predicate after each notification or each tick-bounded timeout. Registration and line setup
 * happen on the first sleep_until, and wake does nothing before that.
 */
#include "freertos/task_waker.h"

#include <algorithm>

#include "core_cm4.h"
#include "cpu/cpu.h"

namespace sim::kernel {

namespace {

constexpr uint32_t kLevel = 7;  // may use the kernel's interrupt-safe calls
constexpr UBaseType_t kSlot = 0;
constexpr uint32_t kFirstLine = 125;
constexpr uint32_t kLines = 3;

TaskWaker* wakers[kLines] = {};

}  // namespace

void TaskWaker::handler() {
    const uint32_t line = __get_IPSR() - 16;
    // A line outside the range, or one with no waker registered, gives null and the handler does
    // nothing.
    TaskWaker* waker = line >= kFirstLine && line < kFirstLine + kLines ? wakers[line - kFirstLine] : nullptr;
    if (waker == nullptr || waker->sleeper_ == nullptr) return;
    BaseType_t woken = pdFALSE;
    vTaskNotifyGiveIndexedFromISR(waker->sleeper_, kSlot, &woken);
    portYIELD_FROM_ISR(woken);
}

void TaskWaker::set_up() {
    configASSERT(line_ >= kFirstLine && line_ < kFirstLine + kLines);
    // The waker is registered before the line is enabled so the first interrupt finds it; a second
    // waker on the same line replaces the first.
    wakers[line_ - kFirstLine] = this;
    const auto line = static_cast<IRQn_Type>(line_);
    cpu::set_vector(16 + line_, handler);
    NVIC_ClearPendingIRQ(line);
    NVIC_SetPriority(line, kLevel);
    NVIC_EnableIRQ(line);
    set_up_ = true;
}

bool TaskWaker::sleep_until(uint32_t timeout_ms, uint32_t step_ms, const std::function<bool()>& done) {
    if (!set_up_) set_up();
    const bool forever = timeout_ms == portMAX_DELAY;
    const uint64_t deadline = cpu::now_us() + uint64_t{timeout_ms} * 1000;
    TaskHandle_t self = xTaskGetCurrentTaskHandle();
    (void)xTaskNotifyStateClearIndexed(self, kSlot);
    sleeper_ = self;
    bool found = false;
    for (;;) {
        if (done()) {
            found = true;
            break;
        }
        const uint64_t now = cpu::now_us();
        if (!forever && now >= deadline) break;
        // Whole ticks up to the deadline (at least one): a wake ends the sleep earlier.
        uint64_t ticks = forever ? portMAX_DELAY : (deadline - now + 999) / 1000;
        // With a limit of 100 and a step of 4, each wait lasts at most 4 ticks, so a change that
        // no wake reports is still seen within a step.
        if (step_ms != 0) ticks = std::min<uint64_t>(ticks, step_ms);
        (void)ulTaskNotifyTakeIndexed(kSlot, pdTRUE, static_cast<TickType_t>(ticks));
    }
    // sleeper_ is cleared first so later wakes stop pending the line; then the slot is cleared so
    // a give that came after the last check does not cut the next sleep short.
    sleeper_ = nullptr;
    (void)ulTaskNotifyValueClearIndexed(self, kSlot, UINT32_MAX);
    (void)xTaskNotifyStateClearIndexed(self, kSlot);
    return found;
}

void TaskWaker::wake() {
    // This only pends the line, which makes it callable where no kernel call may be made; the
    // notification is given later, when the handler runs.
    if (set_up_ && sleeper_ != nullptr) NVIC_SetPendingIRQ(static_cast<IRQn_Type>(line_));
}

}  // namespace sim::kernel
