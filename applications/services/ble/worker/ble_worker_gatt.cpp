// The GATT database of the mirrored services, the SDK's UUID form, and the search of the
// local attribute table.
#include <string.h>

#include "ble/worker/ble_worker_i.h"
#include "ble_callbacks/ble_callbacks.h"
#include "core/check.h"
#include "core/log.h"

namespace {

// Builds the local GATT table for each mirrored service through the SDK and records which service
// and characteristic each writable handle belongs to. ble_worker_register_service converts the
// configured UUIDs with ble_prepare_uuid and adds the service. It then adds, per characteristic, a
// declaration, a value attribute and, for notify or indicate, a client configuration descriptor.
// Value and descriptor handles go into the worker's handle map, which ble_worker_handle_write
// reads. ble_find_characteristic_value_handle_by_uuid walks the local table decoding declarations,
// and ble_worker_set_appearance uses it.
constexpr uint16_t kUuidCharacteristicDeclaration = 0x2803;
constexpr uint16_t kUuidClientConfiguration = 0x2902;
constexpr uint8_t kDeclarationProperties = BLE_CHAR_PROPERTY_READ;
constexpr uint8_t kClientConfigurationProperties = BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_WRITE;
constexpr uint16_t kValueConfigBitmap = 0x10;

uint32_t big_endian(const uint8_t* bytes, size_t count) {
    uint32_t value = 0;
    // The bytes are folded in most significant first. Example: {0x12, 0x34} gives 0x1234.
    for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

void uuid16(uint16_t value, uuid_t* uuid) {
    memset(uuid, 0, sizeof(*uuid));
    uuid->size = 2;
    uuid->val.val16 = value;
}

// The UUID's bytes as a declaration carries them: 2 little-endian bytes, or the 16
// bytes of the SDK's 128-bit form.
size_t uuid_bytes(const uuid_t* uuid, uint8_t* out) {
    // Any size other than 2 is copied as the 128-bit form, so out must hold 16 bytes;
    // register_service's buffer has room for 4 + 16.
    if (uuid->size == 2) {
        out[0] = static_cast<uint8_t>(uuid->val.val16 & 0xFF);
        out[1] = static_cast<uint8_t>(uuid->val.val16 >> 8);
        return 2;
    }
    memcpy(out, &uuid->val.val128, sizeof(uuid->val.val128));
    return sizeof(uuid->val.val128);
}

bool add_attribute(void* serv_handler, uint16_t handle, const uuid_t* uuid, uint8_t property, uint16_t config_bitmap,
                   const uint8_t* data, size_t data_len) {
    rsi_ble_req_add_att_t attribute;
    memset(&attribute, 0, sizeof(attribute));
    attribute.serv_handler = serv_handler;
    attribute.handle = handle;
    attribute.config_bitmap = config_bitmap;
    attribute.att_uuid = *uuid;
    attribute.property = property;
    // Values longer than RSI_BLE_MAX_ATT_VALUE are cut to fit the request's data array.
    const size_t length = data_len > RSI_BLE_MAX_ATT_VALUE ? RSI_BLE_MAX_ATT_VALUE : data_len;
    attribute.data_len = static_cast<uint16_t>(length);
    if (length != 0) memcpy(attribute.data, data, length);
    const int32_t status = rsi_ble_add_attribute(&attribute);
    // Any nonzero SDK status is logged and reported as false.
    if (status == 0) return true;
    vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Status: %04lX",
                          static_cast<unsigned long>(static_cast<uint32_t>(status)));
    return false;
}

void map_handle(BleWorker* worker, uint16_t handle, BleServiceObject* service, uint16_t char_index) {
    BleServiceEntry entry;
    entry.service = service;
    entry.char_index = char_index;
    // This replaces any entry already stored for handle.
    ble_service_entry_dict_set(&worker->service_dict, handle, &entry);
}

}  // namespace

extern "C" {

void ble_worker_prepare_128bit_uuid(const uint8_t text_order[16], uuid128_t* out) {
    vexo_check(text_order != nullptr && out != nullptr);
    // data1, data2 and data3 read the first 4, 2 and 2 text-order bytes as big-endian numbers.
    // data4 takes bytes 8 to 15 in the order the table lists.
    out->data1 = big_endian(text_order, 4);
    out->data2 = static_cast<uint16_t>(big_endian(text_order + 4, 2));
    out->data3 = static_cast<uint16_t>(big_endian(text_order + 6, 2));
    static constexpr uint8_t kData4Order[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for (size_t i = 0; i < 8; ++i) out->data4[i] = text_order[kData4Order[i]];
}

void ble_prepare_uuid(const Char_UUID_t* temp, uint8_t size, uuid_t* uuid) {
    vexo_check(temp != nullptr && uuid != nullptr);
    memset(uuid, 0, sizeof(*uuid));
    // A size other than 2 or 16 is kept as given with a zeroed value, and ble_compare_uuid never
    // reports such a UUID equal.
    uuid->size = size;
    if (size == 2) {
        uuid->val.val16 = temp->Char_UUID_16;
    } else if (size == 16) {
        ble_worker_prepare_128bit_uuid(temp->Char_UUID_128, &uuid->val.val128);
    }
}

bool ble_compare_uuid(const uuid_t* a, const uuid_t* b) {
    vexo_check(a != nullptr && b != nullptr);
    // UUIDs of different sizes never match.
    if (a->size != b->size) return false;
    if (a->size == 2) return a->val.val16 == b->val.val16;
    if (a->size == 16) return memcmp(&a->val.val128, &b->val.val128, sizeof(a->val.val128)) == 0;
    return false;
}

bool ble_find_characteristic_value_handle_by_uuid(const uuid_t* uuid, uint16_t last_handle, uint16_t* output_handle) {
    vexo_check(uuid != nullptr && output_handle != nullptr);
    // The counter is 32-bit, so a last_handle of 0xFFFF still ends the loop instead of wrapping.
    uint32_t handle = 1;
    while (handle <= last_handle) {
        rsi_ble_resp_local_att_value_t value;
        memset(&value, 0, sizeof(value));
        // An attribute that cannot be read, or that reports handle 0, is skipped one handle at a
        // time.
        if (rsi_ble_get_local_att_value(static_cast<uint16_t>(handle), &value) != 0 || value.handle == 0) {
            ++handle;
            continue;
        }
        const size_t length = value.data_len > RSI_BLE_MAX_ATT_VALUE ? RSI_BLE_MAX_ATT_VALUE : value.data_len;
        // A characteristic declaration: properties, value handle, then a 2- or 16-byte UUID.
        if (length == 3 + 2 || length == 3 + 16) {
            uuid_t found;
            memset(&found, 0, sizeof(found));
            found.size = static_cast<uint8_t>(length - 3);
            if (found.size == 2) {
                found.val.val16 = static_cast<uint16_t>(value.data[3] | (value.data[4] << 8));
            } else {
                memcpy(&found.val.val128, value.data + 3, sizeof(found.val.val128));
            }
            // Bytes 1 and 2 hold the value handle, little-endian.
            const uint16_t value_handle = static_cast<uint16_t>(value.data[1] | (value.data[2] << 8));
            if (ble_compare_uuid(&found, uuid)) {
                *output_handle = value_handle;
                return true;
            }
            // Past its value, and past its descriptor when it notifies or indicates.
            uint32_t next = static_cast<uint32_t>(value_handle) + 1;
            if ((value.data[0] & (BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE)) != 0) ++next;
            // Example: a declaration at 3 whose value is at 4 and which notifies gives next = 6,
            // skipping both the value and its descriptor. Taking the larger of next and handle + 1
            // keeps the walk moving forward even if the decoded handle points backward.
            handle = next > handle ? next : handle + 1;
            continue;
        }
        ++handle;
    }
    vexo_log_print_format(VexoLogLevelInfo, BLE_UTIL_TAG, "Exit");
    return false;
}

bool ble_worker_register_service(BleServiceObject* service) {
    vexo_check(service != nullptr);
    BleWorker* worker = ble_worker_get_instance();
    // With no worker, or while the BLE callbacks are taken over, nothing is added and the service
    // gets no handles.
    if (worker == nullptr || ble_callbacks_taken_over()) return false;
    uuid_t service_uuid;
    ble_prepare_uuid(&service->config->uuid, service->config->uuid_size, &service_uuid);
    rsi_ble_resp_add_serv_t response;
    memset(&response, 0, sizeof(response));
    const int32_t status = rsi_ble_add_service(service_uuid, &response);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to add service %s: %08lX",
                              service->config->name, static_cast<unsigned long>(static_cast<uint32_t>(status)));
        return false;
    }
    service->service_handler = response.serv_handler;
    service->handle = response.start_handle;
    // Handles are laid out in sequence after the start handle. Example: start 10 gives declaration
    // 11, value 12 and, for notify or indicate, descriptor 13; the next characteristic then starts
    // at declaration 14.
    uint16_t last = response.start_handle;
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        BleCharacteristicObject* characteristic = service->chars[i];
        const BleCharacteristicDescriptor* descriptor = ble_characteristic_get_config(characteristic);
        const uint16_t declaration_handle = static_cast<uint16_t>(last + 1);
        const uint16_t value_handle = static_cast<uint16_t>(last + 2);
        uuid_t char_uuid;
        ble_prepare_uuid(&descriptor->uuid, descriptor->uuid_size, &char_uuid);

        uint8_t declaration[4 + 16];
        declaration[0] = descriptor->char_properties;
        // Byte 1 is zero, the value handle is written little-endian at bytes 2 and 3, and the UUID
        // follows from byte 4.
        declaration[1] = 0x00;
        declaration[2] = static_cast<uint8_t>(value_handle & 0xFF);
        declaration[3] = static_cast<uint8_t>(value_handle >> 8);
        const size_t declaration_length = 4 + uuid_bytes(&char_uuid, declaration + 4);
        uuid_t declaration_uuid;
        uuid16(kUuidCharacteristicDeclaration, &declaration_uuid);
        (void)add_attribute(service->service_handler, declaration_handle, &declaration_uuid, kDeclarationProperties, 0,
                            declaration, declaration_length);
        // The handle is set even when an add failed, because failed adds neither stop registration
        // nor change its result.
        ble_characteristic_set_handle(characteristic, value_handle);

        (void)add_attribute(service->service_handler, value_handle, &char_uuid, descriptor->char_properties,
                            kValueConfigBitmap, static_cast<const uint8_t*>(ble_characteristic_get_data(characteristic)),
                            ble_characteristic_get_data_size(characteristic));
        // The value and descriptor handles both map to the same service and intercom_index.
        // ble_worker_handle_write tells them apart with ble_characteristic_is_cccd_handle.
        map_handle(worker, value_handle, service, descriptor->intercom_index);
        last = value_handle;

        if ((descriptor->char_properties & (BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE)) != 0) {
            const uint16_t cccd_handle = static_cast<uint16_t>(last + 1);
            uuid_t cccd_uuid;
            uuid16(kUuidClientConfiguration, &cccd_uuid);
            // The descriptor starts as two zero bytes, so no subscription is on.
            const uint8_t off[2] = {0, 0};
            rsi_ble_req_add_att_t attribute;
            memset(&attribute, 0, sizeof(attribute));
            attribute.serv_handler = service->service_handler;
            attribute.handle = cccd_handle;
            attribute.config_bitmap = kValueConfigBitmap;
            attribute.att_uuid = cccd_uuid;
            attribute.property = kClientConfigurationProperties;
            attribute.data_len = sizeof(off);
            memcpy(attribute.data, off, sizeof(off));
            (void)rsi_ble_add_attribute(&attribute);  // a failed descriptor is not logged
            ble_characteristic_set_cccd_handle(characteristic, cccd_handle);
            map_handle(worker, cccd_handle, service, descriptor->intercom_index);
            last = cccd_handle;
        }
    }
    // Returns true once the service was added, whatever happened to its attributes.
    return true;
}

// The GAP Appearance characteristic among the built-in attributes gets 0x00C0.
void ble_worker_set_appearance(void) {
    uuid_t appearance;
    uuid16(0x2A01, &appearance);
    uint16_t handle = 0;
    // When no attribute up to the search limit matches, the appearance is left unchanged.
    if (!ble_find_characteristic_value_handle_by_uuid(&appearance, BLE_WORKER_APPEARANCE_SEARCH_LAST_HANDLE, &handle)) {
        return;
    }
    const uint8_t value[2] = {0xC0, 0x00};
    (void)rsi_ble_set_local_att_value(handle, sizeof(value), value);
}

}  // extern "C"
