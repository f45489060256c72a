/*
 * Runs program threads on the kernel's static tasks. A VexoThread holds the task's control block,
 * stack, name, appid and per-thread stdout and stdin buffers, and start checks that the task
 * handle equals the thread's address, so a VexoThreadId is that pointer. Setters work only while a
 * thread is Stopped. start moves it to Starting, the task body moves it to Running, and when its
 * callback returns it moves to Stopping, posts itself to the scrub queue and suspends;
 * vexo_thread_scrub then deletes the task and publishes Stopped. vexo_thread_init must therefore
 * run before any thread finishes, and a thread-local storage slot maps each task back to its
 * VexoThread.
 */
#include "core/thread.h"

#include <stdlib.h>
#include <string.h>

#include "core/board_port.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"

namespace {

// Thread-local storage index holding a task's VexoThread. The body sets it, and scrub and
// terminate clear it. Tasks that never ran vexo_thread_body read null here.
constexpr BaseType_t kThreadStorageSlot = 2;
// Notification index that carries thread flags.
constexpr UBaseType_t kFlagsSlot = 1;
// Up to 8 finished threads can wait for scrub; a ninth blocks in its own body until scrub takes
// one.
constexpr uint32_t kScrubQueueLength = 8;
constexpr size_t kStackSizeMax = 0x3FFFC;
// join re-reads the state every 2 ticks.
constexpr uint32_t kJoinPollTicks = 2;
// After its callback returns, a traced thread waits this many milliseconds before its heap balance
// is read.
constexpr uint32_t kTraceSettleMs = 33;
constexpr size_t kStdoutLineLimit = 1024;  // bytes of output held without a line feed
const char* const kTag = "VexoThread";

// Null until vexo_thread_init.
VexoMessageQueue* vexo_thread_scrub_message_queue = nullptr;

// Null stays null, so a name or appid can be cleared.
char* copy_text(const char* text) { return text != nullptr ? memmgr_strdup(text) : nullptr; }

void check_configurable(const VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(thread->state == VexoThreadStateStopped);
}

// The state is stored before the callback runs, so the callback reads the new value through
// vexo_thread_get_state.
void set_state(VexoThread* thread, VexoThreadState state) {
    thread->state = state;
    if (thread->state_callback != nullptr) thread->state_callback(thread, state, thread->state_context);
}

// A null id means the calling task; this yields null for tasks whose storage slot was never set.
VexoThread* thread_of(VexoThreadId id) {
    return static_cast<VexoThread*>(pvTaskGetThreadLocalStoragePointer(id, kThreadStorageSlot));
}

// Before the scheduler starts, a new thread's appid is "driver". After that it inherits its
// creator's appid, or "unknown" when the creator is not one of these threads. Heap tracing is on
// for every thread in All mode, inherited from the creator in Tree mode, and otherwise off.
void init_common(VexoThread* thread) {
    thread->output.buffer = vexo_string_alloc();
    thread->input.unread_buffer = vexo_string_alloc();
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = memmgr_strdup("driver");
    } else {
        VexoThread* creator = vexo_thread_get_current();
        thread->appid = memmgr_strdup(creator != nullptr && creator->appid != nullptr ? creator->appid : "unknown");
    }
    thread->priority = VexoThreadPriorityNormal;
    switch (vexo_hal_memory_get_heap_track_mode()) {
        case VexoHalMemoryHeapTrackModeAll:
            thread->heap_trace_enabled = true;
            break;
        case VexoHalMemoryHeapTrackModeTree: {
            VexoThread* creator = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ? nullptr
                                                                                         : vexo_thread_get_current();
            thread->heap_trace_enabled = creator != nullptr && creator->heap_trace_enabled;
            break;
        }
        default:
            thread->heap_trace_enabled = false;
            break;
    }
}

// The entry point of every task made by vexo_thread_start, with the thread as its parameter. The
// empty-slot check stops a task from being bound twice.
void vexo_thread_body(void* parameter) {
    auto* thread = static_cast<VexoThread*>(parameter);
    vexo_check(thread != nullptr);
    vexo_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadStorageSlot) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadStorageSlot, thread);

    vexo_check(thread->state == VexoThreadStateStarting);
    set_state(thread, VexoThreadStateRunning);

    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(vexo_thread_get_id(thread));
    thread->ret = thread->callback(thread->context);
    // A service thread is never scrubbed or freed, so its callback returning stops the system.
    if (thread->is_service) vexo_crash("Service threads MUST NOT return");
    if (thread->heap_trace_enabled) {
        vexo_delay_ms(kTraceSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(vexo_thread_get_id(thread));
        // A non-zero balance means the thread left heap blocks allocated, which is logged as an
        // error.
        vexo_log_print_format(thread->heap_size != 0 ? VexoLogLevelError : VexoLogLevelInfo, kTag,
                              "%s allocation balance: %zu", thread->name != nullptr ? thread->name : "Thread",
                              thread->heap_size);
        memmgr_heap_disable_thread_trace(vexo_thread_get_id(thread));
    }

    vexo_check(thread->state == VexoThreadStateRunning);
    // Pending partial output is delivered while the thread can still run, before Stopping is
    // published.
    vexo_thread_stdout_flush();
    set_state(thread, VexoThreadStateStopping);
    // The queue item is the pointer itself, sized in vexo_thread_init, so its address is what gets
    // posted.
    VexoThread* self = thread;
    vexo_check(vexo_message_queue_put(vexo_thread_scrub_message_queue, &self, VexoWaitForever) == VexoStatusOk);
    // Waits here until scrub deletes the task; the crash after it runs only if something resumes
    // the task.
    vTaskSuspend(nullptr);
    vexo_crash("You are doing it wrong");
}

// Output goes to the thread's write callback, or to the log's transmit when none is set.
void stdout_deliver(VexoThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback != nullptr) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vexo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// Nothing is delivered for an empty buffer; otherwise the whole held line goes out in one call and
// the buffer empties.
void stdout_flush(VexoThread* thread) {
    VexoString* line = thread->output.buffer;
    if (vexo_string_size(line) == 0) return;
    stdout_deliver(thread, vexo_string_get_cstr(line), vexo_string_size(line));
    vexo_string_reset(line);
}

// The calling thread, which must be a thread of ours (not an interrupt, the timer task
// or the idle task).
VexoThread* stdio_thread() {
    vexo_check(!vexo_kernel_is_isr());
    VexoThread* thread = vexo_thread_get_current();
    vexo_check(thread != nullptr);
    return thread;
}

}  // namespace

extern "C" {

// The stack size stays 0 until set, so start refuses the thread until then.
VexoThread* vexo_thread_alloc(void) {
    auto* thread = vexo_alloc<VexoThread>();
    init_common(thread);
    return thread;
}

VexoThread* vexo_thread_alloc_ex(const char* name, uint32_t stack_size, VexoThreadCallback callback, void* context) {
    VexoThread* thread = vexo_thread_alloc();
    vexo_thread_set_name(thread, name);
    vexo_thread_set_stack_size(thread, stack_size);
    vexo_thread_set_callback(thread, callback);
    vexo_thread_set_context(thread, context);
    return thread;
}

// Both the block and the stack come from the pool. is_service makes free, join, terminate and
// set_stack_size refuse the thread.
VexoThread* vexo_thread_alloc_service(const char* name, uint32_t stack_size, VexoThreadCallback callback,
                                      void* context) {
    auto* thread = static_cast<VexoThread*>(memmgr_alloc_from_pool(sizeof(VexoThread)));
    init_common(thread);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    vexo_thread_set_name(thread, name);
    vexo_thread_set_callback(thread, callback);
    vexo_thread_set_context(thread, context);
    return thread;
}

// Only for stopped, non-service threads. Both strings and every text and stack copy the thread
// owns are released with it.
void vexo_thread_free(VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(!thread->is_service);
    vexo_check(thread->state == VexoThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    vexo_string_free(thread->output.buffer);
    vexo_string_free(thread->input.unread_buffer);
    free(thread);
}

void vexo_thread_set_name(VexoThread* thread, const char* name) {
    check_configurable(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void vexo_thread_set_appid(VexoThread* thread, const char* appid) {
    check_configurable(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

// Bytes, a multiple of StackType_t, replacing any earlier stack. With a 4-byte StackType_t, 4096
// bytes become a 1024-word task stack at start.
void vexo_thread_set_stack_size(VexoThread* thread, size_t stack_size) {
    check_configurable(thread);
    vexo_check(!thread->is_service);
    vexo_check(stack_size >= 1 && stack_size <= kStackSizeMax);
    vexo_check(stack_size % sizeof(StackType_t) == 0);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void vexo_thread_set_callback(VexoThread* thread, VexoThreadCallback callback) {
    check_configurable(thread);
    thread->callback = callback;
}

void vexo_thread_set_context(VexoThread* thread, void* context) {
    check_configurable(thread);
    thread->context = context;
}

void vexo_thread_set_priority(VexoThread* thread, VexoThreadPriority priority) {
    check_configurable(thread);
    vexo_check(priority <= VexoThreadPriorityIsr);
    thread->priority = priority;
}

void vexo_thread_set_state_callback(VexoThread* thread, VexoThreadStateCallback callback) {
    check_configurable(thread);
    thread->state_callback = callback;
}

void vexo_thread_set_state_context(VexoThread* thread, void* context) {
    check_configurable(thread);
    thread->state_context = context;
}

void vexo_thread_set_signal_callback(VexoThread* thread, VexoThreadSignalCallback callback, void* context) {
    vexo_check(thread != nullptr);
    // Besides a stopped thread, only the thread itself may change its signal callback while it
    // runs.
    vexo_check(thread->state == VexoThreadStateStopped || thread == vexo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VexoThreadSignalCallback vexo_thread_get_signal_callback(const VexoThread* thread) {
    vexo_check(thread != nullptr);
    return thread->signal_callback;
}

void vexo_thread_start(VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(thread->callback != nullptr);
    vexo_check(thread->state == VexoThreadStateStopped);
    vexo_check(thread->stack_size != 0);
    // Starting is published before the task exists, because the body checks for it first.
    set_state(thread, VexoThreadStateStarting);
    TaskHandle_t handle =
        xTaskCreateStatic(vexo_thread_body, thread->name, static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t)),
                          thread, thread->priority, thread->stack_buffer, &thread->container);
    // Holds only while the control block sits at the start of VexoThread; vexo_thread_get_id and
    // the casts to TaskHandle_t throughout rely on it.
    vexo_check(handle == reinterpret_cast<TaskHandle_t>(thread));
}

// Polls until scrub or terminate publishes Stopped and always returns true. A thread joining
// itself would never see that, so it is refused.
bool vexo_thread_join(VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(!thread->is_service);
    vexo_check(thread != vexo_thread_get_current());
    while (thread->state != VexoThreadStateStopped) vexo_delay_tick(kJoinPollTicks);
    return true;
}

VexoThreadState vexo_thread_get_state(VexoThread* thread) {
    vexo_check(thread != nullptr);
    return thread->state;
}

VexoThreadId vexo_thread_get_id(VexoThread* thread) {
    vexo_check(thread != nullptr);
    return reinterpret_cast<VexoThreadId>(thread);
}

VexoThreadId vexo_thread_get_current_id(void) { return xTaskGetCurrentTaskHandle(); }

VexoThread* vexo_thread_get_current(void) {
    // Before the scheduler has a current task there is no thread. After that, tasks that are not
    // these threads, such as the timer and idle tasks, read null from the slot.
    if (xTaskGetCurrentTaskHandle() == nullptr) return nullptr;
    return thread_of(nullptr);
}

const char* vexo_thread_get_appid(VexoThreadId thread_id) {
    // Interrupts, a null id and tasks without a VexoThread all report "system".
    if (vexo_kernel_is_isr() || thread_id == nullptr) return "system";
    VexoThread* thread = thread_of(thread_id);
    if (thread == nullptr) return "system";
    return thread->appid;
}

size_t vexo_thread_get_stack_space(VexoThreadId thread_id) {
    if (vexo_kernel_is_isr() || thread_id == nullptr) return 0;
    // The kernel's high-water mark counts stack words, so it is scaled to bytes; 0 in an interrupt
    // or for a null id.
    return uxTaskGetStackHighWaterMark(thread_id) * sizeof(StackType_t);
}

void vexo_thread_yield(void) {
    vexo_check(!vexo_kernel_is_isr());
    taskYIELD();
}

void vexo_thread_suspend(VexoThreadId thread_id) {
    vexo_check(thread_id != nullptr);
    vTaskSuspend(thread_id);
}

bool vexo_thread_terminate(VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(!thread->is_service);
    vexo_check(thread != vexo_thread_get_current());
    vexo_check(!vexo_kernel_is_isr());
    // Only Starting or Running threads can be stopped here, and any other state returns false. The
    // task is deleted and Stopped is published directly, without going through scrub; the thread's
    // held output is delivered from the caller.
    if (thread->state != VexoThreadStateStarting && thread->state != VexoThreadStateRunning) return false;
    const TaskHandle_t task = reinterpret_cast<TaskHandle_t>(thread);
    vTaskDelete(task);
    vTaskSetThreadLocalStoragePointer(task, kThreadStorageSlot, nullptr);
    stdout_flush(thread);
    set_state(thread, VexoThreadStateStopped);
    return true;
}

void vexo_thread_init(void) {
    // Each item is one VexoThread pointer.
    vexo_thread_scrub_message_queue = vexo_message_queue_alloc(kScrubQueueLength, sizeof(VexoThread*));
}

// Loops forever, finishing each thread the bodies post, one at a time in queue order.
void vexo_thread_scrub(void) {
    for (;;) {
        VexoThread* thread = nullptr;
        vexo_check(vexo_message_queue_get(vexo_thread_scrub_message_queue, &thread, VexoWaitForever) ==
                   VexoStatusOk);
        vTaskDelete(reinterpret_cast<TaskHandle_t>(thread));
        // The slot must still point at the thread, so a task that was already finished cannot be
        // finished twice.
        vexo_check(thread_of(reinterpret_cast<TaskHandle_t>(thread)) == thread);
        vTaskSetThreadLocalStoragePointer(reinterpret_cast<TaskHandle_t>(thread), kThreadStorageSlot, nullptr);
        // An owner may free the thread as soon as it reads Stopped (a joiner, or the
        // callback itself): nothing of it is read after the state is published.
        VexoThreadStateCallback callback = thread->state_callback;
        void* context = thread->state_context;
        thread->state = VexoThreadStateStopped;
        if (callback != nullptr) callback(thread, VexoThreadStateStopped, context);
    }
}

uint32_t vexo_thread_flags_set(VexoThreadId thread_id, uint32_t flags) {
    // A null id or flags containing the error bit is refused. Otherwise the bits are ORed in with
    // eSetBits, and a second, no-action notify reads the value back: setting 0x1 on a value of 0x4
    // returns 0x5.
    if (thread_id == nullptr || (flags & VexoFlagError) != 0) return VexoFlagErrorParameter;
    uint32_t value = 0;
    if (vexo_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(thread_id, kFlagsSlot, flags, eSetBits, &woken);
        xTaskNotifyAndQueryIndexedFromISR(thread_id, kFlagsSlot, 0, eNoAction, &value, nullptr);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(thread_id, kFlagsSlot, flags, eSetBits);
        xTaskNotifyAndQueryIndexed(thread_id, kFlagsSlot, 0, eNoAction, &value);
    }
    return value;
}

uint32_t vexo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (vexo_kernel_is_isr()) return VexoFlagErrorISR;
    if ((flags & VexoFlagError) != 0) return VexoFlagErrorParameter;
    // Unless NoClear is given, only the waited-for bits are cleared as each wait returns; other
    // bits stay for later waits.
    const uint32_t clear = (options & VexoFlagNoClear) != 0 ? 0 : flags;
    const uint32_t start = xTaskGetTickCount();
    uint32_t remaining = timeout;
    uint32_t collected = 0;
    for (;;) {
        uint32_t value = 0;
        if (xTaskNotifyWaitIndexed(kFlagsSlot, 0, clear, &value, remaining) != pdTRUE) {
            return timeout == 0 ? VexoFlagErrorResource : VexoFlagErrorTimeout;
        }
        // Each wake adds the bits it received to those already collected within flags. Example,
        // wait all 0x3 with timeout 10: at tick 4 the value 0x1 is not enough and 6 ticks remain;
        // at tick 7 the value 0x2 makes 0x3 and the call returns it.
        collected = (collected & flags) | value;
        const bool met = (options & VexoFlagWaitAll) != 0 ? (collected & flags) == flags : (collected & flags) != 0;
        if (met) return collected;
        // A timeout of 0 gets a single look, so an unmet condition is ErrorResource.
        if (timeout == 0) return VexoFlagErrorResource;
        if (timeout != VexoWaitForever) {
            const uint32_t elapsed = xTaskGetTickCount() - start;
            // The remaining time is measured from the first wait, so partial wakes do not extend
            // the total timeout; once it is used up, the next wait with 0 fails as ErrorTimeout.
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}

void vexo_thread_set_stdout_callback(VexoThreadStdoutWriteCallback callback, void* context) {
    VexoThread* thread = stdio_thread();
    // Output held for the old destination is delivered there before switching.
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

size_t vexo_thread_stdout_write(const char* data, size_t size) {
    VexoThread* thread = stdio_thread();
    // An empty or null write only flushes and reports 0 bytes.
    if (size == 0 || data == nullptr) {
        stdout_flush(thread);
        return 0;
    }
    // Data ending in a line feed goes out whole in one call after any held bytes, whatever its
    // length or inner line feeds.
    if (data[size - 1] == '\n') {
        stdout_flush(thread);
        stdout_deliver(thread, data, size);
        return size;
    }
    // A line that grows to kStdoutLineLimit bytes is handed on as if a line feed had
    // come, so endless output without one cannot take the heap. The bytes between line
    // feeds (and zeros) join the line a piece at a time, each within the limit.
    VexoString* line = thread->output.buffer;
    // 32 bytes plus the terminator that vexo_string_cat_str needs; zeros are never copied into it
    // but pushed one at a time above.
    char piece[33];
    for (size_t i = 0; i < size;) {
        if (data[i] == '\n' || data[i] == '\0') {
            vexo_string_push_back(line, data[i]);
            // A zero byte joins the line without ending it, unless it brings the line to the
            // limit.
            if (data[i] == '\n' || vexo_string_size(line) >= kStdoutLineLimit) stdout_flush(thread);
            ++i;
            continue;
        }
        // The line is below the limit here: it is handed on as it reaches it.
        const size_t room = kStdoutLineLimit - vexo_string_size(line);
        size_t length = 0;
        while (length < sizeof piece - 1 && length < room && i + length < size && data[i + length] != '\n' &&
               data[i + length] != '\0') {
            piece[length] = data[i + length];
            ++length;
        }
        piece[length] = '\0';
        vexo_string_cat_str(line, piece);
        i += length;
        if (vexo_string_size(line) >= kStdoutLineLimit) stdout_flush(thread);
    }
    return size;
}

// Always returns 0.
int32_t vexo_thread_stdout_flush(void) {
    stdout_flush(stdio_thread());
    return 0;
}

void vexo_thread_set_stdin_callback(VexoThreadStdinReadCallback callback, void* context) {
    VexoThread* thread = stdio_thread();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t vexo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    VexoThread* thread = stdio_thread();
    VexoString* unread = thread->input.unread_buffer;
    // Bytes pushed back earlier are served first: n is the smaller of size and what is held.
    const size_t n = size < vexo_string_size(unread) ? size : vexo_string_size(unread);
    size_t read = 0;
    if (thread->input.read_callback != nullptr) {
        // The callback fills the buffer after the first n bytes, then the held bytes go in front
        // and are dropped from the unread buffer. With "ab" held and size 5, the callback gets 3
        // bytes of room at offset 2. Without a callback only held bytes are returned.
        read = thread->input.read_callback(buffer + n, size - n, timeout, thread->input.context);
    }
    if (n > 0) {
        memcpy(buffer, vexo_string_get_cstr(unread), n);
        vexo_string_right(unread, n);
    }
    return n + read;
}

}  // extern "C"
