// The serial control: owns the three UART handles and hands each to at most one owner
// at a time. Every change of ownership is made by the thread "SerialControlDriver",
// which serves requests from a message queue, so the calls are safe from any thread.
// It can also route the log output to a UART that nobody owns.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/event_flag.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"
#include "vexo_hal/vexo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

// A requester's completion flag: the serving thread sets bit 1 once the request is done.
typedef VexoEventFlag* VexoApiLock;

typedef enum : uint8_t {
    VexoHalSerialControlMessageTypeStop = 0,
    VexoHalSerialControlMessageTypeAcquire = 1,
    VexoHalSerialControlMessageTypeRelease = 2,
    VexoHalSerialControlMessageTypeInUse = 3,
    VexoHalSerialControlMessageTypeLogging = 4,
} VexoHalSerialControlMessageType;

typedef struct {
    VexoHalSerialControlMessageType type;
    VexoApiLock api_lock;  // null when the sender does not wait
    void* input;
    void* output;
} VexoHalSerialControlMessage;

typedef struct {
    VexoHalSerialId id;
    uint32_t baud_rate;
} VexoHalSerialControlMessageInputLogging;

#define VEXO_HAL_SERIAL_CONTROL_QUEUE_LENGTH 8u

typedef struct {
    VexoHalSerialHandle handles[VexoHalSerialIdMax];
    VexoMessageQueue* queue;
    VexoThread* thread;
    VexoHalSerialId log_config_serial_id;  // VexoHalSerialIdMax: no log UART
    uint32_t log_config_serial_baud_rate;
    VexoLogHandler log_handler;
    VexoHalSerialHandle* log_serial;  // the UART carrying the log, or null
} VexoHalSerialControl;

extern VexoHalSerialControl* vexo_hal_serial_control;

// A request handler: input and output as its message type defines them; false ends the
// serving thread once the queue is empty.
typedef bool (*VexoHalSerialControlHandler)(void* input, void* output);

extern const VexoHalSerialControlHandler vexo_hal_serial_control_handlers[VexoHalSerialControlMessageTypeLogging + 1];

// Handlers, run on the serial control thread.
bool vexo_hal_serial_control_handler_stop(void* input, void* output);
// input: VexoHalSerialId*; output: VexoHalSerialHandle** (null when the UART is owned).
bool vexo_hal_serial_control_handler_acquire(void* input, void* output);
// input: VexoHalSerialHandle** (an owned handle).
bool vexo_hal_serial_control_handler_release(void* input, void* output);
// input: VexoHalSerialId*; output: bool*.
bool vexo_hal_serial_control_handler_in_use(void* input, void* output);
// input: VexoHalSerialControlMessageInputLogging*.
bool vexo_hal_serial_control_handler_logging(void* input, void* output);

// Once, at start-up, before any UART user runs: the instance, the handles, the queue and
// the thread "SerialControlDriver" (512 bytes, priority 18).
void vexo_hal_serial_control_init(void);
// The UART's handle, now owned by the caller, or null when another owner holds it.
// Blocks until the request has been served.
VexoHalSerialHandle* vexo_hal_serial_control_acquire(VexoHalSerialId serial_id);
// The serving thread's entry: serves messages until a Stop was the last one handled and
// the queue is empty.
int32_t vexo_hal_serial_control_thread(void* context);
// Moves the log output to `handle`'s UART (initialised at the configured rate), or off
// any UART when null.
void vexo_hal_serial_control_log_set_handle(VexoHalSerialHandle* handle);
// The log handler: writes each chunk with the polled transmit, without a time limit.
void vexo_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
