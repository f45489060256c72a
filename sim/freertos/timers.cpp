// Software timers and the timer service task that runs them. Timer commands and pended
// function calls reach the task through one command queue and are handled in order; the
// task sleeps on that queue until the next expiry.
#include <algorithm>
#include <cstring>
#include <map>

#include "cpu/cpu.h"
#include "freertos/kernel.h"
#include "queue.h"
#include "timers.h"

namespace sim::kernel {
namespace {

// The kinds of command the timer task handles. PendCall is the default in Command, so a command
// filled in only with a function and its parameters is a pended call.
enum class Op : uint8_t { Start, Reset, Stop, ChangePeriod, Delete, PendCall };

// One entry of the command queue. The queue holds items of sizeof(Command), so each send copies
// the whole struct into the queue's storage.
struct Command {
    Op op = Op::PendCall;
    TimerHandle_t timer = nullptr;
    TickType_t period = 0;
    uint64_t issued = 0;  // the tick the command was given at
    PendedFunction_t function = nullptr;
    void* parameter1 = nullptr;
    uint32_t parameter2 = 0;
};

// The kernel side of a timer. It is allocated on the heap by xTimerCreateStatic and reached
// through the caller's StaticTimer_t::pvKernel, and only a Delete command frees it.
struct Timer {
    StaticTimer_t* block = nullptr;
    const char* name = nullptr;
    TickType_t period = 0;
    bool auto_reload = false;
    void* id = nullptr;
    TimerCallbackFunction_t callback = nullptr;
    bool active = false;
    // An unwrapped 64-bit tick, so timers keep their order across the 32-bit wrap of the tick
    // count. It still holds the last expiry after the timer is disarmed.
    uint64_t expiry = 0;
    // This is this timer's node in Service::active. It is valid only while active is true, and
    // disarm erases through it.
    std::multimap<uint64_t, Timer*>::iterator entry;
};

// The timer service's single shared state. The queue's control block and storage sit inside it, so
// they live exactly as long as the Service does.
struct Service {
    StaticQueue_t queue_block{};
    uint8_t queue_storage[configTIMER_QUEUE_LENGTH * sizeof(Command)] = {};
    QueueHandle_t queue = nullptr;
    // The active timers by expiry tick; equal ticks in the order they were armed.
    std::multimap<uint64_t, Timer*> active;
    TaskHandle_t task = nullptr;
};

// Created lazily by service(). Timer creation, sending a command, or creating the timer task can
// be the first use.
Service* the_service = nullptr;

Service& service() {
    if (the_service == nullptr) {
        // Published only once complete: creating the queue is a preemption point.
        auto* created = new Service();
        created->queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), created->queue_storage,
                                            &created->queue_block);
        if (the_service == nullptr) {
            the_service = created;
        } else {
            vQueueDelete(created->queue);
            delete created;
        }
    }
    return *the_service;
}

// A handle is the address of the caller's StaticTimer_t. After a processed Delete its pvKernel is
// null, so the call faults. A Delete that is still queued passes this check.
Timer* timer_of(TimerHandle_t handle, const char* what) {
    if (handle == nullptr) cpu::sim_fault("%s: null timer", what);
    auto* t = static_cast<Timer*>(reinterpret_cast<StaticTimer_t*>(handle)->pvKernel);
    if (t == nullptr) cpu::sim_fault("%s: not a live timer", what);
    return t;
}

// The kernel's tick count, without wrapping.
uint64_t now_ticks() {
    // vTaskSetTimeOutState splits the 64-bit tick count into its upper half (xOverflowCount) and
    // lower half. For example, overflow 1 and time 50 rebuild to 0x1'0000'0032.
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    return (static_cast<uint64_t>(static_cast<uint32_t>(now.xOverflowCount)) << 32) | now.xTimeOnEntering;
}

// Inside a Critical, on the timer task.
void disarm(Service& srv, Timer* t) {
    // Disarming a dormant timer does nothing, which is why Stop on a timer that never started has
    // no effect.
    if (!t->active) return;
    srv.active.erase(t->entry);
    t->active = false;
}

// Disarming first means a timer never has two entries in the map. emplace puts a new key after any
// equal keys already there, which keeps the arming order for equal ticks.
void arm(Service& srv, Timer* t, uint64_t expiry) {
    disarm(srv, t);
    t->expiry = expiry;
    t->entry = srv.active.emplace(expiry, t);
    t->active = true;
}

// Stamping the tick here, and not when the timer task handles the command, makes Start, Reset and
// ChangePeriod count their period from the moment the caller gave the command.
BaseType_t send_command(Command command, TickType_t ticks, bool from_isr, BaseType_t* woken) {
    Service& srv = service();
    command.issued = now_ticks();
    if (from_isr) return xQueueSendToBackFromISR(srv.queue, &command, woken);
    // Only a running scheduler can let the caller wait for room.
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks = 0;
    return xQueueSendToBack(srv.queue, &command, ticks);
}

// timer_of is called only to fault on a null or dead handle. The timer task looks up pvKernel
// again from the handle when the command runs.
BaseType_t timer_command(TimerHandle_t timer, Op op, TickType_t period, TickType_t ticks, bool from_isr,
                         BaseType_t* woken, const char* what) {
    api_enter(what);
    timer_of(timer, what);
    Command command;
    command.op = op;
    command.timer = timer;
    command.period = period;
    return send_command(command, ticks, from_isr, woken);
}

void run_command(Service& srv, const Command& command) {
    // A pended call runs outside the Critical and touches no timer state.
    if (command.op == Op::PendCall) {
        command.function(command.parameter1, command.parameter2);
        return;
    }
    auto* block = reinterpret_cast<StaticTimer_t*>(command.timer);
    auto* t = static_cast<Timer*>(block->pvKernel);
    if (t == nullptr) return;  // deleted by an earlier command
    // The Critical covers all changes to the map and the flags, because other tasks read them
    // under a Critical in the getters below.
    Critical critical;
    switch (command.op) {
        case Op::Start:
        // Start on a running timer re-arms it exactly like Reset. For example, a period of 10
        // started at 0 and reset at 5 expires at 15.
        case Op::Reset: arm(srv, t, command.issued + t->period); break;
        case Op::ChangePeriod:
            // A zero period is caught here, on the timer task when the command is handled, not
            // when xTimerChangePeriod sends it.
            configASSERT(command.period > 0);
            t->period = command.period;
            // This also starts a dormant timer. A period changed to 4 at tick 5 expires at 9.
            arm(srv, t, command.issued + t->period);
            break;
        case Op::Stop: disarm(srv, t); break;
        case Op::Delete:
            disarm(srv, t);
            block->pvKernel = nullptr;
            // Only the Timer is freed; the StaticTimer_t belongs to the caller. Later commands for
            // this handle then stop at the null check above.
            delete t;
            break;
        case Op::PendCall: break;
    }
}

// Runs the callbacks of every timer that is due, in expiry order; an auto-reload timer is
// armed again one period after the expiry it just had, so late callbacks cause no drift.
void run_expired(Service& srv) {
    // Each pass takes the earliest entry under a fresh Critical. The callback itself runs after
    // that Critical has closed.
    for (;;) {
        Timer* t = nullptr;
        {
            Critical critical;
            if (srv.active.empty() || srv.active.begin()->first > now_ticks()) return;
            t = srv.active.begin()->second;
            const uint64_t expired = t->expiry;
            disarm(srv, t);
            // For example, with a period of 10, an expiry at 20 whose callback runs late at 23 is
            // re-armed for 30, not 33. If a timer is late by more than a period, the next pass
            // finds it due again and runs it back to back.
            if (t->auto_reload) arm(srv, t, expired + t->period);
        }
        t->callback(reinterpret_cast<TimerHandle_t>(t->block));
    }
}

// Each loop runs every due timer, then waits for at most one command before checking expiries
// again. Commands are therefore handled in the order they were queued.
void timer_task(void*) {
    Service& srv = service();
    for (;;) {
        run_expired(srv);
        // Until the next expiry (a timed wait), or for ever while no timer runs.
        TickType_t wait = portMAX_DELAY;
        {
            Critical critical;
            const uint64_t now = now_ticks();
            if (!srv.active.empty()) {
                const uint64_t next = srv.active.begin()->first;
                // portMAX_DELAY would mean waiting for ever, so the timed wait is capped one below
                // it. For example, next 1000 and now 990 give a wait of 10. A timer already due
                // gives 0, a poll.
                wait = next <= now ? 0 : static_cast<TickType_t>(std::min<uint64_t>(next - now, portMAX_DELAY - 1u));
            }
        }
        Command command;
        // On a timeout nothing is received, and the loop goes back to run the timers that are now
        // due.
        if (xQueueReceive(srv.queue, &command, wait) == pdPASS) run_command(srv, command);
    }
}

}  // namespace

// The task's control block, stack and depth come from vApplicationGetTimerTaskMemory, and the task
// runs at configTIMER_TASK_PRIORITY.
void timer_task_create() {
    Service& srv = service();
    StaticTask_t* block = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&block, &stack, &depth);
    srv.task = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                                 configTIMER_TASK_PRIORITY, stack, block);
}

}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

// The caller's buffer is zeroed and then points at a new, dormant Timer. The handle is the
// buffer's own address. The name pointer is stored as given, not copied.
TimerHandle_t xTimerCreateStatic(const char* pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction, StaticTimer_t* pxTimerBuffer) {
    api_enter("xTimerCreateStatic");
    configASSERT(pxTimerBuffer != nullptr && pxCallbackFunction != nullptr);
    configASSERT(xTimerPeriodInTicks > 0);
    // This makes sure the command queue exists before any timer can be sent a command.
    service();
    auto* t = new Timer();
    memset(pxTimerBuffer, 0, sizeof *pxTimerBuffer);
    pxTimerBuffer->pvKernel = t;
    t->block = pxTimerBuffer;
    t->name = pcTimerName;
    t->period = xTimerPeriodInTicks;
    t->auto_reload = xAutoReload != pdFALSE;
    t->id = pvTimerID;
    t->callback = pxCallbackFunction;
    return reinterpret_cast<TimerHandle_t>(pxTimerBuffer);
}

// These forms pass a period of 0, because only ChangePeriod reads command.period.
BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return timer_command(xTimer, Op::Start, 0, xTicksToWait, false, nullptr, "xTimerStart");
}

BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return timer_command(xTimer, Op::Stop, 0, xTicksToWait, false, nullptr, "xTimerStop");
}

BaseType_t xTimerReset(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return timer_command(xTimer, Op::Reset, 0, xTicksToWait, false, nullptr, "xTimerReset");
}

BaseType_t xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod, TickType_t xTicksToWait) {
    return timer_command(xTimer, Op::ChangePeriod, xNewPeriod, xTicksToWait, false, nullptr, "xTimerChangePeriod");
}

BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return timer_command(xTimer, Op::Delete, 0, xTicksToWait, false, nullptr, "xTimerDelete");
}

// The interrupt forms never wait for room in the queue. pxHigherPriorityTaskWoken is set by the
// queue send when it wakes a higher-priority task.
BaseType_t xTimerStartFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return timer_command(xTimer, Op::Start, 0, 0, true, pxHigherPriorityTaskWoken, "xTimerStartFromISR");
}

BaseType_t xTimerStopFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return timer_command(xTimer, Op::Stop, 0, 0, true, pxHigherPriorityTaskWoken, "xTimerStopFromISR");
}

BaseType_t xTimerResetFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return timer_command(xTimer, Op::Reset, 0, 0, true, pxHigherPriorityTaskWoken, "xTimerResetFromISR");
}

BaseType_t xTimerChangePeriodFromISR(TimerHandle_t xTimer, TickType_t xNewPeriod,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    return timer_command(xTimer, Op::ChangePeriod, xNewPeriod, 0, true, pxHigherPriorityTaskWoken,
                         "xTimerChangePeriodFromISR");
}

// This reports only commands the timer task has already handled; a command still in the queue is
// not reflected yet.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    api_enter("xTimerIsTimerActive");
    Timer* t = timer_of(xTimer, "xTimerIsTimerActive");
    Critical critical;
    return t->active ? pdTRUE : pdFALSE;
}

void* pvTimerGetTimerID(TimerHandle_t xTimer) {
    api_enter("pvTimerGetTimerID");
    Timer* t = timer_of(xTimer, "pvTimerGetTimerID");
    Critical critical;
    return t->id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    api_enter("vTimerSetTimerID");
    Timer* t = timer_of(xTimer, "vTimerSetTimerID");
    Critical critical;
    t->id = pvNewID;
}

// No Critical is needed here, because name is set only at creation.
const char* pcTimerGetName(TimerHandle_t xTimer) {
    api_enter("pcTimerGetName");
    return timer_of(xTimer, "pcTimerGetName")->name;
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    api_enter("xTimerGetPeriod");
    Timer* t = timer_of(xTimer, "xTimerGetPeriod");
    Critical critical;
    return t->period;
}

// This truncates the 64-bit expiry to a tick count, so it wraps with the count. For example,
// 0xFFFFFF6A + 200 gives 50.
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    api_enter("xTimerGetExpiryTime");
    Timer* t = timer_of(xTimer, "xTimerGetExpiryTime");
    Critical critical;
    return static_cast<TickType_t>(t->expiry);
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) {
    api_enter("xTimerGetReloadMode");
    Timer* t = timer_of(xTimer, "xTimerGetReloadMode");
    Critical critical;
    return t->auto_reload ? pdTRUE : pdFALSE;
}

// The new mode is read the next time run_expired finds this timer due.
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    api_enter("vTimerSetReloadMode");
    Timer* t = timer_of(xTimer, "vTimerSetReloadMode");
    Critical critical;
    t->auto_reload = xAutoReload != pdFALSE;
}

// command.op keeps its PendCall default, and the timer stays null.
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait) {
    api_enter("xTimerPendFunctionCall");
    configASSERT(xFunctionToPend != nullptr);
    Command command;
    command.function = xFunctionToPend;
    command.parameter1 = pvParameter1;
    command.parameter2 = ulParameter2;
    return send_command(command, xTicksToWait, false, nullptr);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken) {
    api_enter("xTimerPendFunctionCallFromISR");
    configASSERT(xFunctionToPend != nullptr);
    Command command;
    command.function = xFunctionToPend;
    command.parameter1 = pvParameter1;
    command.parameter2 = ulParameter2;
    return send_command(command, 0, true, pxHigherPriorityTaskWoken);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    api_enter("xTimerGetTimerDaemonTaskHandle");
    // This holds only once timer_task_create has run.
    configASSERT(service().task != nullptr);
    return service().task;
}

}  // extern "C"
