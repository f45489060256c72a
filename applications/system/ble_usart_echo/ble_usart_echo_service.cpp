// The serial echo demonstration's GATT service: a receive characteristic a phone writes
// to and a transmit characteristic that notifies, each a declaration and a value, the
// notifying one with its client configuration.
#include <string.h>

#include "ble_usart_echo/ble_usart_echo_i.h"
#include "core/check.h"
#include "core/log.h"

namespace {

constexpr const char* TAG = "BLE_USART_Echo_App";

// These are the Bluetooth standard types for a characteristic declaration and its client
// configuration, and the standard property bits.
constexpr uint16_t kUuidCharacteristicDeclaration = 0x2803;
constexpr uint16_t kUuidClientConfiguration = 0x2902;
constexpr uint8_t kPropertyRead = 0x02;
constexpr uint8_t kPropertyWrite = 0x08;
constexpr uint8_t kPropertyNotify = 0x10;
constexpr uint8_t kPropertyIndicate = 0x20;

// The UUIDs in text order.
constexpr uint8_t kServiceUuid[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
// The receive and transmit UUIDs differ from the service's only in the fourth byte.
constexpr uint8_t kReceiveUuid[16] = {0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr uint8_t kTransmitUuid[16] = {0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93,
                                       0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
// Read plus write gives 0x0A; read plus notify gives 0x12 below.
constexpr uint8_t kReceiveProperties = kPropertyRead | kPropertyWrite;
constexpr uint8_t kTransmitProperties = kPropertyRead | kPropertyNotify;
// It is copied into a zeroed 240-byte buffer, and the whole buffer becomes each value, not just
// the text.
constexpr const char* kInitialValue = "kvx_ble_sampletest";

// Packs up to four bytes, first byte highest. For example 6E 40 00 01 gives 0x6E400001; a count
// above 4 would shift the early bytes out.
uint32_t big_endian(const uint8_t* bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

uuid_t uuid16(uint16_t value) {
    uuid_t uuid;
    // Zeroing the whole uuid_t leaves the unused part of its union at 0 when it is copied into an
    // attribute.
    memset(&uuid, 0, sizeof(uuid));
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

uuid_t uuid128(const uint8_t text_order[16]) {
    uuid_t uuid;
    memset(&uuid, 0, sizeof(uuid));
    uuid.size = 16;
    ble_usart_echo_app_prepare_128bit_uuid(text_order, &uuid.val.val128);
    return uuid;
}

bool add_attribute(void* service, uint16_t handle, const uuid_t& type, uint8_t property, uint16_t config_bitmap,
                   const uint8_t* data, size_t length) {
    rsi_ble_req_add_att_t attribute;
    memset(&attribute, 0, sizeof(attribute));
    attribute.serv_handler = service;
    attribute.handle = handle;
    attribute.config_bitmap = config_bitmap;
    attribute.att_uuid = type;
    attribute.property = property;
    // Data longer than RSI_BLE_MAX_ATT_VALUE is cut to that size without any report; an empty
    // value skips the copy, so data is then not read.
    const size_t kept = length > RSI_BLE_MAX_ATT_VALUE ? RSI_BLE_MAX_ATT_VALUE : length;
    attribute.data_len = static_cast<uint16_t>(kept);
    if (kept != 0) memcpy(attribute.data, data, kept);
    const int32_t status = rsi_ble_add_attribute(&attribute);
    if (status == 0) return true;
    // A nonzero status is logged with the handle that was refused and turned into false.
    vexo_log_print_format(VexoLogLevelWarn, TAG, "Failed to add attribute %u: 0x%08lx", handle,
                          static_cast<unsigned long>(static_cast<uint32_t>(status)));
    return false;
}

// The characteristic declaration at `handle`: its properties, a reserved byte, the value
// handle (little-endian) and the value's UUID as the SDK holds it (2 or 16 bytes).
bool add_declaration(void* service, uint16_t handle, uint8_t properties, uint16_t value_handle, const uuid_t& uuid) {
    // The buffer is sized for the 16-byte form; a 16-bit UUID fills only 6 of its bytes.
    uint8_t declaration[4 + sizeof(uuid128_t)];
    declaration[0] = properties;
    declaration[1] = 0x00;
    // The low byte goes first, so value handle 0x0102 is stored as 02 01.
    declaration[2] = static_cast<uint8_t>(value_handle & 0xFF);
    declaration[3] = static_cast<uint8_t>(value_handle >> 8);
    size_t length = 4;
    if (uuid.size == 2) {
        declaration[4] = static_cast<uint8_t>(uuid.val.val16 & 0xFF);
        declaration[5] = static_cast<uint8_t>(uuid.val.val16 >> 8);
        length += 2;
    } else {
        // The SDK struct is copied as it lies in memory, with its integer fields in host byte
        // order, and not in text order.
        memcpy(declaration + 4, &uuid.val.val128, sizeof(uuid128_t));
        length += sizeof(uuid128_t);
    }
    // The declaration is itself a read-only attribute whose type is the 16-bit declaration UUID.
    return add_attribute(service, handle, uuid16(kUuidCharacteristicDeclaration), kPropertyRead, 0, declaration, length);
}

// The value at `handle` (at most 240 bytes are kept); a notifying or indicating value
// gets its client configuration at the next handle. False when the value was refused (a
// refused configuration is logged only: the value still works without it).
bool add_value(void* service, uint16_t handle, const uuid_t& uuid, uint8_t properties, uint16_t config_bitmap,
               const uint8_t* data, size_t length) {
    if (!add_attribute(service, handle, uuid, properties, config_bitmap, data, length)) return false;
    // Only the transmit value has the notify bit, so it alone gets a configuration at handle + 1,
    // which is the service's sixth handle; it starts at 0 0.
    if ((properties & (kPropertyNotify | kPropertyIndicate)) != 0) {
        const uint8_t off[2] = {0, 0};
        (void)add_attribute(service, static_cast<uint16_t>(handle + 1), uuid16(kUuidClientConfiguration),
                            kPropertyRead | kPropertyWrite, 0, off, sizeof(off));
    }
    return true;
}

}  // namespace

extern "C" {

// data1, data2 and data3 are bytes 0–3, 4–5 and 6–7 read high byte first. data4 takes bytes 8–15
// with pairs swapped and the last four reversed, so the test's E0 A9 E5 0E 24 DC CA 9E becomes A9
// E0 0E E5 9E CA DC 24.
void ble_usart_echo_app_prepare_128bit_uuid(const uint8_t text_order[16], uuid128_t* out) {
    vexo_check(text_order != nullptr && out != nullptr);
    out->data1 = big_endian(text_order, 4);
    out->data2 = static_cast<uint16_t>(big_endian(text_order + 4, 2));
    out->data3 = static_cast<uint16_t>(big_endian(text_order + 6, 2));
    static constexpr uint8_t kData4Order[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for (size_t i = 0; i < 8; ++i) out->data4[i] = text_order[kData4Order[i]];
}

// The layout is the service at start, the receive declaration and value at +1 and +2, and the
// transmit declaration, value and configuration at +3, +4 and +5. A failed step makes the result
// false without stopping the later steps.
bool ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* app) {
    vexo_check(app != nullptr);
    rsi_ble_resp_add_serv_t service;
    memset(&service, 0, sizeof(service));
    const int32_t status = rsi_ble_add_service(uuid128(kServiceUuid), &service);
    // A refused service returns before any attribute is added, so the app's handles stay as they
    // were.
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, TAG, "Failed to add service: 0x%08lx",
                              static_cast<unsigned long>(static_cast<uint32_t>(status)));
        return false;
    }
    uint8_t initial[RSI_BLE_MAX_ATT_VALUE];
    memset(initial, 0, sizeof(initial));
    memcpy(initial, kInitialValue, strlen(kInitialValue));

    const uint16_t start = service.start_handle;
    const uuid_t receive = uuid128(kReceiveUuid);
    const uuid_t transmit = uuid128(kTransmitUuid);
    // The value handles are computed from the service's start handle and assume each attribute
    // takes the next handle in turn.
    const uint16_t receive_value = static_cast<uint16_t>(start + 2);
    const uint16_t transmit_value = static_cast<uint16_t>(start + 4);
    bool ok = add_declaration(service.serv_handler, static_cast<uint16_t>(start + 1), kReceiveProperties,
                              receive_value, receive);
    if (add_value(service.serv_handler, receive_value, receive, kReceiveProperties, 1, initial, sizeof(initial))) {
        app->ble_att1_val_hndl = receive_value;
    } else {
        ok = false;
    }
    // The add is placed before the && so it runs even when ok is already false.
    ok = add_declaration(service.serv_handler, static_cast<uint16_t>(start + 3), kTransmitProperties, transmit_value,
                         transmit) &&
         ok;
    if (add_value(service.serv_handler, transmit_value, transmit, kTransmitProperties, 0, initial, sizeof(initial))) {
        app->ble_att2_val_hndl = transmit_value;
    } else {
        ok = false;
    }
    return ok;
}

}  // extern "C"
