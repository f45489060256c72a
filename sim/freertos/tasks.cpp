// The kernel's task services on the simulated CPU: creation and deletion, suspension,
// priorities, the scheduler's start, end and suspension, names and handles, thread-local
// storage, statistics.
#include <algorithm>
#include <cstring>

#include "core_cm4.h"
#include "cpu/cpu.h"
#include "freertos/tasks_i.h"
#include "task.h"

namespace sim::kernel {
namespace {

// Each task's context starts here, so the record must outlive the context; the record is freed
// only once its references drop to zero.
void task_entry(Tcb* task) {
    task->entry(task->parameter);
    // A task must never return from its function.
    configASSERT(false);
    // If the assertion returns, the task parks itself, and a resume just suspends it again.
    for (;;) vTaskSuspend(nullptr);
}

}  // namespace

void task_retain(Tcb* task) { ++task->references; }

// Each kernel object that names a task holds a reference, and the scheduler holds the first; the
// record is freed only at the last release, which must come after deletion.
void task_release(Tcb* task) {
    configASSERT(task->references > 0);
    if (--task->references == 0) {
        configASSERT(task->state == TaskState::Deleted);
        delete task;
    }
}

void idle_pass() {
    // Other tasks at the idle priority get the processor first.
    if (s().ready[tskIDLE_PRIORITY].size() > 1) {
        vPortYield();
    } else {
        // No other idle-priority work exists, so the CPU waits for the next interrupt.
        __WFI();
    }
}
}  // namespace sim::kernel

using namespace sim;
using namespace sim::kernel;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer) {
    api_enter("xTaskCreateStatic");
    configASSERT(pxTaskBuffer != nullptr && puxStackBuffer != nullptr && pxTaskCode != nullptr);
    configASSERT(!in_isr());
    // With N priorities, a request of N or more becomes N − 1 instead of failing.
    if (uxPriority >= configMAX_PRIORITIES) uxPriority = configMAX_PRIORITIES - 1;
    Scheduler& k = s();
    auto* task = new Tcb();
    // The block is zeroed so its name and storage pointers start empty; a null name leaves the
    // name empty.
    memset(pxTaskBuffer, 0, sizeof *pxTaskBuffer);
    pxTaskBuffer->pvKernel = task;
    if (pcName != nullptr) {
        // Long names keep only their first configMAX_TASK_NAME_LEN − 1 characters, and the
        // terminator is always written.
        strncpy(pxTaskBuffer->ucName, pcName, configMAX_TASK_NAME_LEN - 1);
        pxTaskBuffer->ucName[configMAX_TASK_NAME_LEN - 1] = '\0';
    }
    task->block = pxTaskBuffer;
    task->entry = pxTaskCode;
    task->parameter = pvParameters;
    task->priority = task->base_priority = uxPriority;
    task->number = k.next_number++;
    task->stack = puxStackBuffer;
    task->stack_depth = ulStackDepth;
    task->context = cpu::context_create([task] { task_entry(task); }, pxTaskBuffer->ucName);
    // The depth is in stack words, so 512 four-byte words give a 2048-byte stack.
    cpu::context_set_stack_size(task->context, ulStackDepth * static_cast<uint32_t>(sizeof(StackType_t)));
    {
        Critical critical;
        k.tasks.push_back(task);
        add_ready(task);
        // Before the scheduler starts, a new task is only queued; after that, it preempts only a
        // task of strictly lower priority.
        if (k.started && k.current != nullptr && task->priority > k.current->priority) request_switch();
    }
    // The handle is the caller's block, not the record; pvKernel is what links the two.
    return reinterpret_cast<TaskHandle_t>(pxTaskBuffer);
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    api_enter("vTaskDelete");
    Scheduler& k = s();
    Tcb* task = live_tcb(xTaskToDelete, "vTaskDelete");
    {
        Critical critical;
        remove_ready(task);
        remove_delayed(task);
        remove_waiter(task);
        k.tasks.erase(std::remove(k.tasks.begin(), k.tasks.end(), task), k.tasks.end());
        // The record stays while kernel objects name it (a mutex it held when it was
        // deleted); the scheduler lets go of it here, or once it has switched away from
        // a task that deleted itself.
        task->state = TaskState::Deleted;
        // Detaches the block from the record; the block itself stays with the caller, and its name
        // and storage pointers can still be read.
        task->block->pvKernel = nullptr;
        // A task that deletes itself cannot tear down the context it runs on, so it pends a switch
        // and the scheduler releases it afterwards; this needs the scheduler not suspended.
        if (task == k.current) {
            configASSERT(k.suspended == 0);
            cpu::set_pending(cpu::kExceptionPendSV, true);
        } else {
            // The record is freed here only when no kernel object still holds a reference, for
            // example a mutex the task held.
            cpu::context_kill(task->context);
            task_release(task);
        }
    }
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    api_enter("vTaskSuspend");
    Scheduler& k = s();
    Tcb* task = live_tcb(xTaskToSuspend, "vTaskSuspend");
    Critical critical;
    remove_ready(task);
    remove_delayed(task);
    remove_waiter(task);
    task->state = TaskState::Suspended;
    // A suspended task is left marked as waiting on no notification slot.
    for (auto& state : task->notify_state) {
        if (state == kWaitingNotification) state = kNotWaiting;
    }
    if (task == k.current) {
        configASSERT(k.suspended == 0);
        cpu::set_pending(cpu::kExceptionPendSV, true);
    }
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    api_enter("vTaskResume");
    Tcb* task = live_tcb(xTaskToResume, "vTaskResume");
    Critical critical;
    // Resuming a task that is not suspended does nothing; the switch check assumes a current task
    // exists.
    if (task->state == TaskState::Suspended) {
        add_ready(task);
        if (task->priority > s().current->priority) request_switch();
    }
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    api_enter("xTaskResumeFromISR");
    Tcb* task = live_tcb(xTaskToResume, "xTaskResumeFromISR");
    Critical critical;
    BaseType_t yield = pdFALSE;
    if (task->state == TaskState::Suspended) {
        add_ready(task);
        // Unlike vTaskResume, an equal priority also counts, and no switch is made here: the flag
        // makes the caller yield on exit, and xTaskResumeAll also honours it.
        if (s().current != nullptr && task->priority >= s().current->priority) {
            yield = pdTRUE;
            s().yield_pending = true;
        }
    }
    return yield;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    api_enter("uxTaskPriorityGet");
    return live_tcb(xTask, "uxTaskPriorityGet")->priority;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    api_enter("vTaskPrioritySet");
    if (uxNewPriority >= configMAX_PRIORITIES) uxNewPriority = configMAX_PRIORITIES - 1;
    Tcb* task = live_tcb(xTask, "vTaskPrioritySet");
    Critical critical;
    // While a task holds an inherited priority only its base changes.
    bool inherited = task->priority != task->base_priority;
    if (!inherited || uxNewPriority > task->priority) change_priority(task, uxNewPriority);
    task->base_priority = uxNewPriority;
    // A switch is requested after any change, since a lowered current task or a raised other task
    // may now need to run.
    request_switch();
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    api_enter("eTaskGetState");
    Tcb* task = tcb_of(xTask);
    if (task == nullptr) return eDeleted;
    // The current task reports running whatever its state field holds, as in uxTaskGetSystemState.
    if (task == s().current) return eRunning;
    switch (task->state) {
        case TaskState::Ready: return eReady;
        case TaskState::Blocked: return eBlocked;
        case TaskState::Suspended: return eSuspended;
        case TaskState::Deleted: return eDeleted;
    }
    return eInvalid;
}

void vTaskStartScheduler(void) {
    api_enter("vTaskStartScheduler");
    Scheduler& k = s();
    configASSERT(!k.started);
    cpu::KernelHooks hooks;
    hooks.dump = dump_tasks;
    hooks.has_timed_wait = has_timed_wait;
    hooks.idle_ticks = idle_ticks;
    hooks.step_ticks = step_ticks;
    cpu::set_kernel_hooks(hooks);

    StaticTask_t* idle_block = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    // The application supplies the idle task's block and stack; the idle task is created through
    // the same path as any task.
    vApplicationGetIdleTaskMemory(&idle_block, &idle_stack, &idle_depth);
    TaskHandle_t idle = xTaskCreateStatic(
        [](void*) {
            for (;;) idle_pass();
        },
        configIDLE_TASK_NAME, idle_depth, nullptr, tskIDLE_PRIORITY, idle_stack, idle_block);
    k.idle = tcb_of(idle);

    // The timer task is created only when this hook is set.
    if (timer_task_create) timer_task_create();

    // The kernel's own exceptions at the lowest level in use; the tick at 1 kHz.
    NVIC_SetPriority(PendSV_IRQn, configKERNEL_INTERRUPT_PRIORITY);
    NVIC_SetPriority(SysTick_IRQn, configKERNEL_INTERRUPT_PRIORITY);
    SysTick->CTRL = 0;
    SysTick->VAL = 0;
    // SysTick counts from LOAD down to 0, so one period is LOAD + 1 cycles; a 64 MHz clock at 1000
    // Hz gives 63999.
    SysTick->LOAD = configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;

    k.started = true;
    // Run-time accounting starts from this cycle count.
    k.reset_context = cpu::context_current();
    k.switched_in_at = cpu::cycles();
    // Exceptions are unmasked so the pended PendSV can be taken at the preemption point.
    cpu::set_primask(false);
    cpu::set_basepri(0);
    // The first switch: the reset context hands over and never runs again.
    cpu::set_pending(cpu::kExceptionPendSV, true);
    // Control returns here only when vTaskEndScheduler switches back to this context, which sets
    // ending first; the tick is then stopped.
    cpu::preemption_point();
    if (!k.ending) cpu::sim_fault("the reset context ran again after the scheduler started");
    SysTick->CTRL = 0;
}

void vTaskEndScheduler(void) {
    api_enter("vTaskEndScheduler");
    Scheduler& k = s();
    configASSERT(k.started && !in_isr());
    k.ending = true;
    // The pended switch returns to the reset context, so the calling task is not expected to run
    // again; reaching the next line is a simulator fault.
    cpu::set_pending(cpu::kExceptionPendSV, true);
    cpu::preemption_point();
    cpu::sim_fault("a task ran after the scheduler ended");
}

void vTaskSuspendAll(void) {
    api_enter("vTaskSuspendAll");
    // Calls nest, and each one needs a matching xTaskResumeAll before tasks switch again.
    ++s().suspended;
}

BaseType_t xTaskResumeAll(void) {
    api_enter("xTaskResumeAll");
    Scheduler& k = s();
    configASSERT(k.suspended > 0);
    BaseType_t yielded = pdFALSE;
    {
        Critical critical;
        --k.suspended;
        if (k.suspended == 0 && k.started) {
            // Ticks that fell while suspended are replayed one at a time, so three pended ticks
            // mean three increment_tick calls; any that calls for a switch sets the flag.
            while (k.pended_ticks > 0) {
                --k.pended_ticks;
                if (increment_tick()) k.yield_pending = true;
            }
            // The flag may also have been set by interrupts during suspension; a nested resume, or
            // one before the start, returns pdFALSE.
            if (k.yield_pending) {
                yielded = pdTRUE;
                cpu::set_pending(cpu::kExceptionPendSV, true);
            }
        }
    }
    return yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    cpu::fast::require_token("xTaskGetSchedulerState");
    if (!s().started) return taskSCHEDULER_NOT_STARTED;
    return s().suspended > 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    cpu::require_token("uxTaskGetNumberOfTasks");
    return static_cast<UBaseType_t>(s().tasks.size());
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    cpu::require_token("pcTaskGetName");
    if (xTaskToQuery == nullptr) {
        configASSERT(s().current != nullptr);
        return s().current->block->ucName;
    }
    // The name is read straight from the block, so this still works for a deleted task whose block
    // remains.
    return reinterpret_cast<StaticTask_t*>(xTaskToQuery)->ucName;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    cpu::require_token("xTaskGetCurrentTaskHandle");
    return handle_of(s().current);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    cpu::require_token("xTaskGetIdleTaskHandle");
    return handle_of(s().idle);
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    api_enter("uxTaskGetStackHighWaterMark");
    Tcb* task = live_tcb(xTask, "uxTaskGetStackHighWaterMark");
    // Free bytes are reported in stack words, so 1000 free bytes gives 250.
    return cpu::context_stack_free(task->context) / sizeof(StackType_t);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    cpu::require_token("vTaskSetThreadLocalStoragePointer");
    if (xIndex < 0 || xIndex >= static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS)) return;
    // A null handle means the current task; an index out of range is ignored without a write.
    StaticTask_t* block = xTaskToSet ? reinterpret_cast<StaticTask_t*>(xTaskToSet) : s().current->block;
    block->pvLocalStorage[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    cpu::require_token("pvTaskGetThreadLocalStoragePointer");
    if (xIndex < 0 || xIndex >= static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS)) return nullptr;
    // With no task running yet, a null query returns null instead of reading through a null
    // record.
    if (xTaskToQuery == nullptr && s().current == nullptr) return nullptr;
    StaticTask_t* block = xTaskToQuery ? reinterpret_cast<StaticTask_t*>(xTaskToQuery) : s().current->block;
    return block->pvLocalStorage[xIndex];
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 uint32_t* pulTotalRunTime) {
    api_enter("uxTaskGetSystemState");
    Scheduler& k = s();
    // An array shorter than the task list gets nothing written, and the count is 0.
    if (uxArraySize < k.tasks.size()) return 0;
    // Brings the running task's run_time up to date before it is copied.
    account_run_time();
    UBaseType_t n = 0;
    for (Tcb* t : k.tasks) {
        TaskStatus_t& st = pxTaskStatusArray[n++];
        st.xHandle = handle_of(t);
        st.pcTaskName = t->block->ucName;
        st.xTaskNumber = t->number;
        st.eCurrentState = t == k.current                    ? eRunning
                           : t->state == TaskState::Ready     ? eReady
                           : t->state == TaskState::Blocked   ? eBlocked
                           : t->state == TaskState::Suspended ? eSuspended
                                                              : eDeleted;
        st.uxCurrentPriority = t->priority;
        st.uxBasePriority = t->base_priority;
        st.ulRunTimeCounter = t->run_time;
        st.pxStackBase = t->stack;
        // The end is the last word, so a depth of 512 gives base + 511 and a depth of 0 gives the
        // base.
        st.pxEndOfStack = t->stack + (t->stack_depth > 0 ? t->stack_depth - 1 : 0);
        st.usStackHighWaterMark = cpu::context_stack_free(t->context) / sizeof(StackType_t);
    }
    // The total is the CPU cycle count cut to 32 bits, so it wraps on long runs.
    if (pulTotalRunTime != nullptr) *pulTotalRunTime = static_cast<uint32_t>(cpu::cycles());
    return n;
}

}  // extern "C"
