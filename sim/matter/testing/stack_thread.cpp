#include "matter_testing/stack_thread.h"

#include <deque>
#include <memory>
#include <utility>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/semaphore.h"
#include "core_cm4.h"
#include "cpu/cpu.h"
#include "matter/platform/platform_manager.h"
#include "task.h"
#include "timers.h"

namespace matter_testing {

using namespace chip;

namespace {

struct StackWork {
    const std::function<void()>* body;
    VexoSemaphore* done;
};

// The interrupt line of work handed in from events (no peripheral of the chip uses it)
// and its level, at which the kernel's interrupt-safe calls may be made.
constexpr uint32_t kLine = 126;
constexpr uint32_t kLevel = 7;

struct Handed {
    std::function<void()> body;
    std::function<void()> refused;
};

std::deque<Handed>& handed() {
    static std::deque<Handed> work;
    return work;
}
bool g_line_set_up = false;
// The timer task has a call pending that takes every handed item.
bool g_pended = false;

void refuse(Handed& work) {
    if (work.refused) RunInEvent(std::move(work.refused));
}

// On the stack's thread.
void run_handed(intptr_t arg) {
    const std::unique_ptr<Handed> work(reinterpret_cast<Handed*>(arg));
    work->body();
}

// On the kernel's timer task: each handed item becomes a work item of the stack.
void schedule_handed(void*, uint32_t) {
    for (;;) {
        taskENTER_CRITICAL();
        if (handed().empty()) {
            g_pended = false;
            taskEXIT_CRITICAL();
            return;
        }
        auto* work = new Handed(std::move(handed().front()));
        handed().pop_front();
        taskEXIT_CRITICAL();
        if (DeviceLayer::PlatformMgr().ScheduleWork(run_handed, reinterpret_cast<intptr_t>(work)) != CHIP_NO_ERROR) {
            refuse(*work);
            delete work;
        }
    }
}

void line_handler() {
    if (g_pended || handed().empty()) return;
    BaseType_t woken = pdFALSE;
    if (xTimerPendFunctionCallFromISR(schedule_handed, nullptr, 0, &woken) == pdPASS) {
        g_pended = true;
    } else {
        while (!handed().empty()) {
            refuse(handed().front());
            handed().pop_front();
        }
    }
    portYIELD_FROM_ISR(woken);
}

void set_up_line() {
    const auto line = static_cast<IRQn_Type>(kLine);
    sim::cpu::set_vector(16 + kLine, line_handler);
    NVIC_ClearPendingIRQ(line);
    NVIC_SetPriority(line, kLevel);
    NVIC_EnableIRQ(line);
    g_line_set_up = true;
}

}  // namespace

void RunOnStackThread(const std::function<void()>& body) {
    if (DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread()) {
        body();
        return;
    }
    StackWork work{&body, vexo_semaphore_alloc(1, 0)};
    StackWork* pointer = &work;
    vexo_check(DeviceLayer::PlatformMgr().ScheduleLambda([pointer] {
        (*pointer->body)();
        vexo_check(vexo_semaphore_release(pointer->done) == VexoStatusOk);
    }) == CHIP_NO_ERROR);
    vexo_check(vexo_semaphore_acquire(work.done, VexoWaitForever) == VexoStatusOk);
    vexo_semaphore_free(work.done);
}

void ScheduleFromEvent(std::function<void()> body, std::function<void()> refused) {
    if (!g_line_set_up) set_up_line();
    handed().push_back(Handed{std::move(body), std::move(refused)});
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
}

void RunInEvent(std::function<void()> body) { (void)sim::cpu::event_at(sim::cpu::cycles(), std::move(body)); }

}  // namespace matter_testing
