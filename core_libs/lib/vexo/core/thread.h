// Threads: kernel tasks with a name, an app id, a state machine, thread flags and their
// own standard output and input. Finished threads are deleted by the scrubber.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "core/base.h"
#include "core/vexo_string.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    VexoThreadStateStopped = 0,
    VexoThreadStateStopping = 1,
    VexoThreadStateStarting = 2,
    VexoThreadStateRunning = 3,
} VexoThreadState;

typedef enum : uint8_t {
    VexoThreadPriorityIdle = 0,
    VexoThreadPriorityInit = 4,
    VexoThreadPriorityLowest = 14,
    VexoThreadPriorityLow = 15,
    VexoThreadPriorityNormal = 16,
    VexoThreadPriorityHigh = 17,
    VexoThreadPriorityHighest = 18,
    VexoThreadPriorityIsr = 31,
} VexoThreadPriority;

typedef struct VexoThread VexoThread;
typedef struct VexoThreadList VexoThreadList;

typedef int32_t (*VexoThreadCallback)(void* context);
typedef void (*VexoThreadStateCallback)(VexoThread* thread, VexoThreadState state, void* context);
typedef bool (*VexoThreadSignalCallback)(uint32_t signal, void* argument, void* context);
typedef void (*VexoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*VexoThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

typedef struct {
    VexoThreadStdoutWriteCallback write_callback;
    VexoString* buffer;
    void* context;
} VexoThreadStdout;

typedef struct {
    VexoThreadStdinReadCallback read_callback;
    VexoString* unread_buffer;
    void* context;
} VexoThreadStdin;

struct VexoThread {
    StaticTask_t container;  // first: the thread, its task handle and its id are one value
    StackType_t* stack_buffer;
    volatile VexoThreadState state;
    int32_t ret;
    VexoThreadCallback callback;
    void* context;
    VexoThreadStateCallback state_callback;
    void* state_context;
    VexoThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    VexoThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    VexoThreadStdout output;
    VexoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

VexoThread* vexo_thread_alloc(void);
VexoThread* vexo_thread_alloc_ex(const char* name, uint32_t stack_size, VexoThreadCallback callback, void* context);
VexoThread* vexo_thread_alloc_service(const char* name, uint32_t stack_size, VexoThreadCallback callback,
                                      void* context);
void vexo_thread_free(VexoThread* thread);

void vexo_thread_set_name(VexoThread* thread, const char* name);
void vexo_thread_set_appid(VexoThread* thread, const char* appid);
void vexo_thread_set_stack_size(VexoThread* thread, size_t stack_size);
void vexo_thread_set_callback(VexoThread* thread, VexoThreadCallback callback);
void vexo_thread_set_context(VexoThread* thread, void* context);
void vexo_thread_set_priority(VexoThread* thread, VexoThreadPriority priority);
void vexo_thread_set_state_callback(VexoThread* thread, VexoThreadStateCallback callback);
void vexo_thread_set_state_context(VexoThread* thread, void* context);
void vexo_thread_set_signal_callback(VexoThread* thread, VexoThreadSignalCallback callback, void* context);
VexoThreadSignalCallback vexo_thread_get_signal_callback(const VexoThread* thread);

void vexo_thread_start(VexoThread* thread);
[[nodiscard]] bool vexo_thread_join(VexoThread* thread);
VexoThreadState vexo_thread_get_state(VexoThread* thread);
VexoThreadId vexo_thread_get_id(VexoThread* thread);
VexoThreadId vexo_thread_get_current_id(void);
VexoThread* vexo_thread_get_current(void);
const char* vexo_thread_get_appid(VexoThreadId thread_id);
size_t vexo_thread_get_stack_space(VexoThreadId thread_id);
void vexo_thread_yield(void);
void vexo_thread_suspend(VexoThreadId thread_id);

// Ends a thread from another thread, wherever it is: running, blocked or suspended (its
// function never returns). Its state becomes Stopped, its state callback is told on the
// calling thread, and it may then be freed. Returns whether this call ended it: a thread
// that was never started, or whose function has already returned (the scrubber ends that
// one), is left as it is. Not for services, nor for the calling thread.
[[nodiscard]] bool vexo_thread_terminate(VexoThread* thread);
[[nodiscard]] bool vexo_thread_enumerate(VexoThreadList* thread_list);

void vexo_thread_init(void);
[[noreturn]] void vexo_thread_scrub(void);

uint32_t vexo_thread_flags_set(VexoThreadId thread_id, uint32_t flags);
uint32_t vexo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Standard output and input of the calling thread. Output is handed on line by line,
// and a line that reaches 1024 bytes without a line feed is handed on as it stands.
void vexo_thread_set_stdout_callback(VexoThreadStdoutWriteCallback callback, void* context);
size_t vexo_thread_stdout_write(const char* data, size_t size);
int32_t vexo_thread_stdout_flush(void);
void vexo_thread_set_stdin_callback(VexoThreadStdinReadCallback callback, void* context);
size_t vexo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
