// The BLE service thread "BleSrv": the link status, channel 5's receive path, the custom
// events that run the command engine, the mirrored services' processing and the status
// reports of connection changes.
//
// The worker thread never takes this service's locks: it queues its connection reports
// (report_queue), and this thread builds and sends them.
#include "ble/ble.h"

#include <string.h>

#include "ble/ble_i.h"
#include "ble/worker/ble_worker_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/vexo_state.h"

namespace {

// Runs on the service thread when the link reports Ok. The channel pointer is the done mark, so a
// later Ok opens nothing twice and keeps the same service objects. Each service shares the one
// message queue and channel. services_created is raised only after every slot is filled, because
// frames can arrive as soon as the channel is open and the receive path checks the flag before
// indexing.
void create_services(Ble* ble) {
    if (ble->intercom_ch != nullptr) return;  // opened and created once
    IntercomChannel* channel =
        intercom_channel_open(ble->intercom, IntercomChannelIdBle, ble_backend_intercom_rx_callback, ble);
    for (uint8_t i = 0; i < BleServiceIndexCount; ++i) {
        ble->services[i] = ble_service_alloc(&service_config[i], ble->message_queue, channel);
    }
    ble->intercom_ch = channel;
    ble->services_created = true;
}

// Gives back the mailbox semaphore that the mailbox's writer took, either the receive callback or
// ble_invoke_retry_command_on_internal_event. Until this release, both of them wait or give up.
// The engine's result is dropped: a handler's own reply is all that reaches the other side.
void run_engine_on_mailbox(Ble* ble) {
    (void)ble_command_engine_run(ble->engine, BleCommandEngineExtractFrameSourceIntercomBuffer);
    vexo_check(vexo_semaphore_release(ble->mailbox_lock) == VexoStatusOk);
}

}  // namespace

extern "C" {

// Everything the event loop needs is built before the link-state subscription and before the
// object is published as record "ble". The message queue carries pointers to service objects. The
// report queue carries whole BleConnectionReport values, so the worker's address buffer is not
// shared.
Ble* ble_alloc(void) {
    Ble* ble = vexo_alloc<Ble>();
    ble->status = BleServiceStatusReset;
    ble->event_loop = vexo_event_loop_alloc();
    // The mailbox's ownership token: taken before the mailbox is written, released only after the
    // engine has run on it.
    ble->mailbox_lock = vexo_semaphore_alloc(1, 1);
    ble->ble_lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    ble->message_queue = vexo_message_queue_alloc(BLE_MESSAGE_QUEUE_SIZE, sizeof(BleServiceObject*));
    ble->report_queue = vexo_message_queue_alloc(BLE_REPORT_QUEUE_SIZE, sizeof(BleConnectionReport));
    ble->engine = ble_command_engine_alloc(ble, ble_commands, BleCommandCount, ble_command_extract_frame);
    vexo_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    vexo_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, VexoEventLoopEventIn,
                                            ble_event_loop_msg_queue_handler, ble);
    vexo_event_loop_subscribe_message_queue(ble->event_loop, ble->report_queue, VexoEventLoopEventIn,
                                            ble_event_loop_report_queue_handler, ble);
    ble->intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    ble->error = vexo_string_alloc();
    vexo_state_subscribe(intercom_get_state(ble->intercom), ble_intercom_state_callback, ble);
    vexo_record_create(RECORD_BLE, ble);
    return ble;
}

// The argument is unused. The loop is meant to run for ever, and its return is treated as fatal.
int32_t ble_srv(void* arg) {
    (void)arg;
    Ble* ble = ble_alloc();
    vexo_event_loop_run(ble->event_loop);
    vexo_crash("BLE event loop stopped");
}

const char* ble_get_error(const Ble* ble) {
    vexo_check(ble != nullptr);
    return vexo_string_get_cstr(ble->error);
}

// Reacts only to a definite link status. Ok raises link_ok and asks for the services to be
// created. Any other status but Unknown lowers it and queues a Deinit; Unknown changes nothing.
// The work itself happens later on the service thread, through the custom events.
void ble_intercom_state_callback(const void* item, void* context) {
    vexo_check(item != nullptr);
    Ble* ble = static_cast<Ble*>(context);
    vexo_check(ble != nullptr);
    const IntercomStatus status = *static_cast<const IntercomStatus*>(item);
    if (status == IntercomStatusOk) {
        ble->link_ok = true;
        vexo_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomInit);
    } else if (status != IntercomStatusUnknown) {
        ble->link_ok = false;
        vexo_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomDeinit);
    }
}

// Frames that fail the shape check are logged and dropped before any field is read. Service frames
// go straight to their mirrored service and never touch the mailbox. System frames are copied into
// the mailbox for the engine.
void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    vexo_check(ble != nullptr);
    const BleFrameCheck check = ble_intercom_frame_check(data, data_size);
    if (check != BleFrameCheckOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Dropped %u bytes: %s", static_cast<unsigned>(data_size),
                              ble_intercom_frame_check_text(check));
        return;
    }
    const BleIntercomFrameGeneric* frame = static_cast<const BleIntercomFrameGeneric*>(data);
    if (frame->header.source == BleIntercomFrameSourceService) {
        const uint16_t index = frame->header.service_index;
        // An index past the table, or a frame that arrives before create_services has filled the
        // table, is dropped.
        if (index >= BleServiceIndexCount || !ble->services_created) {
            vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Dropped service frame for service %u",
                                  static_cast<unsigned>(index));
            return;
        }
        ble_service_process_mailbox(ble->services[index], frame);
        return;
    }
    // There is a single mailbox: if the previous system frame has not been run within 100 ms, this
    // one is lost. The copy fits because the check limits data_size to 1004 bytes and the mailbox
    // holds 1019.
    if (vexo_semaphore_acquire(ble->mailbox_lock, BLE_MAILBOX_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Packet lost!");
        return;
    }
    memcpy(&ble->mailbox, data, data_size);
    vexo_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
}

// Each wake-up takes one service pointer without waiting; a failed get or a null pointer is logged
// and ignored. The service's result goes to the post-process hook, which during init watches for
// all services becoming ready.
void ble_event_loop_msg_queue_handler(VexoEventLoopObject* object, void* context) {
    (void)object;
    Ble* ble = static_cast<Ble*>(context);
    vexo_check(ble != nullptr);
    BleServiceObject* service = nullptr;
    if (vexo_message_queue_get(ble->message_queue, &service, 0) != VexoStatusOk || service == nullptr) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Unable to get message from queue!");
        return;
    }
    const bool result = ble_service_process(service);
    ble_check_invoke_service_process_result(ble, service, result);
}

// Turns one queued connection report into the status and address kept here, plus a SetStatus
// request to the main processor. Example: a disconnect while a bond exists leaves Connectable, and
// without a bond it leaves Advertising. The request is 14 header bytes plus the 19-byte state, 33
// in all, and its send result is ignored.
void ble_event_loop_report_queue_handler(VexoEventLoopObject* object, void* context) {
    (void)object;
    Ble* ble = static_cast<Ble*>(context);
    vexo_check(ble != nullptr);
    // The report stays queued while the lock is taken; the queue wakes the loop again.
    if (vexo_mutex_acquire(ble->ble_lock, BLE_LOCK_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Unable to lock BLE");
        return;
    }
    BleConnectionReport report;
    if (vexo_message_queue_get(ble->report_queue, &report, 0) == VexoStatusOk) {
        ble->status = report.connected ? BleServiceStatusConnected : ble_advertising_status();
        memcpy(ble->remote_device_address, report.remote_device_address, sizeof(ble->remote_device_address));
        // Zeroing first leaves service_index and num at 0, as fits a system frame.
        BleStatusReportFrame frame;
        memset(&frame, 0, sizeof(frame));
        frame.header.result = 1;
        frame.header.command = BleCommandSetStatus;
        frame.header.data_size = sizeof(BleState);
        frame.state.status = ble->status;
        memcpy(frame.state.remote_device_address, report.remote_device_address,
               sizeof(frame.state.remote_device_address));
        (void)ble_command_request_process(reinterpret_cast<BleIntercomFrameGeneric*>(&frame), ble);
    }
    vexo_check(vexo_mutex_release(ble->ble_lock) == VexoStatusOk);
}

// Reads with zero wait until a get fails, so it never blocks. Reports dropped here never reach the
// report handler, so they never set the status or the address.
void ble_discard_connection_reports(Ble* ble) {
    vexo_check(ble != nullptr);
    BleConnectionReport report;
    while (vexo_message_queue_get(ble->report_queue, &report, 0) == VexoStatusOk) {
    }
}

// The hook is optional; with none installed, the result is simply dropped.
void ble_check_invoke_service_process_result(Ble* ble, BleServiceObject* service, bool result) {
    vexo_check(ble != nullptr);
    if (ble->service_post_process_callback != nullptr) ble->service_post_process_callback(service, result, ble);
}

void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback) {
    vexo_check(ble != nullptr);
    ble->service_post_process_callback = callback;
}

// One call may carry several bits. They are handled in a fixed order under ble_lock, which also
// keeps them apart from the report handler. If the lock is not had within 100 ms, all the bits are
// raised again, so none is lost.
void ble_custom_event_callback(uint32_t events, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    vexo_check(ble != nullptr);
    if (events == 0) return;
    if (vexo_mutex_acquire(ble->ble_lock, BLE_LOCK_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Unable to lock BLE");
        // Handled in a later call: a frame in the mailbox keeps it owned until then.
        vexo_event_loop_set_custom_event(ble->event_loop, events);
        return;
    }
    // Init comes first, so a link that comes up and goes down in one pass still has its channel
    // when the Deinit request is placed.
    if (events & BleEventTypeIntercomInit) create_services(ble);
    if (events & BleEventTypeIntercomDeinit) {
        // Each internal command goes through the mailbox like a received frame. When the mailbox
        // is free, it runs in a later pass via FrameReceived; when the mailbox is busy, its own
        // bit is raised again.
        ble_invoke_retry_command_on_internal_event(ble, BleCommandDeinit, BleEventTypeIntercomDeinit,
                                                   BLE_RETRY_TIMEOUT_MS);
    }
    if (events & BleEventTypeDeviceNameChanged) {
        ble_invoke_retry_command_on_internal_event(ble, BleCommandSetDeviceName, BleEventTypeDeviceNameChanged,
                                                   BLE_RETRY_TIMEOUT_MS);
    }
    if (events & BleEventTypeInitOnStart) {
        ble_invoke_retry_command_on_internal_event(ble, BleCommandInit, BleEventTypeInitOnStart,
                                                   BLE_RETRY_TIMEOUT_MS);
    }
    if (events & BleEventTypeEnableOnStart) {
        ble_invoke_retry_command_on_internal_event(ble, BleCommandEnable, BleEventTypeEnableOnStart,
                                                   BLE_RETRY_TIMEOUT_MS);
    }
    // Runs after the command steps above, so a mailbox held by a received frame is released here.
    // A command that could not get the mailbox within 100 ms has already re-armed its bit for a
    // later pass.
    if (events & BleEventTypeFrameReceived) run_engine_on_mailbox(ble);
    if (events & BleEventTypeApiCommand) {
        (void)ble_command_engine_run(ble->engine, BleCommandEngineExtractFrameSourceCommandBuffer);
    }
    vexo_check(vexo_mutex_release(ble->ble_lock) == VexoStatusOk);
}

// Called on the worker thread. It only queues a copy of the report, waiting up to 100 ms for room
// in the four-slot queue, and drops the report with a warning when the queue stays full. The
// address must point to a full 18-byte buffer, since exactly that many bytes are copied.
void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address) {
    Ble* ble = static_cast<Ble*>(ctx);
    vexo_check(ble != nullptr && remote_dev_address != nullptr);
    BleConnectionReport report;
    report.connected = connected;
    memcpy(report.remote_device_address, remote_dev_address, sizeof(report.remote_device_address));
    if (vexo_message_queue_put(ble->report_queue, &report, BLE_REPORT_PUT_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Status report lost");
    }
}

// Turns an internal event into a system Request with no data, placed in the mailbox as if it came
// from the link, so the same handler table runs it. When the mailbox stays busy past
// retry_timeout, the given event bit is raised again for a later try.
void ble_invoke_retry_command_on_internal_event(Ble* instance, BleSystemCommand command, BleEventType retry_event,
                                                uint32_t retry_timeout) {
    vexo_check(instance != nullptr);
    if (vexo_semaphore_acquire(instance->mailbox_lock, retry_timeout) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_917_TAG, "Invoke retry");
        vexo_event_loop_set_custom_event(instance->event_loop, retry_event);
        return;
    }
    instance->mailbox.header.frame_type = BleIntercomFrameTypeRequest;
    instance->mailbox.header.command = command;
    instance->mailbox.header.source = BleIntercomFrameSourceSystem;
    instance->mailbox.header.data_size = 0;
    vexo_event_loop_set_custom_event(instance->event_loop, BleEventTypeFrameReceived);
}

// Installed by the Init request as the post-process hook and called after each service is
// processed. It returns early while any slot is empty or any service is not ready, and stays
// installed for the next call. Once all services are ready it unhooks itself, so the check stops
// after the first time it passes.
void ble_service_init_wait_callback(BleServiceObject* service, bool result, void* ctx) {
    (void)service;
    (void)result;
    Ble* ble = static_cast<Ble*>(ctx);
    vexo_check(ble != nullptr);
    for (BleServiceObject* each : ble->services) {
        if (each == nullptr || !ble_service_is_ready(each)) return;
    }
    // Only a service that has not yet been enabled becomes Ready this way.
    if (ble->status == BleServiceStatusReset || ble->status == BleServiceStatusInitialization) {
        ble->status = BleServiceStatusReady;
    }
    ble_set_service_post_process_callback(ble, nullptr);
}

}  // extern "C"
