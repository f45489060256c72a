// The BLE device, advertising and connection calls: each one request to the network
// processor's controller.
#include <cstring>
#include <utility>

#include "rsi_ble.h"
#include "sdk/ble.h"
#include "sl_status.h"

namespace nwp = sim::nwp;

namespace {

// SL_STATUS_NULL_POINTER as the int32_t these calls return; the pointer checks answer with it
// before any request is made.
constexpr int32_t kNullPointer = static_cast<int32_t>(SL_STATUS_NULL_POINTER);

// A request with only op set; every other field keeps BleRequest's defaults.
nwp::BleRequest request_of(nwp::BleOp op) {
    nwp::BleRequest request;
    request.op = op;
    return request;
}

// Copies as many bytes as request.address holds from address, so the caller's buffer must be at
// least that long.
nwp::BleRequest request_with_address(nwp::BleOp op, const uint8_t* address) {
    nwp::BleRequest request = request_of(op);
    std::memcpy(request.address.data(), address, request.address.size());
    return request;
}

// With length 0 the data stays empty and data is never read, so the callers let a null pointer
// through only at length 0.
int32_t data_call(nwp::BleOp op, const uint8_t* data, uint16_t length) {
    nwp::BleRequest request = request_of(op);
    if (length != 0) request.data.assign(data, data + length);
    return sim::sdk::ble_call(std::move(request));
}

}  // namespace

extern "C" {

int32_t rsi_ble_set_random_address_with_value(const uint8_t* address) {
    if (address == nullptr) return kNullPointer;
    return sim::sdk::ble_call(request_with_address(nwp::BleOp::SetRandomAddress, address));
}

int32_t rsi_ble_get_device_state(uint8_t* state) {
    if (state == nullptr) return kNullPointer;
    nwp::BleResponse response;
    const int32_t status = sim::sdk::ble_call(request_of(nwp::BleOp::GetDeviceState), &response);
    // state is written only on status 0; on any other status it keeps its old value.
    if (status == 0) *state = response.value8;
    return status;
}

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_length) {
    if (data == nullptr && data_length != 0) return kNullPointer;
    return data_call(nwp::BleOp::SetAdvertiseData, data, data_length);
}

int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t data_length) {
    if (data == nullptr && data_length != 0) return kNullPointer;
    return data_call(nwp::BleOp::SetScanResponseData, data, data_length);
}

int32_t rsi_ble_start_advertising(void) { return sim::sdk::ble_call(request_of(nwp::BleOp::StartAdvertising)); }

int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* parameters) {
    if (parameters == nullptr) return kNullPointer;
    nwp::BleRequest request = request_of(nwp::BleOp::StartAdvertisingWithValues);
    // The parameters are copied into the request by value, so the caller's struct can change once
    // the call returns.
    request.adv = *parameters;
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_stop_advertising(void) { return sim::sdk::ble_call(request_of(nwp::BleOp::StopAdvertising)); }

int32_t rsi_ble_addto_acceptlist(const uint8_t* address, uint8_t address_type) {
    if (address == nullptr) return kNullPointer;
    nwp::BleRequest request = request_with_address(nwp::BleOp::AddToAcceptList, address);
    // The address type travels in request.type.
    request.type = address_type;
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_clear_acceptlist(void) { return sim::sdk::ble_call(request_of(nwp::BleOp::ClearAcceptList)); }

int32_t rsi_ble_disconnect(const uint8_t* remote_address) {
    if (remote_address == nullptr) return kNullPointer;
    return sim::sdk::ble_call(request_with_address(nwp::BleOp::Disconnect, remote_address));
}

int32_t rsi_ble_set_data_len(const uint8_t* remote_address, uint16_t tx_octets, uint16_t tx_time) {
    if (remote_address == nullptr) return kNullPointer;
    nwp::BleRequest request = request_with_address(nwp::BleOp::SetDataLength, remote_address);
    // value16 carries the numbers in argument order, with unused places 0: tx_octets, then
    // tx_time.
    request.value16 = {tx_octets, tx_time, 0, 0};
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_setphy(const uint8_t* remote_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy) {
    if (remote_address == nullptr) return kNullPointer;
    nwp::BleRequest request = request_with_address(nwp::BleOp::SetPhy, remote_address);
    // tx_phy goes in type, rx_phy in value8 and coded_phy in value16[0].
    request.type = tx_phy;
    request.value8 = rx_phy;
    request.value16 = {coded_phy, 0, 0, 0};
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_conn_params_update(const uint8_t* remote_address, uint16_t min_interval, uint16_t max_interval,
                                   uint16_t latency, uint16_t timeout) {
    if (remote_address == nullptr) return kNullPointer;
    nwp::BleRequest request = request_with_address(nwp::BleOp::ConnParamsUpdate, remote_address);
    // The four connection parameters fill value16 in argument order.
    request.value16 = {min_interval, max_interval, latency, timeout};
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_mtu_exchange_event(const uint8_t* remote_address, uint16_t mtu_size) {
    if (remote_address == nullptr) return kNullPointer;
    nwp::BleRequest request = request_with_address(nwp::BleOp::MtuExchange, remote_address);
    // The MTU size goes in value16[0], with the other three places 0.
    request.value16 = {mtu_size, 0, 0, 0};
    return sim::sdk::ble_call(std::move(request));
}

}  // extern "C"
