// The thread side of the RTOS adapter: the records of threads created through it, the
// trampoline they run, and ending them.
//
// The SDKs stop their threads like this: the requester sends a stop request, the thread
// acknowledges and suspends itself (by osThreadGetId() or by the identifier osThreadNew
// gave), and the requester terminates it with the identifier from osThreadNew. So both
// kinds of identifier must name the same thread; the list of live records tells them
// apart.
#include "sl_glue/cmsis_os2.h"

#include <stdlib.h>

#include "core/check.h"

namespace {

VexoThreadAdapter* live_records = nullptr;

bool is_record(const void* id) {
    const int32_t lock = vexo_kernel_lock();
    bool found = false;
    for (const VexoThreadAdapter* r = live_records; r != nullptr; r = r->next) {
        if (r == id) {
            found = true;
            break;
        }
    }
    vexo_kernel_restore_lock(lock);
    return found;
}

void add_record(VexoThreadAdapter* record) {
    const int32_t lock = vexo_kernel_lock();
    record->next = live_records;
    live_records = record;
    vexo_kernel_restore_lock(lock);
}

void remove_record(VexoThreadAdapter* record) {
    const int32_t lock = vexo_kernel_lock();
    for (VexoThreadAdapter** link = &live_records; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            break;
        }
    }
    vexo_kernel_restore_lock(lock);
}

// A thread of the adapter whose function returned: the scrubber has ended it.
void adapter_thread_state_callback(VexoThread* thread, VexoThreadState state, void* context) {
    if (state != VexoThreadStateStopped) return;
    auto* record = static_cast<VexoThreadAdapter*>(context);
    vexo_check(record != nullptr && record->thread == thread);
    remove_record(record);
    vexo_thread_free(thread);
    free(record);
}

}  // namespace

extern "C" {

int32_t vexo_cmsis_thread_callback(void* context) {
    auto* record = static_cast<VexoThreadAdapter*>(context);
    record->callback(record->context);
    return 0;
}

osThreadId_t vexo_cmsis_thread_new(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr) {
    auto* record = static_cast<VexoThreadAdapter*>(calloc(1, sizeof(VexoThreadAdapter)));
    record->callback = func;
    record->context = argument;
    const char* name = attr != nullptr ? attr->name : nullptr;
    uint32_t stack_size = attr != nullptr ? attr->stack_size : 0;
    if (stack_size == 0) stack_size = VEXO_CMSIS_DEFAULT_STACK_SIZE;
    record->thread = vexo_thread_alloc_ex(name, stack_size, vexo_cmsis_thread_callback, record);
    vexo_thread_set_priority(record->thread,
                             static_cast<VexoThreadPriority>(attr != nullptr ? attr->priority : osPriorityNormal));
    vexo_thread_set_state_callback(record->thread, adapter_thread_state_callback);
    vexo_thread_set_state_context(record->thread, record);
    add_record(record);
    vexo_thread_start(record->thread);
    return record;
}

VexoThreadId vexo_cmsis_thread_id(osThreadId_t thread_id) {
    vexo_check(thread_id != nullptr);
    if (is_record(thread_id)) return vexo_thread_get_id(static_cast<VexoThreadAdapter*>(thread_id)->thread);
    return static_cast<VexoThreadId>(thread_id);
}

osStatus_t vexo_cmsis_thread_terminate(osThreadId_t thread_id) {
    if (thread_id == nullptr) return osErrorParameter;
    if (!is_record(thread_id)) return osErrorParameter;
    auto* record = static_cast<VexoThreadAdapter*>(thread_id);
    VexoThread* thread = record->thread;
    // Ended here, the thread's Stopped report comes from this call, not the scrubber.
    (void)vexo_thread_terminate(thread);
    return osOK;
}

}  // extern "C"
