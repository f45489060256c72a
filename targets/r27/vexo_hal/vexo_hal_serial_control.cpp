/*
 * Hands each UART handle to at most one owner by serving requests on one thread. A caller queues a
 * message with a type, input and output pointers and an event flag. The thread runs the handler
 * that the table picks by type, then sets bit 1 of the flag. Handle state and log routing change
 * only inside handlers, one at a time in queue order. Init must run before anything else. The log
 * follows the configured UART: acquiring that UART detaches the log, and releasing it reattaches
 * the log at the configured rate.
 */
#include "vexo_hal/vexo_hal_serial_control.h"

#include <stddef.h>
#include <stdlib.h>

#include "core/base.h"
#include "core/check.h"
#include "core/memmgr.h"

namespace {

constexpr const char* kThreadName = "SerialControlDriver";
constexpr uint32_t kThreadStackSize = 512u;

// Value 2, set only after the handler has returned, so a requester wakes with its output already
// written.
constexpr uint32_t kApiLockDone = 1u << 1;
// A requester waits for any bit of its lock.
constexpr uint32_t kApiLockAnyBit = 0x00FFFFFFu;

VexoHalSerialControl& control() { return *vexo_hal_serial_control; }

}  // namespace

extern "C" {

VexoHalSerialControl* vexo_hal_serial_control = NULL;

// Indexed by message type, so the entries must keep the enum's order, Stop at 0 through Logging at
// 4.
const VexoHalSerialControlHandler vexo_hal_serial_control_handlers[VexoHalSerialControlMessageTypeLogging + 1] = {
    vexo_hal_serial_control_handler_stop,
    vexo_hal_serial_control_handler_acquire,
    vexo_hal_serial_control_handler_release,
    vexo_hal_serial_control_handler_in_use,
    vexo_hal_serial_control_handler_logging,
};

// `context` is the handle stored by log_set_handle, and a log write blocks until every byte is in
// the transmit FIFO.
void vexo_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    vexo_hal_serial_tx(static_cast<VexoHalSerialHandle*>(context), data, size, VexoWaitForever);
}

void vexo_hal_serial_control_log_set_handle(VexoHalSerialHandle* handle) {
    VexoHalSerialControl& c = control();
    // The handler is removed before the UART is switched off, so no log write can reach a UART
    // that is off.
    if (c.log_serial != NULL) {
        (void)vexo_log_remove_handler(c.log_handler);
        vexo_hal_serial_deinit(c.log_serial);
        c.log_serial = NULL;
    }
    if (handle != NULL) {
        c.log_serial = handle;
        // The UART is switched on before the handler is added, so the first log chunk finds it
        // running.
        vexo_hal_serial_init(handle, c.log_config_serial_baud_rate);
        c.log_handler.callback = vexo_hal_serial_control_log_callback;
        c.log_handler.context = handle;
        (void)vexo_log_add_handler(c.log_handler);
    }
}

bool vexo_hal_serial_control_handler_stop(void*, void*) { return false; }

bool vexo_hal_serial_control_handler_acquire(void* input, void* output) {
    VexoHalSerialControl& c = control();
    const VexoHalSerialId id = *static_cast<const VexoHalSerialId*>(input);
    VexoHalSerialHandle** result = static_cast<VexoHalSerialHandle**>(output);
    VexoHalSerialHandle* handle = &c.handles[id];
    if (handle->in_use) {
        *result = NULL;
        return true;
    }
    // The log UART is detached and switched off, so the new owner receives it off and must
    // initialise it.
    if (c.log_serial == handle) vexo_hal_serial_control_log_set_handle(NULL);
    handle->in_use = true;
    *result = handle;
    return true;
}

bool vexo_hal_serial_control_handler_release(void* input, void*) {
    VexoHalSerialControl& c = control();
    VexoHalSerialHandle* handle = *static_cast<VexoHalSerialHandle**>(input);
    vexo_assert(handle->in_use);
    // An owner may give the UART back without having switched it on.
    if (vexo_hal_serial[handle->id].handle != NULL) vexo_hal_serial_deinit(handle);
    handle->in_use = false;
    // Once free, the configured log UART carries the log again at the configured rate.
    if (handle->id == c.log_config_serial_id) vexo_hal_serial_control_log_set_handle(handle);
    return true;
}

bool vexo_hal_serial_control_handler_in_use(void* input, void* output) {
    const VexoHalSerialId id = *static_cast<const VexoHalSerialId*>(input);
    *static_cast<bool*>(output) = control().handles[id].in_use;
    return true;
}

bool vexo_hal_serial_control_handler_logging(void* input, void*) {
    VexoHalSerialControl& c = control();
    const VexoHalSerialControlMessageInputLogging* logging =
        static_cast<const VexoHalSerialControlMessageInputLogging*>(input);
    // The setting is stored even when it cannot be applied now, so a later release of that UART
    // picks it up.
    c.log_config_serial_id = logging->id;
    c.log_config_serial_baud_rate = logging->baud_rate;
    if (logging->id < VexoHalSerialIdMax && !c.handles[logging->id].in_use) {
        vexo_hal_serial_control_log_set_handle(&c.handles[logging->id]);
    } else {
        vexo_hal_serial_control_log_set_handle(NULL);
    }
    return true;
}

int32_t vexo_hal_serial_control_thread(void*) {
    VexoHalSerialControl& c = control();
    bool running = true;
    // A Stop ends the loop only when it is handled last and the queue is empty. With Stop then
    // InUse queued, Stop sets running false with a count of 1, and InUse then sets it true again.
    while (running || vexo_message_queue_get_count(c.queue) > 0) {
        VexoHalSerialControlMessage message;
        vexo_check(vexo_message_queue_get(c.queue, &message, VexoWaitForever) == VexoStatusOk);
        vexo_check(message.type <= VexoHalSerialControlMessageTypeLogging);
        running = vexo_hal_serial_control_handlers[message.type](message.input, message.output);
        // Senders that pass no flag are not signalled.
        if (message.api_lock != NULL) vexo_event_flag_set(message.api_lock, kApiLockDone);
    }
    return 0;
}

void vexo_hal_serial_control_init(void) {
    vexo_check(vexo_hal_serial_control == NULL);
    VexoHalSerialControl* c = vexo_alloc<VexoHalSerialControl>();
    for (uint8_t id = 0; id < VexoHalSerialIdMax; ++id) {
        c->handles[id].id = static_cast<VexoHalSerialId>(id);
        c->handles[id].in_use = false;
    }
    c->queue = vexo_message_queue_alloc(VEXO_HAL_SERIAL_CONTROL_QUEUE_LENGTH, sizeof(VexoHalSerialControlMessage));
    // An ordinary thread, so that ending after a Stop is a normal end.
    c->thread = vexo_thread_alloc_ex(kThreadName, kThreadStackSize, vexo_hal_serial_control_thread, NULL);
    vexo_thread_set_priority(c->thread, VexoThreadPriorityHighest);
    c->log_config_serial_id = VexoHalSerialIdMax;
    c->log_config_serial_baud_rate = 0;
    c->log_handler.callback = NULL;
    c->log_handler.context = NULL;
    c->log_serial = NULL;
    // The instance is published before the thread starts, because the handlers reach it through
    // control().
    vexo_hal_serial_control = c;
    vexo_thread_start(c->thread);
}

VexoHalSerialHandle* vexo_hal_serial_control_acquire(VexoHalSerialId serial_id) {
    vexo_check(vexo_hal_serial_control != NULL);
    vexo_check(serial_id < VexoHalSerialIdMax);
    VexoHalSerialId id = serial_id;
    // The input and output pointers point at these locals, which stay valid because this call
    // waits until the message has been served.
    VexoHalSerialHandle* result = NULL;
    VexoHalSerialControlMessage message = {};
    message.type = VexoHalSerialControlMessageTypeAcquire;
    message.api_lock = vexo_event_flag_alloc();
    message.input = &id;
    message.output = &result;
    vexo_check(vexo_message_queue_put(vexo_hal_serial_control->queue, &message, VexoWaitForever) == VexoStatusOk);
    vexo_event_flag_wait(message.api_lock, kApiLockAnyBit, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.api_lock);
    return result;
}

}  // extern "C"
