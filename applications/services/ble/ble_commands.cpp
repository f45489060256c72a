// The command engine and the system commands of channel 5. Each request handler works
// on the system frame buffer in place and, when it answers, sends that same frame back
// as a Response.
#include <string.h>

#include "ble/ble_i.h"
#include "ble/worker/ble_worker_i.h"
#include "ble_callbacks/ble_callbacks.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

// Every handler's context is the Ble object; a null context stops at the check.
Ble* ble_of(void* context) {
    vexo_check(context != nullptr);
    return static_cast<Ble*>(context);
}

// Sends the frame as the handler edited it back as a Response; true only if the whole frame was
// sent.
bool reply(BleIntercomFrameGeneric* frame, Ble* ble) { return ble_command_response_process(frame, ble); }

// While a test shell holds the BLE stack, requests that would reach the radio are
// answered as failed and reach nothing.
bool radio_held_elsewhere() { return ble_callbacks_taken_over(); }

// Stops the worker. The phone it served is gone with it, and the reports it queued before
// it ended tell of connections that are over: the status says no one is connected.
void stop_worker(Ble* ble) {
    // With the stack held by a test shell, the worker is left running, but the queued reports and
    // the address are still cleared.
    if (!radio_held_elsewhere()) ble_worker_stop();
    ble_discard_connection_reports(ble);
    memset(ble->remote_device_address, 0, sizeof(ble->remote_device_address));
}

// Any response from the main processor is accepted as long as both pointers are set; it changes no
// state.
bool accept_response(BleIntercomFrameGeneric* frame, void* context) {
    vexo_check(frame != nullptr && context != nullptr);
    return true;
}

}  // namespace

extern "C" {

// Indexed by the header's command code, so the row order must follow BleSystemCommand. Unknown and
// SetStatus have no handlers. SetStatus is sent from this side by the report handler. A response
// to SetStatus, like a response to Deinit, finds no handler and is logged as "Unknown frame".
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init_request, ble_command_init_response},
    {ble_command_deinit_request, nullptr},
    {ble_command_enable_request, ble_command_enable_response},
    {ble_command_disable_request, ble_command_disable_response},
    {ble_command_get_status_request, ble_command_get_status_response},
    {nullptr, nullptr},
    {ble_command_forget_pairing_request, ble_command_forget_pairing_response},
    {ble_command_set_device_name_request, ble_command_set_device_name_response},
};

BleCommandEngine* ble_command_engine_alloc(Ble* ble, const BleCommandItem* commands, uint8_t commands_count,
                                           BleCommandEngineExtractFrame extract_frame) {
    vexo_check(ble != nullptr && commands != nullptr && commands_count != 0 && extract_frame != nullptr);
    BleCommandEngine* engine = vexo_alloc<BleCommandEngine>();
    engine->ble = ble;
    engine->commands = commands;
    engine->commands_count = commands_count;
    engine->extract_frame = extract_frame;
    return engine;
}

// The command code must be in range and not Unknown, and the frame type picks the request or
// response handler of that row. An empty slot or any other type means no handler, which is logged
// and returns false; for example, command 6 as a Request finds nullptr. Otherwise the result is
// the handler's own.
bool ble_command_engine_run(BleCommandEngine* instance, BleCommandEngineExtractFrameSource source) {
    vexo_check(instance != nullptr);
    BleIntercomFrameGeneric* frame = instance->extract_frame(instance->ble, source);
    vexo_check(frame != nullptr);
    const uint8_t command = frame->header.command;
    BleCommandHandler handler = nullptr;
    if (command != BleCommandUnknown && command < instance->commands_count) {
        const BleCommandItem& item = instance->commands[command];
        if (frame->header.frame_type == BleIntercomFrameTypeRequest) handler = item.request;
        if (frame->header.frame_type == BleIntercomFrameTypeResponse) handler = item.response;
    }
    if (handler == nullptr) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_TAG, "Unknown frame");
        return false;
    }
    return handler(frame, instance->ble);
}

// The engine's frame always lives in the mailbox, and the check accepts only the link-buffer
// source.
BleIntercomFrameGeneric* ble_command_extract_frame(Ble* ble, BleCommandEngineExtractFrameSource source) {
    vexo_check(ble != nullptr);
    vexo_check(source == BleCommandEngineExtractFrameSourceIntercomBuffer);
    return &ble->mailbox;
}

// Shared by replies and reports. It stamps the frame as a system frame of the given type, then
// sends the header plus data_size bytes; for example, a status reply with 19 data bytes sends 33.
// With no open channel or with the link down, nothing is sent and the result is false. Otherwise
// it is true only if intercom_tx reports every byte sent within 1000 ms.
bool ble_command_common_process(BleIntercomFrameGeneric* frame, void* context, BleIntercomFrameType frame_type) {
    vexo_check(frame != nullptr);
    Ble* ble = ble_of(context);
    frame->header.source = BleIntercomFrameSourceSystem;
    frame->header.frame_type = frame_type;
    vexo_check(frame->header.data_size <= BLE_INTERCOM_FRAME_MAX_DATA_SIZE);
    if (ble->intercom_ch == nullptr || !ble->link_ok) return false;
    const size_t length = BLE_INTERCOM_FRAME_HEADER_SIZE + frame->header.data_size;
    return intercom_tx(ble->intercom_ch, frame, length, BLE_TX_TIMEOUT_MS) == length;
}

bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context) {
    return ble_command_common_process(frame, context, BleIntercomFrameTypeRequest);
}

bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context) {
    return ble_command_common_process(frame, context, BleIntercomFrameTypeResponse);
}

// With a stored bond, advertising is open to the bonded phone only, so the status is Connectable;
// without a bond it is Advertising.
BleServiceStatus ble_advertising_status(void) {
    return ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
}

// ---- Requests

bool ble_command_init_request(BleIntercomFrameGeneric* frame, void* context) {
    // Fails with result 0 when the stack is held elsewhere or a new worker cannot be set up.
    // Otherwise the result byte is left as it came, and the wait hook is installed so the status
    // turns Ready once all services are ready. The reply is sent either way.
    Ble* ble = ble_of(context);
    // A worker that exists already is kept; one that cannot be configured is not made.
    if (radio_held_elsewhere()) {
        frame->header.result = 0;
    } else if (!ble_worker_exists() && !ble_worker_init(ble_connection_changed_callback, ble)) {
        frame->header.result = 0;
    } else {
        ble_set_service_post_process_callback(ble, ble_service_init_wait_callback);
    }
    return reply(frame, ble);
}

// Runs for the IntercomDeinit event, or for a received Deinit request, and never answers. The
// worker stops on every call. Only the first call outside Error records the error text, sets Error
// and deinits each service; later calls stop at the Error check, so services are deinit once per
// entry into Error.
bool ble_command_deinit_request(BleIntercomFrameGeneric* frame, void* context) {
    (void)frame;
    Ble* ble = ble_of(context);
    stop_worker(ble);
    if (ble->status == BleServiceStatusError) return true;
    vexo_string_set_str(ble->error, "Intercom error");
    ble->status = BleServiceStatusError;
    for (BleServiceObject* service : ble->services) ble_service_deinit(service);
    return true;
}

// The result starts at 0 and becomes 1 only when the worker is advertising after the start. The
// reply always carries the status as its single data byte. Example: a Connected worker gives
// status Connected, result 0 and data [5].
bool ble_command_enable_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    frame->header.result = 0;
    if (ble_worker_exists() && !radio_held_elsewhere()) {
        ble_worker_start();
        // What the worker does now, whether or not this start began it.
        switch (ble_worker_get_state()) {
            case BleWorkerStateAdvertising:
                ble->status = ble_advertising_status();
                frame->header.result = 1;
                break;
            case BleWorkerStateConnected:
                // The connected phone's address stays.
                ble->status = BleServiceStatusConnected;
                break;
            default:
                // Nothing advertises and no phone is connected.
                if (ble->status == BleServiceStatusAdvertising || ble->status == BleServiceStatusConnectable ||
                    ble->status == BleServiceStatusConnected) {
                    ble->status = BleServiceStatusReady;
                }
                break;
        }
    }
    frame->header.data_size = 1;
    frame->data[0] = ble->status;
    return reply(frame, ble);
}

// While the stack is held elsewhere, the worker keeps running and the request is answered as
// failed. Otherwise the worker stops and Ready is answered with result 1. In Error, no reply is
// sent on either path.
bool ble_command_disable_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    if (radio_held_elsewhere()) {
        if (ble->status == BleServiceStatusError) return true;
        frame->header.result = 0;
        frame->header.data_size = 0;
        return reply(frame, ble);
    }
    stop_worker(ble);
    if (ble->status == BleServiceStatusError) return true;
    ble->status = BleServiceStatusReady;
    frame->header.result = 1;
    frame->header.data_size = 0;
    return reply(frame, ble);
}

// Answers with the current status and the address text kept from the last connection report, as 19
// data bytes.
bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    BleState state;
    state.status = ble->status;
    memcpy(state.remote_device_address, ble->remote_device_address, sizeof(state.remote_device_address));
    frame->header.result = 1;
    frame->header.data_size = sizeof(state);
    memcpy(frame->data, &state, sizeof(state));
    return reply(frame, ble);
}

bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    // The && chain stops at the first false, so the pairing is forgotten only with an existing
    // worker and a free stack. The result is 1 only if forgetting succeeds.
    frame->header.result = ble_worker_exists() && !radio_held_elsewhere() && ble_worker_forget_pairing() ? 1 : 0;
    return reply(frame, ble);
}

bool ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    // Without a worker, or with the stack held elsewhere, the name is left unchanged and result 0
    // is answered.
    if (ble_worker_exists() && !radio_held_elsewhere()) {
        // The name: the data up to the first zero byte or the end of the data.
        const size_t size = frame->header.data_size;
        const void* zero = memchr(frame->data, 0, size);
        const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - frame->data)
                                              : size;
        // Copying into a string gives the worker terminated text whatever follows the name in the
        // buffer. The string is freed right after the call, so the worker cannot keep the pointer.
        VexoString* name = vexo_string_alloc();
        for (size_t i = 0; i < length; ++i) vexo_string_push_back(name, static_cast<char>(frame->data[i]));
        ble_worker_set_name(vexo_string_get_cstr(name));
        vexo_string_free(name);
        frame->header.result = 1;
    } else {
        frame->header.result = 0;
    }
    return reply(frame, ble);
}

// ---- Responses from the main processor: accepted, nothing more.

bool ble_command_init_response(BleIntercomFrameGeneric* frame, void* context) { return accept_response(frame, context); }
bool ble_command_enable_response(BleIntercomFrameGeneric* frame, void* context) {
    return accept_response(frame, context);
}
bool ble_command_disable_response(BleIntercomFrameGeneric* frame, void* context) {
    return accept_response(frame, context);
}
bool ble_command_get_status_response(BleIntercomFrameGeneric* frame, void* context) {
    return accept_response(frame, context);
}
bool ble_command_forget_pairing_response(BleIntercomFrameGeneric* frame, void* context) {
    return accept_response(frame, context);
}
bool ble_command_set_device_name_response(BleIntercomFrameGeneric* frame, void* context) {
    return accept_response(frame, context);
}

}  // extern "C"
