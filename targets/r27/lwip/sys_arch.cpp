// lwIP's system interface on the core runtime: the protection lock, mutexes, semaphores,
// mailboxes, threads, the millisecond clock and the core-lock checks.
//
// The whole family is supplied here, so none of the library's own versions runs beside
// these. The library asks for its stack thread under its own name with no stack size and
// for its mailbox with size 0; the port gives them this system's thread "LwipWorker" of
// 2048 bytes and a mailbox of 6 messages.
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "lwip/opt.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "lwip_port.h"

// The opaque types of the installed system interface are the core-runtime objects.
struct sys_mutex {
    VexoMutex mutex;
};
struct sys_sem {
    VexoSemaphore semaphore;
};
struct sys_mbox {
    VexoMessageQueue queue;
};
struct sys_thread {
    VexoThread* thread;
    lwip_thread_fn function;
    void* arg;
};

namespace {

constexpr const char* kLibraryThreadName = "tcpip_thread";
constexpr uint32_t kSemaphoreMax = 0xFFFF;

VexoMutex* protection = nullptr;
LwipPortStats stats{};
volatile VexoThreadId tcpip_thread = nullptr;

VexoMutex* to_mutex(sys_mutex_t* mutex) {
    vexo_check(mutex != nullptr && *mutex != nullptr);
    return &(*mutex)->mutex;
}

VexoSemaphore* to_semaphore(sys_sem_t* sem) {
    vexo_check(sem != nullptr && *sem != nullptr);
    return &(*sem)->semaphore;
}

VexoMessageQueue* to_queue(sys_mbox_t* mbox) {
    vexo_check(mbox != nullptr && *mbox != nullptr);
    return &(*mbox)->queue;
}

void count_up(uint32_t* used, uint32_t* max) {
    VEXO_CRITICAL_ENTER();
    ++*used;
    if (*used > *max) *max = *used;
    VEXO_CRITICAL_EXIT();
}

void count_down(uint32_t* used) {
    VEXO_CRITICAL_ENTER();
    if (*used > 0) --*used;
    VEXO_CRITICAL_EXIT();
}

int32_t sys_thread_wrapper(void* context) {
    auto* record = static_cast<sys_thread*>(context);
    record->function(record->arg);
    free(record);
    return 0;
}

void sys_thread_state_callback(VexoThread* thread, VexoThreadState state, void* context) {
    (void)context;
    if (state == VexoThreadStateStopped) vexo_thread_free(thread);
}

}  // namespace

extern "C" {

// ---- Start, time, protection

void sys_init(void) {
    vexo_check(protection == nullptr);
    protection = vexo_mutex_alloc(VexoMutexTypeRecursive);
}

u32_t sys_now(void) { return vexo_get_tick(); }

u32_t sys_jiffies(void) { return vexo_get_tick(); }

sys_prot_t sys_arch_protect(void) {
    vexo_check(protection != nullptr);
    vexo_check(vexo_mutex_acquire(protection, VexoWaitForever) == VexoStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    vexo_check(vexo_mutex_release(protection) == VexoStatusOk);
}

// ---- Mutexes

err_t sys_mutex_new(sys_mutex_t* mutex) {
    vexo_check(mutex != nullptr && *mutex == nullptr);
    *mutex = reinterpret_cast<sys_mutex_t>(vexo_mutex_alloc(VexoMutexTypeNormal));
    count_up(&stats.mutexes_used, &stats.mutexes_max);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    vexo_check(vexo_mutex_acquire(to_mutex(mutex), VexoWaitForever) == VexoStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) { vexo_check(vexo_mutex_release(to_mutex(mutex)) == VexoStatusOk); }

void sys_mutex_free(sys_mutex_t* mutex) {
    vexo_mutex_free(to_mutex(mutex));
    *mutex = nullptr;
    count_down(&stats.mutexes_used);
}

// ---- Semaphores

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    vexo_check(sem != nullptr);
    *sem = reinterpret_cast<sys_sem_t>(vexo_semaphore_alloc(kSemaphoreMax, count));
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) { vexo_check(vexo_semaphore_release(to_semaphore(sem)) == VexoStatusOk); }

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    const uint32_t start = vexo_get_tick();
    const VexoStatus status = vexo_semaphore_acquire(to_semaphore(sem), timeout == 0 ? VexoWaitForever : timeout);
    if (status == VexoStatusErrorTimeout) return SYS_ARCH_TIMEOUT;
    vexo_check(status == VexoStatusOk);
    return vexo_get_tick() - start;
}

void sys_sem_free(sys_sem_t* sem) {
    vexo_semaphore_free(to_semaphore(sem));
    *sem = nullptr;
}

// ---- Mailboxes: queues of message pointers

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    vexo_check(mbox != nullptr);
    vexo_check(size >= 0);
    // The library asks for its stack thread's mailbox without a size.
    const uint32_t count = size == 0 ? LWIP_PORT_MBOX_SIZE : static_cast<uint32_t>(size);
    *mbox = reinterpret_cast<sys_mbox_t>(vexo_message_queue_alloc(count, sizeof(void*)));
    count_up(&stats.mboxes_used, &stats.mboxes_max);
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    vexo_check(vexo_message_queue_put(to_queue(mbox), &msg, VexoWaitForever) == VexoStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if (vexo_message_queue_put(to_queue(mbox), &msg, 0) != VexoStatusOk) {
        VEXO_CRITICAL_ENTER();
        ++stats.mbox_errors;
        VEXO_CRITICAL_EXIT();
        return ERR_MEM;
    }
    return ERR_OK;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) { return sys_mbox_trypost(mbox, msg); }

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    void* scratch = nullptr;
    void** slot = msg != nullptr ? msg : &scratch;
    const VexoStatus status =
        vexo_message_queue_get(to_queue(mbox), slot, timeout == 0 ? VexoWaitForever : timeout);
    if (status == VexoStatusErrorTimeout) {
        *slot = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    vexo_check(status == VexoStatusOk, "sys_arch_mbox_fetch: unexpected error");
    return 1;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* scratch = nullptr;
    void** slot = msg != nullptr ? msg : &scratch;
    if (vexo_message_queue_get(to_queue(mbox), slot, 0) != VexoStatusOk) return SYS_MBOX_EMPTY;
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    vexo_message_queue_free(to_queue(mbox));
    *mbox = nullptr;
    count_down(&stats.mboxes_used);
}

// ---- Threads

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* arg, int stacksize, int prio) {
    (void)prio;  // every port thread runs at the default priority
    vexo_check(stacksize >= 0);
    auto* record = static_cast<sys_thread*>(calloc(1, sizeof(sys_thread)));
    record->function = function;
    record->arg = arg;
    uint32_t stack = static_cast<uint32_t>(stacksize);
    if (name != nullptr && strcmp(name, kLibraryThreadName) == 0) {
        name = LWIP_PORT_THREAD_NAME;
        stack = LWIP_PORT_THREAD_STACK_SIZE;
    }
    if (stack == 0) stack = LWIP_PORT_THREAD_STACK_SIZE;
    record->thread = vexo_thread_alloc_ex(name, stack, sys_thread_wrapper, record);
    vexo_thread_set_state_callback(record->thread, sys_thread_state_callback);
    vexo_thread_start(record->thread);
    return record;
}

// ---- The core lock. The installed configuration declares these without C linkage for
// C++ callers (core_lock.cpp gives the library its C ones); both reach these.

void lwip_port_lock_core(void) { sys_mutex_lock(&lock_tcpip_core); }

void lwip_port_unlock_core(void) { sys_mutex_unlock(&lock_tcpip_core); }

void lwip_port_mark_tcpip_thread(void) { tcpip_thread = vexo_thread_get_current_id(); }

// Code that touches the stack's state runs on its thread or holds its core lock.
void lwip_port_check_core_locking(void) {
    if (tcpip_thread == nullptr) return;  // the stack is still starting
    const VexoThreadId current = vexo_thread_get_current_id();
    if (current == tcpip_thread) return;
    vexo_check(lock_tcpip_core != nullptr && vexo_mutex_get_owner(to_mutex(&lock_tcpip_core)) == current,
               "lwIP core not locked");
}

// ---- The port's own

LwipPortStats lwip_port_get_stats(void) {
    VEXO_CRITICAL_ENTER();
    LwipPortStats copy = stats;
    VEXO_CRITICAL_EXIT();
    return copy;
}

VexoThreadId lwip_port_get_tcpip_thread(void) { return tcpip_thread; }

}  // extern "C"

void sys_lock_tcpip_core(void) { lwip_port_lock_core(); }
void sys_unlock_tcpip_core(void) { lwip_port_unlock_core(); }
void sys_mark_tcpip_thread(void) { lwip_port_mark_tcpip_thread(); }
void sys_check_core_locking(void) { lwip_port_check_core_locking(); }
