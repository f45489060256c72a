// One mirrored GATT service: its characteristics, the service frames that carry their
// values to and from the main processor, and one processing step per queued pointer on
// the BLE service thread.
#include <stdlib.h>
#include <string.h>

#include "ble/service/ble_service_i.h"
#include "ble/worker/ble_worker_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

const char* service_name(const BleServiceObject* instance) { return instance->config->name; }

// The queued message is this service's pointer. ble_service_process later decides by input_ready
// whether that pointer stands for an input frame or for a Run. If the queue stays full past
// BLE_SERVICE_ENQUEUE_TIMEOUT_MS, only a warning is logged.
void enqueue(BleServiceObject* instance) {
    if (vexo_message_queue_put(instance->message_queue, &instance, BLE_SERVICE_ENQUEUE_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SERVICE_TAG, "%s - unable to enqueue for processing",
                              service_name(instance));
    }
}

// Back to before the Init: every characteristic in Init with its lock free, and none
// with a value callback that would hand the next Init's values to the worker before the
// service is registered.
void revert_characteristics(BleServiceObject* instance) {
    for (uint8_t i = 0; i < instance->config->char_count; ++i) {
        BleCharacteristicObject* characteristic = instance->chars[i];
        ble_characteristic_revert(characteristic);
        // command_init registers both callbacks before it asks the worker to register the service,
        // so clearing them here also covers a registration that failed.
        ble_characteristic_register_update_callback(characteristic, nullptr, nullptr);
        ble_characteristic_register_tx_done_callback(characteristic, nullptr, nullptr);
    }
}

// The payload of every included characteristic, sent with `result`.
bool send_entries(BleServiceObject* instance, BleServiceCommandEnum command, BleIntercomFrameType frame_type,
                  bool modified_only, bool result) {
    vexo_check(instance != nullptr);
    const uint8_t char_count = instance->config->char_count;
    // The first pass sizes the payload: the 4-byte count, then for each included characteristic a
    // 9-byte entry header plus its current value. For example, two modified characteristics
    // holding 2 and 3 bytes give 4 + 11 + 12 = 27 bytes.
    uint32_t count = 0;
    size_t size = sizeof(BleIntercomServiceData);
    for (uint8_t i = 0; i < char_count; ++i) {
        if (modified_only && !ble_characteristic_is_modified(instance->chars[i])) continue;
        ++count;
        size += sizeof(BleCharacteristicDataHeader) + ble_characteristic_get_data_size(instance->chars[i]);
    }
    // With no characteristic to include, no frame goes out and the result is false. Run and Update
    // callers discard that result.
    if (count == 0) return false;
    // calloc zeroes the buffer, so any byte that no encode writes stays zero.
    uint8_t* payload = static_cast<uint8_t*>(calloc(1, size));
    // The count is written at the width of BleCharacteristicCountType, which is the 4 bytes of
    // BleIntercomServiceData.
    const BleCharacteristicCountType char_count_field = count;
    memcpy(payload, &char_count_field, sizeof(char_count_field));
    size_t offset = sizeof(BleIntercomServiceData);
    // This pass must use the same filter as the first, so that the entries land inside the space
    // sized for them. Each encode returns the bytes it wrote, and those advance the offset.
    for (uint8_t i = 0; i < char_count; ++i) {
        if (modified_only && !ble_characteristic_is_modified(instance->chars[i])) continue;
        offset += ble_characteristic_encode(instance->chars[i],
                                            reinterpret_cast<BleCharacteristicData*>(payload + offset));
    }
    vexo_check(offset <= size);
    // The frame carries the size computed in the first pass. ble_service_frame_append_data copies
    // the payload into the output frame, which is why it can be freed right after.
    const bool sent = ble_service_prepare_send_intercom_frame(instance, frame_type, command, result,
                                                              static_cast<uint32_t>(size), payload);
    free(payload);
    return sent;
}

bool command_init(BleServiceObject* instance, const uint8_t* data, size_t data_size) {
    // A registered service has its attributes and handles: a second Init would add them
    // again.
    if (instance->registered) {
        ble_service_set_error(instance, "Failed to register service");
        return false;
    }
    // parse would refuse fewer than 4 bytes anyway; this check only gives the error its own text.
    if (data_size == 0) {
        ble_service_set_error(instance, "Empty init data");
        return false;
    }
    // A failed parse can leave the earlier entries already decoded, so every characteristic goes
    // back to Init.
    if (!ble_service_parse_intercom_service_data(instance, data, data_size)) {
        revert_characteristics(instance);
        ble_service_set_error(instance, "Failed to parse service data");
        return false;
    }
    // Only once parsing has succeeded does each characteristic get its two callbacks. From then on
    // a value change goes to the worker through ble_characteristic_update_callback, and a finished
    // transmission is confirmed through ble_char_tx_done_cb.
    for (uint8_t i = 0; i < instance->config->char_count; ++i) {
        BleCharacteristicObject* characteristic = instance->chars[i];
        ble_characteristic_register_update_callback(characteristic, ble_characteristic_update_callback,
                                                    characteristic);
        ble_characteristic_register_tx_done_callback(characteristic, ble_char_tx_done_cb, characteristic);
    }
    if (!ble_worker_register_service(instance)) {
        revert_characteristics(instance);
        ble_service_set_error(instance, "Failed to register service");
        return false;
    }
    // registered is set only after the worker accepted the service. On each failure path above,
    // ble_service_set_error has already cleared ready.
    instance->registered = true;
    instance->ready = true;
    // The Response to Init carries every characteristic, not only the modified ones.
    return ble_service_send_data(instance, BleServiceCommandInit, BleIntercomFrameTypeResponse, false);
}

bool command_update(BleServiceObject* instance, const uint8_t* data, size_t data_size) {
    // ble_characteristic_update_callback sets push_failed when the worker refuses a value, so it
    // must start false for each Update.
    instance->push_failed = false;
    if (!ble_service_parse_intercom_service_data(instance, data, data_size)) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SERVICE_917_TAG, "%s - update decode error",
                              service_name(instance));
        // No answer goes back: the values taken before the refused entry end their
        // exchange here, so that their locks do not stay held.
        for (uint8_t i = 0; i < instance->config->char_count; ++i) ble_characteristic_end_remote(instance->chars[i]);
        return false;
    }
    // A value that did not reach the phone is still acknowledged, in a Response that
    // says the Update failed.
    (void)send_entries(instance, BleServiceCommandUpdate, BleIntercomFrameTypeResponse, true, !instance->push_failed);
    // The result stays true even if the Response could not be sent.
    return true;
}

// Sends the modified characteristics to the main processor as an Update Request. With none
// modified, no frame goes out.
void command_run(BleServiceObject* instance) {
    (void)ble_service_send_data(instance, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, true);
}

bool process_input_frame(BleServiceObject* instance) {
    const uint8_t* buf = ble_service_frame_get_data_ptr(instance->input_frame);
    BleIntercomFrameHeader header;
    // memcpy reads the packed header without relying on the alignment of the frame buffer.
    memcpy(&header, buf, sizeof(header));
    // The value bytes follow the header. ble_service_process_mailbox copied exactly
    // header.data_size of them into the frame.
    const uint8_t* data = buf + sizeof(header);
    bool result = false;
    // A zero result means the main processor reports a failure. The service is marked not ready,
    // and no command runs.
    if (header.result == 0) {
        ble_service_set_error(instance, "Error, frame_type: %d, cmd: %d", static_cast<int>(header.frame_type),
                              static_cast<int>(header.command));
    } else {
        switch (header.command) {
            case BleServiceCommandInit:
                result = command_init(instance, data, header.data_size);
                break;
            case BleServiceCommandDeinit:
                // Deinit has no effect here and yields false.
                break;
            case BleServiceCommandRun:
                command_run(instance);
                break;
            case BleServiceCommandUpdate:
                result = command_update(instance, data, header.data_size);
                break;
            default:
                vexo_log_print_format(VexoLogLevelWarn, BLE_SERVICE_TAG, "%s - unknown command %d dropped",
                                      service_name(instance), static_cast<int>(header.command));
                break;
        }
    }
    // Every path ends here. Releasing the input frame lets ble_service_process_mailbox lock it for
    // the next frame; until then it waits up to BLE_SERVICE_FRAME_LOCK_TIMEOUT_MS.
    instance->input_ready = false;
    ble_service_frame_unlock(instance->input_frame);
    return result;
}

}  // namespace

extern "C" {

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, VexoMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch) {
    vexo_check(config != nullptr && message_queue != nullptr && intercom_ch != nullptr);
    BleServiceObject* instance = vexo_alloc<BleServiceObject>();
    instance->config = config;
    instance->message_queue = message_queue;
    instance->intercom_ch = intercom_ch;
    instance->error = vexo_string_alloc();
    instance->service_lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    instance->input_frame = ble_service_frame_alloc();
    instance->output_frame = ble_service_frame_alloc();
    // chars is indexed by intercom_index, not by the order of the descriptors. The check keeps
    // each index inside the array.
    instance->chars = static_cast<BleCharacteristicObject**>(calloc(config->char_count, sizeof(BleCharacteristicObject*)));
    for (uint8_t i = 0; i < config->char_count; ++i) {
        const BleCharacteristicDescriptor* descriptor = &config->char_descriptors[i];
        vexo_check(descriptor->intercom_index < config->char_count);
        instance->chars[descriptor->intercom_index] = ble_characteristic_alloc(descriptor, instance);
    }
    return instance;
}

void ble_service_process_mailbox(BleServiceObject* instance, const BleIntercomFrameGeneric* input_frame) {
    vexo_check(instance != nullptr && input_frame != nullptr);
    // The lock stays held after this returns and is released in process_input_frame, so each
    // service holds at most one unprocessed frame. If the lock is not obtained in time, the frame
    // is not taken.
    if (!ble_service_frame_lock(instance->input_frame)) return;
    ble_service_frame_append_data(instance->input_frame, input_frame,
                                  sizeof(BleIntercomFrameHeader) + input_frame->header.data_size);
    // input_ready is set before enqueuing, so the service thread sees the frame when it takes the
    // pointer.
    instance->input_ready = true;
    enqueue(instance);
}

void ble_service_enqueue_run(BleServiceObject* instance) {
    vexo_check(instance != nullptr);
    // No input_ready is set, so ble_service_process will treat this pointer as a Run.
    enqueue(instance);
}

bool ble_service_process(BleServiceObject* instance) {
    vexo_check(instance != nullptr);
    if (!ble_service_lock(instance)) return false;
    bool result = false;
    // A queued pointer handles a waiting frame if there is one, and otherwise runs command_run. So
    // if a Run and a frame are both queued, whichever pointer comes first handles the frame and
    // the second performs the Run.
    if (instance->input_ready) {
        result = process_input_frame(instance);
    } else {
        command_run(instance);
    }
    ble_service_unlock(instance);
    return result;
}

void ble_service_deinit(BleServiceObject* instance) {
    if (instance == nullptr) return;
    if (!ble_service_lock(instance)) return;
    // Frame unlock does nothing on a frame not held, so both frames can be released here in any
    // state. registered stays as it is, so command_init keeps refusing a second Init.
    instance->input_ready = false;
    ble_service_frame_unlock(instance->input_frame);
    ble_service_frame_unlock(instance->output_frame);
    for (uint8_t i = 0; i < instance->config->char_count; ++i) ble_characteristic_reset(instance->chars[i]);
    instance->ready = false;
    ble_service_unlock(instance);
}

bool ble_service_lock(BleServiceObject* instance) {
    vexo_check(instance != nullptr);
    // A lock not obtained within BLE_SERVICE_LOCK_TIMEOUT_MS is logged, and callers then skip
    // their work.
    if (vexo_mutex_acquire(instance->service_lock, BLE_SERVICE_LOCK_TIMEOUT_MS) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SERVICE_TAG, "%s - service lock failed", service_name(instance));
        return false;
    }
    return true;
}

void ble_service_unlock(BleServiceObject* instance) {
    vexo_check(instance != nullptr);
    if (vexo_mutex_release(instance->service_lock) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SERVICE_TAG, "%s - service unlock failed",
                              service_name(instance));
    }
}

bool ble_service_is_ready(const BleServiceObject* instance) {
    vexo_check(instance != nullptr);
    return instance->ready;
}

void ble_service_set_error(BleServiceObject* instance, const char* format, ...) {
    vexo_check(instance != nullptr && format != nullptr);
    va_list args;
    va_start(args, format);
    (void)vexo_string_vprintf(instance->error, format, args);
    va_end(args);
    // Each error overwrites the previous message and clears ready.
    instance->ready = false;
    vexo_log_print_format(VexoLogLevelWarn, BLE_SERVICE_TAG, "%s - %s", service_name(instance),
                          vexo_string_get_cstr(instance->error));
}

const char* ble_service_get_error(const BleServiceObject* instance) {
    vexo_check(instance != nullptr);
    return vexo_string_get_cstr(instance->error);
}

BleCharacteristicObject* ble_service_get_characteristic(const BleServiceObject* instance, uint16_t index) {
    vexo_check(instance != nullptr);
    // The index is the characteristic's intercom_index. Out of range yields null.
    if (index >= instance->config->char_count) return nullptr;
    return instance->chars[index];
}

bool ble_service_send_data(BleServiceObject* instance, BleServiceCommandEnum command, BleIntercomFrameType frame_type,
                           bool modified_only) {
    // A frame sent through here always carries result 1.
    return send_entries(instance, command, frame_type, modified_only, true);
}

bool ble_service_prepare_send_intercom_frame(BleServiceObject* instance, BleIntercomFrameType frame_type,
                                             BleCommandCode command, bool result, uint32_t data_size,
                                             const void* data) {
    vexo_check(instance != nullptr);
    BleIntercomFrameHeader header;
    header.result = result ? 1 : 0;
    header.command = command;
    header.service_index = instance->config->index;
    // The sequence number advances only after a complete send, so a failed frame's number is used
    // again by the next one.
    header.num = instance->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    header.data_size = data_size;
    // The output frame lock serializes senders. Because unlock resets the frame, each frame is
    // built from empty: the header, then data_size payload bytes.
    if (!ble_service_frame_lock(instance->output_frame)) return false;
    ble_service_frame_append_data(instance->output_frame, &header, sizeof(header));
    ble_service_frame_append_data(instance->output_frame, data, data_size);
    const size_t length = ble_service_frame_get_data_size(instance->output_frame);
    const size_t sent = intercom_tx(instance->intercom_ch, ble_service_frame_get_data_ptr(instance->output_frame),
                                    length, BLE_SERVICE_TX_TIMEOUT_MS);
    // A partial send counts as a failure, and its error also clears ready.
    bool ok = sent == length;
    if (ok) {
        instance->sequence_num++;
    } else {
        ble_service_set_error(instance, "Unable to send data via intercom");
    }
    ble_service_frame_unlock(instance->output_frame);
    return ok;
}

bool ble_service_parse_intercom_service_data(BleServiceObject* instance, const uint8_t* data, size_t data_size) {
    vexo_check(instance != nullptr);
    // The payload must hold at least the 4-byte count. A count of zero parses as success, and
    // bytes after the last counted entry are ignored.
    if (data_size < sizeof(BleIntercomServiceData)) return false;
    BleCharacteristicCountType char_count;
    memcpy(&char_count, data, sizeof(char_count));
    size_t offset = sizeof(BleIntercomServiceData);
    for (BleCharacteristicCountType n = 0; n < char_count; ++n) {
        // offset never exceeds data_size, so the checks are written as subtractions, which cannot
        // wrap. For example, with 20 bytes: offset 4 leaves 16, enough for a 9-byte header
        // announcing 5 value bytes (7 left), and offset becomes 18. A second entry then finds only
        // 2 bytes and fails.
        if (data_size - offset < sizeof(BleCharacteristicDataHeader)) return false;
        BleCharacteristicDataHeader header;
        memcpy(&header, data + offset, sizeof(header));
        if (data_size - offset - sizeof(header) < header.data_size) return false;
        if (header.index >= instance->config->char_count) return false;
        // Entries decoded before a failure stay decoded. The callers undo them with revert or
        // end_remote.
        if (!ble_characteristic_decode(instance->chars[header.index],
                                       reinterpret_cast<const BleCharacteristicData*>(data + offset))) {
            return false;
        }
        offset += sizeof(header) + header.data_size;
    }
    return true;
}

void ble_characteristic_update_callback(size_t data_size, void* data, void* context) {
    BleCharacteristicObject* characteristic = static_cast<BleCharacteristicObject*>(context);
    vexo_check(characteristic != nullptr);
    if (!ble_worker_send(ble_characteristic_get_handle(characteristic), static_cast<uint16_t>(data_size),
                         static_cast<const uint8_t*>(data), ble_characteristic_get_cccd_value(characteristic))) {
        // A refused value marks the owning service, so the Update's Response reports failure.
        characteristic->service->push_failed = true;
    }
}

void ble_char_tx_done_cb(void* context) {
    BleCharacteristicObject* characteristic = static_cast<BleCharacteristicObject*>(context);
    vexo_check(characteristic != nullptr);
    // The worker receives the handle and client configuration of the characteristic whose
    // transmission finished.
    ble_worker_receive_confirm(ble_characteristic_get_handle(characteristic),
                               ble_characteristic_get_cccd_value(characteristic));
}

}  // extern "C"
