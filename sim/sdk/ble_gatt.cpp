// The BLE GATT server calls: the database, local values, notifications, indications and
// write responses, each one request to the network processor's controller.
#include <cstring>
#include <utility>

#include "rsi_ble.h"
#include "sdk/ble.h"
#include "sl_status.h"

namespace nwp = sim::nwp;

namespace {

// The status every null-pointer check in this file returns, cast to the signed type these calls
// return.
constexpr int32_t kNullPointer = static_cast<int32_t>(SL_STATUS_NULL_POINTER);

// Shared body of the calls that send a handle and an optional value. The handle goes in the first
// slot of value16 and the other three slots are zero. The remote address is copied only when one
// is given, so a set-local-value request keeps the request's default address.
int32_t value_call(nwp::BleOp op, const uint8_t* remote_address, uint16_t handle, uint16_t data_length,
                   const uint8_t* data) {
    // Only null data with a nonzero length is refused. For example, length 0 with null data goes
    // through and sends an empty value.
    if (data == nullptr && data_length != 0) return kNullPointer;
    nwp::BleRequest request;
    request.op = op;
    if (remote_address != nullptr) std::memcpy(request.address.data(), remote_address, request.address.size());
    request.value16 = {handle, 0, 0, 0};
    // Data is copied into the request here, so the caller's buffer may be reused as soon as the
    // call returns.
    if (data_length != 0) request.data.assign(data, data + data_length);
    return sim::sdk::ble_call(std::move(request));
}

// Shared body of the calls that carry a peer address and up to two byte arguments, in type and
// value8. Callers pass 0 for an argument they lack.
int32_t address_call(nwp::BleOp op, const uint8_t* remote_address, uint8_t type, uint8_t value8) {
    if (remote_address == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = op;
    std::memcpy(request.address.data(), remote_address, request.address.size());
    request.type = type;
    request.value8 = value8;
    return sim::sdk::ble_call(std::move(request));
}

}  // namespace

extern "C" {

// The response record is written only when the controller returns status 0; on any failure it is
// left as the caller had it.
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response) {
    if (response == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::AddService;
    request.uuid = service_uuid;
    nwp::BleResponse answer;
    const int32_t status = sim::sdk::ble_call(std::move(request), &answer);
    if (status == 0) {
        response->serv_handler = answer.service;
        response->start_handle = answer.handle;
    }
    return status;
}

// The whole attribute record is copied into the request, so the caller's struct is not read again
// after the call.
int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute) {
    if (attribute == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::AddAttribute;
    request.attribute = *attribute;
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_length, const uint8_t* data) {
    return value_call(nwp::BleOp::SetLocalAttValue, nullptr, handle, data_length, data);
}

// Gets the value through the answer's handle and data. The record is zeroed first, so bytes past
// data_len are always 0.
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value) {
    if (value == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::GetLocalAttValue;
    request.value16 = {handle, 0, 0, 0};
    nwp::BleResponse answer;
    const int32_t status = sim::sdk::ble_call(std::move(request), &answer);
    if (status != 0) return status;
    *value = {};
    value->handle = answer.handle;
    // The answer is cut to the record's data array. For example, if the array held 20 bytes, a
    // 30-byte value gives data_len 20 and the last 10 bytes are dropped.
    const size_t length = answer.data.size() < sizeof value->data ? answer.data.size() : sizeof value->data;
    value->data_len = static_cast<uint16_t>(length);
    if (length != 0) std::memcpy(value->data, answer.data.data(), length);
    return 0;
}

int32_t rsi_ble_notify_value(const uint8_t* remote_address, uint16_t handle, uint16_t data_length,
                             const uint8_t* data) {
    // The address is checked here because value_call reads a null address as "no address" rather
    // than as an error.
    if (remote_address == nullptr) return kNullPointer;
    return value_call(nwp::BleOp::NotifyValue, remote_address, handle, data_length, data);
}

int32_t rsi_ble_indicate_value(const uint8_t* remote_address, uint16_t handle, uint16_t data_length,
                               const uint8_t* data) {
    if (remote_address == nullptr) return kNullPointer;
    return value_call(nwp::BleOp::IndicateValue, remote_address, handle, data_length, data);
}

int32_t rsi_ble_indicate_confirm(const uint8_t* remote_address) {
    return address_call(nwp::BleOp::IndicateConfirm, remote_address, 0, 0);
}

int32_t rsi_ble_gatt_write_response(const uint8_t* remote_address, uint8_t type) {
    return address_call(nwp::BleOp::WriteResponse, remote_address, type, 0);
}

// buffer_mode travels in type and buffer_count in value8, the same two slots the other
// address-only calls use.
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* remote_address, uint8_t buffer_mode,
                                            uint8_t buffer_count) {
    return address_call(nwp::BleOp::SetBufferInfo, remote_address, buffer_mode, buffer_count);
}

}  // extern "C"
