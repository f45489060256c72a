// The BLE service's insides: the service object, its command engine and the system
// commands, shared by its sources and its tests.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ble/ble.h"
#include "ble/ble_frame.h"
#include "ble/service/ble_service_i.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/vexo_string.h"
#include "intercom/intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

// BLE_917_TAG is used by the internal-command retry warning.
#define BLE_TAG "BLE"
#define BLE_917_TAG "BLE_917"

// Depth of the queue of service objects waiting to be processed.
#define BLE_MESSAGE_QUEUE_SIZE 5u
// Depth of the worker's connection report queue. With four reports waiting, a new one waits up to
// BLE_REPORT_PUT_TIMEOUT_MS and is then dropped.
#define BLE_REPORT_QUEUE_SIZE 4u
// How long custom events or a report wait for ble_lock before being put off to a later pass.
#define BLE_LOCK_TIMEOUT_MS 100u
// How long a received system frame waits for the mailbox before it is lost.
#define BLE_MAILBOX_TIMEOUT_MS 100u
// How long an internal command waits for the mailbox before its event is raised again.
#define BLE_RETRY_TIMEOUT_MS 100u
// Send limit for every reply and report on channel 5.
#define BLE_TX_TIMEOUT_MS 1000u
#define BLE_REPORT_PUT_TIMEOUT_MS 100u

// The header's command code for system frames and the row of ble_commands, so the values must stay
// dense from 0 up to Count.
typedef enum : uint8_t {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandDeinit = 2,
    BleCommandEnable = 3,
    BleCommandDisable = 4,
    BleCommandGetStatus = 5,
    BleCommandSetStatus = 6,
    BleCommandForgetPairing = 7,
    BleCommandSetDeviceName = 8,
    BleCommandCount = 9,
} BleSystemCommand;

// The custom event bits of the service's event loop.
typedef enum : uint32_t {
    // Each event is its own bit, so several can be pending and handled in one callback call.
    BleEventTypeInitOnStart = 0x01,
    BleEventTypeEnableOnStart = 0x02,
    BleEventTypeApiCommand = 0x04,
    BleEventTypeFrameReceived = 0x08,
    BleEventTypeDeviceNameChanged = 0x10,
    BleEventTypeIntercomInit = 0x20,
    BleEventTypeIntercomDeinit = 0x40,
} BleEventType;

// The extractor shown accepts only IntercomBuffer.
typedef enum : uint8_t {
    BleCommandEngineExtractFrameSourceCommandBuffer = 0,
    BleCommandEngineExtractFrameSourceIntercomBuffer = 1,
} BleCommandEngineExtractFrameSource;

// A handler edits the frame in place; its context is the Ble object.
typedef bool (*BleCommandHandler)(BleIntercomFrameGeneric* frame, void* context);

// One row per command code; a null entry means frames of that type are refused.
typedef struct {
    BleCommandHandler request;
    BleCommandHandler response;
} BleCommandItem;

typedef BleIntercomFrameGeneric* (*BleCommandEngineExtractFrame)(Ble* ble, BleCommandEngineExtractFrameSource source);

// Binds a handler table to its Ble object; commands_count bounds the codes the engine accepts.
typedef struct {
    uint8_t commands_count;
    const BleCommandItem* commands;
    BleCommandEngineExtractFrame extract_frame;
    Ble* ble;
} BleCommandEngine;

// Called after each service is processed, with its result; ctx is the Ble object.
typedef void (*BleServicePostProcessCallback)(BleServiceObject* service, bool result, void* ctx);

// A connection change handed from the worker thread to the service thread.
typedef struct {
    bool connected;
    uint8_t remote_device_address[BLE_REMOTE_ADDRESS_TEXT_SIZE];
} BleConnectionReport;

// The status report's frame: a header and one BleState.
typedef struct __attribute__((packed)) {
    // Packed so the 14 header bytes and the 19-byte state go out as one 33-byte frame.
    BleIntercomFrameHeader header;
    BleState state;
} BleStatusReportFrame;

// The volatile fields are written or read by callbacks that do not take ble_lock.
struct Ble {
    volatile BleServiceStatus status;
    // Held while custom events and connection reports are handled, so commands and status reports
    // never run at once.
    VexoMutex* ble_lock;
    // Owned from the moment a frame is written to the mailbox until run_engine_on_mailbox has run
    // it.
    VexoSemaphore* mailbox_lock;
    // The only system frame buffer, shared by received frames and internal commands.
    BleIntercomFrameGeneric mailbox;
    BleCommandEngine* engine;
    VexoMessageQueue* message_queue;  // BleServiceObject* to process
    VexoMessageQueue* report_queue;   // BleConnectionReport from the worker
    VexoEventLoop* event_loop;
    Intercom* intercom;
    // Null until the link first reports Ok; create_services uses it as its done mark.
    IntercomChannel* intercom_ch;
    volatile bool link_ok;
    VexoString* error;
    // Filled by create_services; all null before.
    BleServiceObject* services[BleServiceIndexCount];
    volatile bool services_created;
    // Address text from the last connection report, zeroed when the worker stops.
    uint8_t remote_device_address[BLE_REMOTE_ADDRESS_TEXT_SIZE];
    // Set by the Init request and cleared by ble_service_init_wait_callback once all services are
    // ready.
    BleServicePostProcessCallback service_post_process_callback;
};

// One row per BleSystemCommand, defined with the handlers.
extern const BleCommandItem ble_commands[BleCommandCount];

// ---- The service (ble.cpp)
Ble* ble_alloc(void);
void ble_intercom_state_callback(const void* item, void* context);
void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context);
void ble_event_loop_msg_queue_handler(VexoEventLoopObject* object, void* context);
void ble_event_loop_report_queue_handler(VexoEventLoopObject* object, void* context);
void ble_check_invoke_service_process_result(Ble* ble, BleServiceObject* service, bool result);
void ble_custom_event_callback(uint32_t events, void* context);
void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback);
// The worker's connection report (worker thread): queued for the service thread.
void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address);
// Drops the reports still queued (service thread, once the worker has ended).
void ble_discard_connection_reports(Ble* ble);
void ble_invoke_retry_command_on_internal_event(Ble* instance, BleSystemCommand command, BleEventType retry_event,
                                                uint32_t retry_timeout);
void ble_service_init_wait_callback(BleServiceObject* service, bool result, void* ctx);
const char* ble_get_error(const Ble* ble);

// ---- The command engine and the system commands (ble_commands.cpp)
BleCommandEngine* ble_command_engine_alloc(Ble* ble, const BleCommandItem* commands, uint8_t commands_count,
                                           BleCommandEngineExtractFrame extract_frame);
bool ble_command_engine_run(BleCommandEngine* instance, BleCommandEngineExtractFrameSource source);
BleIntercomFrameGeneric* ble_command_extract_frame(Ble* ble, BleCommandEngineExtractFrameSource source);
[[nodiscard]] bool ble_command_common_process(BleIntercomFrameGeneric* frame, void* context,
                                              BleIntercomFrameType frame_type);
[[nodiscard]] bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context);
[[nodiscard]] bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context);

bool ble_command_init_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_init_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_deinit_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_enable_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_enable_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_disable_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_disable_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_get_status_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_forget_pairing_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_set_device_name_response(BleIntercomFrameGeneric* frame, void* context);

// The status a disconnection or an Enable leaves: Connectable with a bond, else
// Advertising.
BleServiceStatus ble_advertising_status(void);

#ifdef __cplusplus
}

// Fixes the report's wire size: a 14-byte header plus a 19-byte state.
static_assert(sizeof(BleStatusReportFrame) == 33, "status report frame");
#endif
